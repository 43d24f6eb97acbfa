// Loading a DxP header: the 16-byte file header, the header data and its checks (461-474).
#include "resUpdPacks.h"
#include "resUpdate.h"
#include <debug/tmv_log.h>
#include <ioSys/tmv_fileIo.h>

using resupd::rd;
using resupd::table_fits;
using resupd::wr;

namespace
{
constexpr uint32_t DXP2_LABEL = 0x32507844; // "DxP2"
// The header data opens with three 16-byte table slots at 0, 16 and 32 (names, DDSx headers,
// records); load_dxp refuses a smaller size before it reads them.
constexpr uint32_t TABLES_SIZE = 48;

// The 24-byte version-2 records in the 12-byte version-3 form.
void convert_v2_records(DxpBinData &dxp, const char *recs, uint32_t count)
{
  // Sized once before the loop, because load_dxp points texRecs into this buffer afterwards.
  // Record 2 is read at byte 48 and written at byte 24.
  dxp.convertedRecords.resize(count * 12, 0);
  for (uint32_t i = 0; i < count; i++)
  {
    const char *r2 = recs + size_t(i) * 24;
    const uint32_t ofs = rd<uint32_t>(r2 + 12), size = rd<uint32_t>(r2 + 16);
    char *r3 = dxp.convertedRecords.data() + size_t(i) * 12;
    wr<uint32_t>(r3, 0);
    wr<uint32_t>(r3 + 4, ofs);
    wr<uint32_t>(r3 + 8, size);
  }
}

// Textures whose data is not inside the installed file are zeroed and warned about.
void check_textures(DxpBinData &dxp, int64_t file_size)
{
  for (uint32_t i = 0; i < dxp.texCount; i++)
  {
    // Held in 64 bits, so that an offset near 4 GiB plus a size cannot wrap round and pass the
    // test.
    const int64_t ofs = dxp.texOfs(i), sz = dxp.texSize(i);
    if (ofs < int64_t(dxp.headerSize) || sz < 0 || ofs + sz > file_size)
    {
      logwarn("%s: corrupted tex %d <%s>  ofs=%d sz=%d", dxp.fileName.str(), int(i), dxp.names[i], int(ofs), int(sz));
      // Offset and size become 0 but the record stays, so its index still fits the names and DDSx
      // tables.
      wr<uint32_t>(dxp.texRecs + size_t(i) * 12 + 4, 0);
      wr<uint32_t>(dxp.texRecs + size_t(i) * 12 + 8, 0);
    }
  }
}

// Used as the file size when load_dxp was given none: textures ending at 4096 and 9000 give 9000,
// no textures give 0, and an end beyond the int range is capped.
int largest_data_end(const DxpBinData &dxp)
{
  int64_t end = 0;
  for (uint32_t i = 0; i < dxp.texCount; i++)
    if (int64_t e = int64_t(dxp.texOfs(i)) + dxp.texSize(i); e > end)
      end = e;
  return end > 0x7FFFFFFF ? 0x7FFFFFFF : int(end);
}
} // namespace

bool load_dxp(DxpBinData &dxp, IGenLoad &crd, int64_t file_size)
{
  char hdr[16];
  if (crd.tryRead(hdr, 16) != 16)
    return logwarn("resUpd: %s: short header read (dxp)", crd.getTargetName()), false;
  const uint32_t version = rd<uint32_t>(hdr + 4), size = rd<uint32_t>(hdr + 12);
  if (rd<uint32_t>(hdr) != DXP2_LABEL || (version != 2 && version != 3))
    return false;
  // Compared in 64 bits with the 16 bytes of the file header taken off: a 1000-byte file allows a
  // size up to 984.
  const bool sizeOk = file_size > 0 ? int64_t(size) <= file_size - 16 : resupd::header_size_allowed(size, crd);
  if (!sizeOk || size < TABLES_SIZE)
    return logwarn("resUpd: %s: bad size (dxp) sz=%u file_size=%d", crd.getTargetName(), size, int(file_size)), false;
  if (!dxp.readHeaderData(crd, size, "resUpd: %s: alloc failed (dxp) sz=%u", "resUpd: %s: truncated body (dxp) sz=%u"))
    return false;
  dxp.setHdrImage(hdr, 16 + size);
  dxp.setFileName(crd.getTargetName(), file_size < 0);

  char *data = dxp.headerData.get();
  const uint32_t namesOfs = rd<uint32_t>(data), namesCount = rd<uint32_t>(data + 4);
  // Offsets in this format count from the start of the header data. The table must fit before the
  // name offsets are read from the first four bytes of its 8-byte slots.
  if (!table_fits(namesOfs, namesCount, 8, size))
    return dxp.corrupted(461);
  if (!dxp.resolveNames(namesCount, 0, [&](uint32_t i) { return int64_t(rd<int32_t>(data + namesOfs + i * 8)); }))
    return dxp.corrupted(464);

  const uint32_t ddsxOfs = rd<uint32_t>(data + 16), ddsxCount = rd<uint32_t>(data + 20);
  if (!table_fits(ddsxOfs, ddsxCount, DxpBinData::DDSX_HDR_SIZE, size))
    return dxp.corrupted(468);
  const uint32_t recsOfs = rd<uint32_t>(data + 32), recsCount = rd<uint32_t>(data + 36);
  if (!table_fits(recsOfs, recsCount, 12, size))
    return dxp.corrupted(471);
  // Ten version-2 records take 240 bytes, not the 120 checked above, and convert_v2_records reads
  // at that wider step.
  if (version == 2 && !table_fits(recsOfs, recsCount, 24, size))
    return dxp.corrupted(474);
  // The texture is looked up by name index in all three tables.
  if (ddsxCount != namesCount || recsCount != namesCount)
  {
    logwarn("resUpd: %s: table counts differ (dxp)", dxp.fileName.str());
    dxp.headerData.reset();
    return false;
  }
  dxp.texCount = namesCount;
  dxp.ddsx = namesCount ? data + ddsxOfs : nullptr;
  dxp.texRecs = namesCount ? data + recsOfs : nullptr;
  if (version == 2 && recsCount)
  {
    // Has to come before check_textures, which steps through texRecs by 12 bytes and writes to it.
    convert_v2_records(dxp, dxp.texRecs, recsCount);
    dxp.texRecs = dxp.convertedRecords.data();
  }

  if (file_size > 0)
  {
    check_textures(dxp, file_size);
    dxp.fileSize = int(file_size);
  }
  else
    dxp.fileSize = largest_data_end(dxp);
  return true;
}
