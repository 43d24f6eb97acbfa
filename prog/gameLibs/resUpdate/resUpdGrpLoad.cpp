// Loading a GRP header: the 16-byte file header, the header data and its checks (267-289).
#include "resUpdPacks.h"
#include "resUpdate.h"
#include <debug/tmv_log.h>
#include <ioSys/tmv_fileIo.h>

using resupd::rd;
using resupd::table_fits;
using resupd::wr;

namespace
{
constexpr uint32_t GRP2_LABEL = 0x32505247; // "GRP2"; "GRP3" differs in bit 24
constexpr uint32_t GRP3_BIT = 1u << 24;
// Three table slots at 0, 16 and 32 of the header data: names, entries, records.
constexpr uint32_t TABLES_SIZE = 48;
// The file size is kept in an int: larger declared sizes are bad sizes.
constexpr uint32_t MAX_DECLARED_SIZE = 0x7FFFFFFFu - 16;

// The 24-byte GRP2 records in the 16-byte GRP3 form.
void convert_grp2_records(GrpBinData &grp, const char *records, uint32_t count)
{
  // The reference count moves from +12 to +6, in front of the offset, and the last word is 0.
  // load_grp keeps a pointer into this buffer, so it is sized once, before the loop.
  grp.convertedRecords.resize(count * 16, 0);
  for (uint32_t i = 0; i < count; i++)
  {
    const char *r2 = records + size_t(i) * 24;
    const uint32_t first = rd<uint32_t>(r2), refsOfs = rd<uint32_t>(r2 + 8), refCount = rd<uint32_t>(r2 + 12);
    const uint16_t nameIdx = rd<uint16_t>(r2 + 4);
    char *r3 = grp.convertedRecords.data() + size_t(i) * 16;
    wr<uint32_t>(r3, first);
    wr<uint16_t>(r3 + 4, nameIdx);
    wr<uint16_t>(r3 + 6, uint16_t(refCount));
    wr<uint32_t>(r3 + 8, refsOfs);
    wr<uint32_t>(r3 + 12, 0);
  }
}

// Expects the 16-byte form, so GRP2 records are converted first. Reading the name index as signed
// refuses 0x8000 and above as negative.
bool check_records(GrpBinData &grp)
{
  for (uint32_t i = 0; i < grp.recordCount; i++)
  {
    const char *r = grp.records + size_t(i) * 16;
    const int16_t nameIdx = rd<int16_t>(r + 4);
    if (nameIdx < 0 || uint32_t(nameIdx) >= grp.names.size())
      return grp.corrupted(286);
    const uint16_t refCount = rd<uint16_t>(r + 6);
    const int32_t refsOfs = rd<int32_t>(r + 8);
    // An offset of 0 or less means no references and must go with a count of 0. Otherwise the
    // items are 2 bytes each: offset 116 with count 10 covers header data bytes 100 to 119.
    const bool ok = refsOfs <= 0 ? refCount == 0 : table_fits(int64_t(refsOfs) - 16, refCount, 2, grp.headerSize);
    if (!ok)
      return grp.corrupted(289);
  }
  return true;
}

// Entry sizes from the offsets; entries whose data is not inside the file are zeroed and warned about.
void fill_res_sizes(GrpBinData &grp)
{
  grp.resSize.resize(grp.entryCount);
  for (uint32_t i = 0; i < grp.entryCount; i++)
  {
    // An entry reaches to the next one's offset, the last to the file end: offsets 100 and 300 in
    // a 1000-byte file give 200 and 700. Offsets out of order give a negative size, which the
    // second loop zeroes.
    const int64_t next = i + 1 < grp.entryCount ? int64_t(grp.entryOfs(i + 1)) : int64_t(grp.fileSize);
    grp.resSize[i] = int(next - int64_t(grp.entryOfs(i)));
  }
  for (uint32_t i = 0; i < grp.entryCount; i++)
  {
    const int64_t ofs = grp.entryOfs(i), sz = grp.resSize[i];
    if (ofs < int64_t(grp.headerSize) || sz < 0 || ofs + sz > grp.fileSize)
    {
      logwarn("%s: corrupted res %d <%s>  ofs=%d sz=%d", grp.fileName.str(), int(i), grp.entryName(i), int(ofs),
        int(sz));
      wr<uint32_t>(grp.entries + size_t(i) * 12 + 4, 0);
      // findRes can then match this entry only with a resource of size 0.
      grp.resSize[i] = 0;
    }
  }
}
} // namespace

bool load_grp(GrpBinData &grp, IGenLoad &crd, int64_t file_size)
{
  char hdr[16];
  if (crd.tryRead(hdr, 16) != 16)
    return logwarn("resUpd: %s: short header read (grp)", crd.getTargetName()), false;
  const uint32_t label = rd<uint32_t>(hdr), fullDataSize = rd<uint32_t>(hdr + 8), declared = rd<uint32_t>(hdr + 12);
  // Masking out the bit accepts both labels in one test; another label is turned down without a
  // log line.
  if ((label & ~GRP3_BIT) != GRP2_LABEL)
    return false;
  const bool grp3 = label & GRP3_BIT;
  bool sizeOk;
  if (file_size > 0)
  {
    // The declared size must account for the whole installed file: 984 declared means 1000 bytes.
    if (int64_t(declared) + 16 != file_size)
      return false;
    sizeOk = fullDataSize <= declared;
  }
  else
    sizeOk = declared <= MAX_DECLARED_SIZE && resupd::header_size_allowed(fullDataSize, crd);
  if (!sizeOk || fullDataSize < TABLES_SIZE)
    return logwarn("resUpd: %s: bad size (grp) fullDataSize=%u file_size=%d", crd.getTargetName(), fullDataSize,
             int(file_size)),
           false;
  if (!grp.readHeaderData(crd, fullDataSize, "resUpd: %s: alloc failed (grp) fullDataSize=%u",
        "resUpd: %s: truncated body (grp) fullDataSize=%u"))
    return false;
  grp.fileSize = int(declared + 16);
  // Adds the 16-byte file header and rounds up to a multiple of 16: 100 becomes 116, then 128.
  grp.setHdrImage(hdr, (fullDataSize + 31) & ~15u);
  grp.setFileName(crd.getTargetName(), file_size < 0);

  char *data = grp.headerData.get();
  const uint32_t size = grp.headerSize;
  const uint32_t namesOfs = rd<uint32_t>(data), namesCount = rd<uint32_t>(data + 4);
  // Offsets here count from the file start, 16 bytes before data. The subtraction is in 64 bits,
  // so that a stored offset below 16 turns negative instead of wrapping to a huge one.
  if (!table_fits(int64_t(namesOfs) - 16, namesCount, 4, size))
    return grp.corrupted(267);
  if (!grp.resolveNames(namesCount, 16, [&](uint32_t i) { return int64_t(rd<int32_t>(data + namesOfs - 16 + i * 4)); }))
    return grp.corrupted(270);

  const uint32_t entriesOfs = rd<uint32_t>(data + 16);
  grp.entryCount = rd<uint32_t>(data + 20);
  if (!table_fits(int64_t(entriesOfs) - 16, grp.entryCount, 12, size))
    return grp.corrupted(273);
  grp.entries = grp.entryCount ? data + entriesOfs - 16 : nullptr;
  // Name indexes are checked here because fill_res_sizes and buildResMap later look names up by
  // entry without a check of their own.
  for (uint32_t i = 0; i < grp.entryCount; i++)
    if (rd<uint16_t>(grp.entries + size_t(i) * 12 + 8) >= namesCount)
      return grp.corrupted(276);

  const uint32_t recordsOfs = rd<uint32_t>(data + 32);
  grp.recordCount = rd<uint32_t>(data + 36);
  if (!table_fits(int64_t(recordsOfs) - 16, grp.recordCount, grp3 ? 16 : 24, size))
    return grp.corrupted(280);
  grp.records = grp.recordCount ? data + recordsOfs - 16 : nullptr;
  if (!grp3 && grp.recordCount)
  {
    // From here on the records have one layout, whichever label the file has.
    convert_grp2_records(grp, grp.records, grp.recordCount);
    grp.records = grp.convertedRecords.data();
  }
  if (!check_records(grp))
    return false;

  // Comes last, as it needs fileSize and the checked entry table, and names entries in its
  // warnings.
  fill_res_sizes(grp);
  return true;
}
