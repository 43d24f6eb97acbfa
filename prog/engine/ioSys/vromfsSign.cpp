// The signature feed of vromfs dumps and the plain representation of packed files.
#include "vromfsInternal.h"
#include <debug/tmv_log.h>
#include <ioSys/tmv_vromfsBlkNames.h>
#include <ioSys/tmv_zstd.h>
#include <memory/tmv_memBase.h>
#include <stdio.h>

using namespace vromfsload;

// Feeds a vromfs dump to a signature checker and asks it for the verdict. The header flags choose
// what is fed: the stored sections, the body alone, or the files in plain form. For the last,
// per_file_feed reads the body through BodyView, finds the shared name map and its dictionary, and
// sends the plain form of the files to the checker through CheckerAdapter, followed by names,
// attributes and extra data. The order of the pieces is part of what is signed, so a change in it
// makes existing signatures fail.
static constexpr int FEED_BUF_SIZE = 16384;

// Stops at the first short read, so tryRead must fill the whole piece until the input ends. With
// the default buffer 40000 bytes go as 16384, 16384 and 7232; an input of 32768 needs a third read
// that returns 0.
void copy_stream_buffered(IGenSave &out, IGenLoad &in, tmv::Vector<char> *buf)
{
  tmv::Vector<char> own(midmem);
  if (!buf)
  {
    own.resize(FEED_BUF_SIZE);
    buf = &own;
  }
  // The size of a caller's buffer sets the piece; an empty one would read nothing, so it is sized
  // first.
  if (buf->empty())
    buf->resize(FEED_BUF_SIZE);
  const int piece = int(buf->size());
  for (;;)
  {
    int n = in.tryRead(buf->data(), piece);
    if (n > 0)
      out.write(buf->data(), n);
    if (n < piece)
      break;
  }
}

// On bad data part of the output may already be written, so callers must drop the result on any
// code but VROMFS_PLAIN_OK.
static int write_zstd_decoded(tmv::Span<const char> frame, const ZSTD_DDict *dict, IGenSave &out,
  tmv::Vector<char> *buf)
{
  try
  {
    ZstdLoadFromMemCB dec;
    if (!dec.initDecoder(frame, dict, true))
      return VROMFS_PLAIN_BAD_DATA;
    copy_stream_buffered(out, dec, buf);
  }
  catch (const IGenLoad::LoadException &)
  {
    return VROMFS_PLAIN_BAD_DATA;
  }
  return VROMFS_PLAIN_OK;
}

static void write_span(IGenSave &out, tmv::Span<const char> s)
{
  if (!s.empty())
    out.write(s.data(), int(s.size()));
}

int get_vromfs_entry_plain_representation(EVirtualRomFsFileAttributes attr, tmv::Span<const char> data, void *ddict,
  IGenSave &out, tmv::Vector<char> *buf)
{
  switch (attr)
  {
    case VROMFS_ATTR_PLAIN: write_span(out, data); return VROMFS_PLAIN_OK;
    case VROMFS_ATTR_PACKED_BLK:
      if (data.size() < 2)
        return VROMFS_PLAIN_OK;
      switch (uint8_t(data[0]))
      {
        // The form byte tells how the rest is stored and is left out of the plain form.
        case VROMFS_BLK_FORM_BIN: write_span(out, data.subspan(1)); return VROMFS_PLAIN_OK;
        case VROMFS_BLK_FORM_ZSTD: return write_zstd_decoded(data.subspan(1), nullptr, out, buf);
        case VROMFS_BLK_FORM_ZSTD_DICT:
          if (!ddict)
            return VROMFS_PLAIN_NO_DICT;
          return write_zstd_decoded(data.subspan(1), (const ZSTD_DDict *)ddict, out, buf);
        default: return VROMFS_PLAIN_OK;
      }
    case VROMFS_ATTR_SHARED_NAMEMAP:
      if (data.size() < size_t(VROMFS_NAMEMAP_PLAIN_PREFIX))
        return VROMFS_PLAIN_SHORT_NAMEMAP;
      // The prefix is stored unpacked and belongs to the plain form; the zstd frame starts right
      // behind it.
      write_span(out, data.first(VROMFS_NAMEMAP_PLAIN_PREFIX));
      return write_zstd_decoded(data.subspan(VROMFS_NAMEMAP_PLAIN_PREFIX), nullptr, out, buf);
    default: return VROMFS_PLAIN_BAD_ATTR;
  }
}

EVirtualRomFsFileAttributes guess_vromfs_file_type(const char *name, const tmv::Span<const char> &data)
{
  if (!name)
    return VROMFS_ATTR_PLAIN;
  if (strcmp(name, dblk::SHARED_NAMEMAP_FNAME) == 0)
    return VROMFS_ATTR_SHARED_NAMEMAP;
  size_t len = strlen(name);
  // The ending alone is not enough: a .blk that starts with none of the three form bytes is taken
  // as plain.
  if (len >= 4 && strcmp(name + len - 4, ".blk") == 0 && data.size() >= 2)
  {
    uint8_t form = uint8_t(data[0]);
    if (form == VROMFS_BLK_FORM_BIN || form == VROMFS_BLK_FORM_ZSTD || form == VROMFS_BLK_FORM_ZSTD_DICT)
      return VROMFS_ATTR_PACKED_BLK;
  }
  return VROMFS_ATTR_PLAIN;
}

namespace
{
// Bounds-checked access to the files of an unpatched body that no loader has checked yet.
struct BodyView
{
  tmv::Span<const char> body;
  uint32_t namesOfs, dataOfs, count;

  // False for a name slot or name outside the body; *name is null for a file without name.
  bool name(uint32_t i, const char **name) const
  {
    uint64_t at = uint64_t(namesOfs) + uint64_t(i) * VROMFS_NAME_SLOT_SIZE;
    if (at + 4 > body.size())
      return false;
    uint32_t ofs = rd<uint32_t>(body.data() + at);
    *name = nullptr;
    if (ofs & VROMFS_NO_NAME_BIT)
      return true;
    // The terminator has to lie in the body too, since callers use strcmp and strlen on the name.
    if (ofs >= body.size() || !memchr(body.data() + ofs, 0, body.size() - ofs))
      return false;
    *name = body.data() + ofs;
    return true;
  }
  bool data(uint32_t i, tmv::Span<const char> *out) const
  {
    uint64_t at = uint64_t(dataOfs) + uint64_t(i) * VROMFS_DATA_SLOT_SIZE;
    if (at + 8 > body.size())
      return false;
    uint64_t ofs = rd<uint32_t>(body.data() + at), sz = rd<uint32_t>(body.data() + at + 4);
    // An empty file's offset is ignored; for others the range must end within the body, so ofs 90
    // with sz 10 fits a body of 100 and sz 11 does not.
    if (sz && ofs + sz > body.size())
      return false;
    *out = sz ? body.subspan(size_t(ofs), size_t(sz)) : tmv::Span<const char>();
    return true;
  }
  // Bisection over the sorted names; -1 when absent or the table is unreadable.
  int find(const char *want) const
  {
    // With no files hi starts at -1 and the loop is skipped. Among five names, one at index 3 is
    // found by probing 2 and then 3.
    int lo = 0, hi = int(count) - 1;
    while (lo <= hi)
    {
      int mid = lo + (hi - lo) / 2;
      const char *nm;
      if (!name(uint32_t(mid), &nm) || !nm)
        return -1;
      int c = strcmp(want, nm);
      if (c == 0)
        return mid;
      if (c < 0)
        hi = mid - 1;
      else
        lo = mid + 1;
    }
    return -1;
  }
};

struct DDictHolder
{
  ZSTD_DDict *d = nullptr;
  ~DDictHolder()
  {
    if (d)
      zstd_destroy_ddict(d);
  }
};

bool feed(VromfsSignatureChecker &c, tmv::Span<const char> s) { return s.empty() || c.append(s.data(), int(s.size())); }
bool feed_extra(VromfsSignatureChecker &c, const tmv::Span<const uint8_t> *extra)
{
  return !extra || extra->empty() || c.append(extra->data(), int(extra->size()));
}

bool per_file_feed(VromfsSignatureChecker &checker, const VromfsDumpSections &sections, const tmv::Span<const uint8_t> *extra)
{
  VromfsDumpBodySections bs;
  if (sections.packed || !dissect_vromfs_dump_body(sections, bs))
    return false;
  tmv::Vector<char> buf(midmem);
  buf.resize(FEED_BUF_SIZE);
  VromfsBodyHdr bh = rd<VromfsBodyHdr>(sections.body.data());
  BodyView v{sections.body, bh.namesOfs, bh.dataOfs, bs.fileCount};
  // The attributes count when their first byte is 1 and one byte per file follows; otherwise types
  // are guessed from names and contents.
  const bool attrs = !bs.attributes.empty() && uint8_t(bs.attributes[0]) == 1 &&
                     bs.attributes.size() >= size_t(bs.fileCount) + 1;
  auto attrOf = [&](uint32_t i, const char *name, tmv::Span<const char> data) {
    return attrs ? EVirtualRomFsFileAttributes(uint8_t(bs.attributes[1 + i]) & 3) : guess_vromfs_file_type(name, data);
  };

  // The shared name map and the dictionary it names.
  DDictHolder dict;
  int nm = -1;
  // The last file is tried first, which saves the search when the map is there.
  if (bs.fileCount)
  {
    uint32_t last = bs.fileCount - 1;
    const char *lastName;
    if (!v.name(last, &lastName))
      return false;
    if (attrs ? (uint8_t(bs.attributes[1 + last]) & 3) == VROMFS_ATTR_SHARED_NAMEMAP
              : (lastName && strcmp(lastName, dblk::SHARED_NAMEMAP_FNAME) == 0))
      nm = int(last);
    else
      nm = v.find(dblk::SHARED_NAMEMAP_FNAME);
  }
  if (nm >= 0)
  {
    tmv::Span<const char> nmData;
    if (!v.data(uint32_t(nm), &nmData))
      return false;
    tmv::Span<const char> hash = dblk::get_vromfs_dict_hash(nmData);
    if (hash.size() == 32)
    {
      int di = v.find(dblk::VromfsDictName(hash).text);
      tmv::Span<const char> dd;
      // Without a dictionary the feed goes on and fails at the first file that needs one.
      if (di >= 0 && v.data(uint32_t(di), &dd) && !dd.empty())
        dict.d = zstd_create_ddict(dd, true);
    }
  }

  CheckerAdapter out(checker);
  for (uint32_t i = 0; i < bs.fileCount; i++)
  {
    const char *name;
    tmv::Span<const char> data;
    if (!v.name(i, &name) || !v.data(i, &data))
      return false;
    if (get_vromfs_entry_plain_representation(attrOf(i, name, data), data, dict.d, out, &buf) != VROMFS_PLAIN_OK)
      return false;
    // A failure in the adapter shows in this flag, not in the code returned above.
    if (out.failed)
      return false;
  }
  for (uint32_t i = 0; i < bs.fileCount; i++)
  {
    const char *name;
    v.name(i, &name);
    // Names go in after the contents, with their terminators, so that neighbours can't run
    // together; a file without name adds a single zero byte.
    if (name)
      checker.append(name, int(strlen(name)) + 1);
    else
      checker.append("", 1);
  }
  if (attrs)
    checker.append(bs.attributes.data(), int(bs.fileCount) + 1);
  if (extra && !extra->empty())
    checker.append(extra->data(), int(extra->size()));
  return true;
}
} // namespace

bool check_vromfs_dump_signature(VromfsSignatureChecker &checker, const VromfsDumpSections &sections,
  const tmv::Span<const uint8_t> *extra)
{
  if (sections.signature.empty() || sections.header.size() < sizeof(VirtualRomFsDataHdr))
    return false;
  VirtualRomFsDataHdr hdr = rd<VirtualRomFsDataHdr>(sections.header.data());
  if (hdr.label == VROMFS_MAGIC_EXT && sections.headerExt.size() < sizeof(VirtualRomFsExtHdr))
    return false;
  // The flags are the two bytes at offset 2, where write_vromfs_dump puts them.
  const bool signPlainFiles = hdr.label == VROMFS_MAGIC_EXT && !sections.headerExt.empty() &&
                              (rd<uint16_t>(sections.headerExt.data() + 2) & EXTF_SIGN_PLAIN_FILES);
  bool ok;
  if (!hdr.signedPlain)
    ok = feed(checker, sections.header) && feed(checker, sections.headerExt) && feed(checker, sections.body) &&
         feed(checker, sections.md5) && feed_extra(checker, extra);
  else if (!signPlainFiles)
    ok = feed(checker, sections.body) && feed_extra(checker, extra);
  else
    ok = per_file_feed(checker, sections, extra);
  // A failed feed ends here without asking the checker.
  return ok && checker.checkSignature(sections.signature.data(), int(sections.signature.size()));
}
