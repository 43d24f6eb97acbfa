// Parsing, checking and patching of vromfs dump bodies.
#include "vromfsInternal.h"
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <hash/tmv_md5.h>
#include <ioSys/tmv_zstd.h>
#include <ioSys/tmv_vromfsBlkNames.h>
#include <zlib.h>
#include <zstd.h>

using namespace vromfsload;

// XORs fixed masks over both ends of a packed body, so a second call with the same size restores
// the bytes. Below 16 bytes nothing changes, and from 16 to 31 only the head does.
void vromfs_zstd_scramble(void *stored, size_t stored_size)
{
  auto *p = (uint8_t *)stored;
  if (stored_size >= 16)
    for (int i = 0; i < 16; i++)
      p[i] ^= VROMFS_ZSTD_MASK_HEAD[i];
  if (stored_size >= 32)
  {
    // The tail block ends at the size rounded down to a multiple of 4: for 103 bytes it covers
    // 84..99 and the last three stay as they are. From 32 bytes on it cannot overlap the head
    // block.
    uint8_t *tail = p + (stored_size & ~size_t(3)) - 16;
    for (int i = 0; i < 16; i++)
      tail[i] ^= VROMFS_ZSTD_MASK_TAIL[i];
  }
}

namespace vromfsload
{
// Fills h from the 16 header bytes and, for the extended magic, the ext_size bytes at ext. h keeps
// the ext pointer, so that buffer must outlive it. On failure *why names the reason; on success it
// is left alone.
bool parse_headers(DumpHeaders &h, const void *hdr16, const char *ext, uint32_t ext_size, const char **why)
{
  memcpy(&h.hdr, hdr16, sizeof(h.hdr));
  h.ext = nullptr;
  h.extSize = 0;
  h.attrOfs = 0;
  if (!vromfs_known_magic(h.hdr.label) || !vromfs_known_target(h.hdr.target))
    return *why = "not a dump", false;
  if (h.hdr.label == VROMFS_MAGIC_PLAIN)
    return true;
  if (ext_size < sizeof(VirtualRomFsExtHdr))
    return *why = "extended header below 8 bytes", false;
  h.ext = ext;
  h.extSize = ext_size;
  if (h.extFlags() & EXTF_FILE_ATTRIBUTES)
  {
    if (ext_size < VROMFS_EXT_HDR_WITH_ATTR_SIZE)
      return *why = "file attributes without attribute offset", false;
    // Zero passes here and later means no attributes, while dissect_vromfs_dump_body refuses it
    // when the flag is set.
    h.attrOfs = rd<int32_t>(ext + 8);
    if (h.attrOfs < 0)
      return *why = "negative attribute offset", false;
  }
  return true;
}

// Ranges are half-open, so [32,40) and [40,56) merely touch and do not overlap.
static bool overlaps(uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1) { return a0 < b1 && b0 < a1; }

// Checks the raw offsets of a body before patch_fs turns them into pointers. Tables and names must
// lie in the first dir_size bytes, whereas file data may reach up to body_size. A body with no
// files passes once the counts agree.
bool validate_body(const char *body, size_t dir_size, size_t body_size, const char **why)
{
  if (body_size < VROMFS_BODY_HDR_SIZE || dir_size < VROMFS_BODY_HDR_SIZE || dir_size > body_size)
    return *why = "body too short", false;
  VromfsBodyHdr bh = rd<VromfsBodyHdr>(body);
  const uint64_t n = bh.namesCount;
  if (bh.dataCount != n)
    return *why = "names and data counts differ", false;
  if (n == 0)
    return true;
  // With the names table at 48 or later, bytes 32..47 are the directory header (and the image's pack
  // fields): nothing else may live there.
  const uint64_t headEnd = bh.namesOfs >= VROMFS_BODY_EXT_NAMES_OFS ? VROMFS_BODY_EXT_NAMES_OFS : VROMFS_BODY_HDR_SIZE;
  // OR-ing the offsets tests both at once: a low bit set in either makes the remainder nonzero.
  // patch_fs stores 8-byte values in these slots.
  if ((bh.namesOfs | bh.dataOfs) % 8)
    return *why = "misaligned table", false;
  // Worked out in 64 bits, so a large 32-bit count times the slot size cannot wrap round and slip
  // past the range checks.
  const uint64_t n0 = bh.namesOfs, n1 = n0 + n * VROMFS_NAME_SLOT_SIZE;
  const uint64_t d0 = bh.dataOfs, d1 = d0 + n * VROMFS_DATA_SLOT_SIZE;
  if (n0 < headEnd || n1 > dir_size || d0 < headEnd || d1 > dir_size)
    return *why = "table outside the directory", false;
  if (overlaps(n0, n1, d0, d1))
    return *why = "tables overlap", false;

  const char *prev = nullptr;
  for (uint64_t i = 0; i < n; i++)
  {
    uint32_t ofs = rd<uint32_t>(body + n0 + i * VROMFS_NAME_SLOT_SIZE);
    if (ofs & VROMFS_NO_NAME_BIT)
      return *why = "file without name", false;
    if (ofs < headEnd || ofs >= dir_size)
      return *why = "name outside the directory", false;
    const char *name = body + ofs;
    const char *end = (const char *)memchr(name, 0, dir_size - ofs);
    if (!end)
      return *why = "name not terminated", false;
    // One past the terminator, so the zero byte counts as part of the name. patch_fs overwrites
    // the table slots in place, and a name sharing bytes with them would be destroyed.
    uint64_t e = uint64_t(end - body) + 1;
    if (overlaps(ofs, e, n0, n1) || overlaps(ofs, e, d0, d1))
      return *why = "name overlaps a table", false;
    // Strictly ascending by strcmp, so a duplicate name is rejected as well.
    if (prev && strcmp(prev, name) >= 0)
      return *why = "names not sorted", false;
    prev = name;
  }
  for (uint64_t i = 0; i < n; i++)
  {
    const char *slot = body + d0 + i * VROMFS_DATA_SLOT_SIZE;
    uint64_t ofs = rd<uint32_t>(slot), sz = rd<uint32_t>(slot + 4);
    // An empty file may carry any offset, because patch_fs discards it.
    if (sz && ofs + sz > body_size)
      return *why = "file data outside the body", false;
  }
  return true;
}

// Needs fs->data.count, so it runs after patch_fs. The result points into body, which must stay
// alive as long as fs uses it.
bool apply_attr_block(VirtualRomFsData *fs, const char *body, size_t limit, int32_t attr_ofs)
{
  fs->attr = VirtualRomFsFileAttributes();
  if (attr_ofs == 0)
    return true;
  if (attr_ofs < 0 || size_t(attr_ofs) >= limit)
    return false;
  // A leading byte other than 1 is treated as no attributes, not as an error.
  if (uint8_t(body[attr_ofs]) != 1)
    return true;
  // One leading byte plus one byte per file: 3 files need 4 bytes.
  if (limit - size_t(attr_ofs) < size_t(fs->data.count) + 1)
    return false;
  fs->attr.attr = (const uint8_t *)body + attr_ofs + 1;
  fs->attr.present = true;
  return true;
}

// Clears only the FS_OFFS bytes in front of the body, so a body already placed behind them is
// kept. Any negative mtime is stored as -1.
void init_image_prefix(VirtualRomFsData *fs, int64_t mtime, const DumpHeaders &h)
{
  memset((void *)fs, 0, VirtualRomFsData::FS_OFFS);
  fs->mtime = mtime >= 0 ? mtime : -1;
  fs->version = h.version();
  fs->extFlags = h.extFlags();
  fs->firstPriority = 1;
}

// Turns a raw body lying FS_OFFS bytes behind fs into a usable image: validate, patch, then attach
// attributes. With data_base set, the image needs only the directory, and file data and attributes
// are addressed from data_base, which stands for the start of the full body. If only the attribute
// step fails, the image has already been patched.
bool finish_image(VirtualRomFsData *fs, size_t dir_size, size_t body_size, const char *data_base,
  const DumpHeaders &h, const char *name)
{
  char *body = (char *)fs + VirtualRomFsData::FS_OFFS;
  const char *why = nullptr;
  if (!validate_body(body, dir_size, body_size, &why))
    return log_rejected(name, why), false;
  // Taken from the header words before patch_fs starts writing into the image.
  const bool extDir = rd<uint32_t>(body) >= VROMFS_BODY_EXT_NAMES_OFS && rd<uint32_t>(body + 4) != 0;
  patch_fs(fs, data_base);
  // An image in memory is never a pack: its pack slot (the digest-table reference of the body) is cleared.
  if (extDir)
    static_cast<VirtualRomFsPack *>(fs)->backedSlot = 0;
  const char *attrBase = data_base ? data_base : body;
  if (!apply_attr_block(fs, attrBase, body_size, h.attrOfs))
    return log_rejected(name, "bad attribute block"), false;
  return true;
}

// Writes exactly fullSz bytes to dst or returns false. An unpacked body may already be in place,
// with stored equal to dst; a packed one needs separate buffers.
bool unpack_body(const DumpHeaders &h, char *stored, size_t stored_size, char *dst, const char *name)
{
  const uint32_t fullSz = h.hdr.fullSz;
  if (!h.hdr.packedSz)
  {
    if (stored != dst)
      memcpy(dst, stored, fullSz);
    return true;
  }
  int64_t got;
  if (!h.hdr.zstdPacked)
  {
    uLongf len = fullSz;
    const int err = uncompress((Bytef *)dst, &len, (const Bytef *)stored, uLong(stored_size));
    got = err == Z_OK ? int64_t(len) : -1;
  }
  else
  {
    // The mask is lifted in the caller's buffer and put back right after decoding, even when that
    // fails. The buffer must therefore be writable and not be read by others meanwhile, but its
    // bytes are the same afterwards.
    vromfs_zstd_scramble(stored, stored_size);
    const size_t r = zstd_decompress(dst, fullSz, stored, stored_size);
    vromfs_zstd_scramble(stored, stored_size);
    got = ZSTD_isError(r) ? -1 : int64_t(r);
  }
  if (got < 0)
    return log_rejected(name, "packed body does not unpack"), false;
  if (got != int64_t(fullSz))
    return log_rejected(name, "unpacked size differs from the full size"), false;
  return true;
}

void log_rejected(const char *name, const char *why)
{
  logwarn("vromfs dump <%s> rejected: %s", name ? name : "", why ? why : "");
}

void log_loaded_md5(const char *name, const unsigned char m[16])
{
  logdbg("loaded vromfs dump <%s> MD5=%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X", name,
    m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14], m[15]);
}

bool md5_matches(const void *data, size_t size, const void *digest)
{
  md5_state_t st;
  md5_init(&st);
  const char *p = (const char *)data;
  for (size_t left = size; left;)
  {
    // md5_append takes an int length, so large data goes in pieces of at most 1 GiB: 2.5 GiB
    // becomes 1 + 1 + 0.5.
    int piece = left > (1u << 30) ? (1 << 30) : int(left);
    md5_append(&st, p, piece);
    p += piece;
    left -= size_t(piece);
  }
  unsigned char d[16];
  md5_finish(&st, d);
  return memcmp(d, digest, 16) == 0;
}
} // namespace vromfsload

// Rewrites 32-bit offsets into pointers in the same slots, so it must run only once per image: a
// second pass would read pointers as offsets. A null data_base means the file data follows in the
// image itself.
void patch_fs(VirtualRomFsData *fs, const char *data_base)
{
  char *base = (char *)fs + VirtualRomFsData::FS_OFFS;
  if (!data_base)
    data_base = base;
  const uint32_t namesOfs = rd<uint32_t>(base), namesCount = rd<uint32_t>(base + 4);
  const uint32_t dataOfs = rd<uint32_t>(base + 16), dataCount = rd<uint32_t>(base + 20);

  fs->files.count = namesCount;
  fs->files.ptr = nullptr;
  if (namesCount)
  {
    auto **names = (const char **)(base + namesOfs);
    fs->files.ptr = names;
    for (uint32_t i = 0; i < namesCount; i++)
    {
      uint32_t o = rd<uint32_t>(base + namesOfs + size_t(i) * VROMFS_NAME_SLOT_SIZE);
      names[i] = (o & VROMFS_NO_NAME_BIT) ? nullptr : base + o;
    }
  }

  fs->data.count = dataCount;
  fs->data.ptr = nullptr;
  if (dataCount)
  {
    auto *ent = (VromfsEntry *)(base + dataOfs);
    fs->data.ptr = ent;
    for (uint32_t i = 0; i < dataCount; i++)
    {
      // Both words are read first, because storing the 8-byte pointer overwrites them. An empty
      // file gets the non-null marker 1, which must not be dereferenced.
      uint32_t o = rd<uint32_t>(&ent[i]), sz = rd<uint32_t>((const char *)&ent[i] + 4);
      ent[i].data = sz ? data_base + o : (const char *)1;
      ent[i].size = sz;
      ent[i].reserved = 0;
    }
  }
  else if (namesCount)
  {
    // Entries without a data count keep plain offsets, widened to 64 bits.
    auto *slot = (uint64_t *)(base + dataOfs);
    for (uint32_t i = 0; i < namesCount; i++)
    {
      uint32_t o = rd<uint32_t>(&slot[i * 2]), sz = rd<uint32_t>((const char *)&slot[i * 2] + 4);
      slot[i * 2] = sz ? o : 0;
      slot[i * 2 + 1] = sz;
    }
    fs->data.ptr = (VromfsEntry *)slot;
  }
}

// Splits a dump into views without copying, so out is valid only while the dump's memory is. After
// false, out may be partly filled and should not be used.
bool dissect_vromfs_dump(tmv::Span<const char> dump, VromfsDumpSections &out)
{
  out = VromfsDumpSections();
  if (dump.size() < 16)
    return false;
  const char *p = dump.data();
  VirtualRomFsDataHdr hdr = rd<VirtualRomFsDataHdr>(p);
  if (!vromfs_known_magic(hdr.label))
    return false;
  size_t bodyAt = 16;
  if (hdr.label == VROMFS_MAGIC_EXT)
  {
    if (dump.size() < 24)
      return false;
    uint16_t extSz = rd<uint16_t>(p + 16);
    if (extSz < sizeof(VirtualRomFsExtHdr) || 16 + size_t(extSz) > dump.size())
      return false;
    out.headerExt = dump.subspan(16, extSz);
    // The stored size includes the extended header's own 8 bytes: a size of 12 puts the body at
    // 28.
    bodyAt = 16 + size_t(extSz);
  }
  size_t stored = hdr.storedSize();
  if (bodyAt + stored + 16 > dump.size())
    return false;
  out.header = dump.subspan(0, 16);
  out.body = dump.subspan(bodyAt, stored);
  out.md5 = dump.subspan(bodyAt + stored, 16);
  size_t sigAt = bodyAt + stored + 16;
  if (hdr.signedPlain)
  {
    if (sigAt >= dump.size())
      return false;
    // A signature has no length field and runs to the end of the dump; a signed dump must have at
    // least one byte there.
    out.signature = dump.subspan(sigAt);
  }
  out.packed = hdr.packedSz != 0;
  return true;
}

// Works only on unpacked dumps, since the offsets refer to unpacked bytes. No files gives true
// with empty sections.
bool dissect_vromfs_dump_body(const VromfsDumpSections &sections, VromfsDumpBodySections &out)
{
  out = VromfsDumpBodySections();
  G_ASSERT(sections.header.size() >= sizeof(VirtualRomFsDataHdr));
  if (sections.header.size() < sizeof(VirtualRomFsDataHdr) || sections.packed)
    return false;
  VirtualRomFsDataHdr hdr = rd<VirtualRomFsDataHdr>(sections.header.data());
  int32_t attrOfs = 0;
  if (hdr.label == VROMFS_MAGIC_EXT)
  {
    G_ASSERT(sections.headerExt.size() >= sizeof(VirtualRomFsExtHdr));
    if (sections.headerExt.size() < sizeof(VirtualRomFsExtHdr))
      return false;
    if (rd<uint16_t>(sections.headerExt.data() + 2) & EXTF_FILE_ATTRIBUTES)
    {
      if (sections.headerExt.size() < VROMFS_EXT_HDR_WITH_ATTR_SIZE)
        return false;
      attrOfs = rd<int32_t>(sections.headerExt.data() + 8);
      if (attrOfs <= 0)
        return false;
    }
  }
  tmv::Span<const char> body = sections.body;
  if (body.size() < VROMFS_BODY_HDR_SIZE)
    return false;
  VromfsBodyHdr bh = rd<VromfsBodyHdr>(body.data());
  const uint64_t n = bh.namesCount, dataEnd = uint64_t(bh.dataOfs) + uint64_t(bh.dataCount) * VROMFS_DATA_SLOT_SIZE;
  if (bh.dataCount && dataEnd > body.size())
    return false;
  if (n == 0)
  {
    if (bh.dataCount)
      return false;
    return true;
  }
  if (bh.dataCount != n)
    return false;
  uint32_t hdrSz = 0;
  if (bh.namesOfs == VROMFS_BODY_EXT_NAMES_OFS)
  {
    VromfsBodyExtHdr eh = rd<VromfsBodyExtHdr>(body.data() + 32);
    if (eh.contentDigestOfs > 0)
    {
      if (uint64_t(eh.contentDigestOfs) + n * VROMFS_CONTENT_DIGEST_SIZE > body.size())
        return false;
      out.contentDigest = body.subspan(size_t(eh.contentDigestOfs), size_t(n * VROMFS_CONTENT_DIGEST_SIZE));
    }
    hdrSz = eh.hdrSz;
  }
  // The first and last slots mark the ends of the data area, which is why both files must be
  // non-empty. First at 112 and last at 400 with 50 bytes give a 338-byte area.
  const char *first = body.data() + bh.dataOfs, *last = first + (n - 1) * VROMFS_DATA_SLOT_SIZE;
  uint64_t firstOfs = rd<uint32_t>(first), firstSz = rd<uint32_t>(first + 4);
  uint64_t lastOfs = rd<uint32_t>(last), lastSz = rd<uint32_t>(last + 4);
  if (!firstSz || !lastSz)
    return false;
  if (firstOfs < dataEnd || firstOfs >= body.size())
    return false;
  // When the directory header states its size, data must begin at the next multiple of 16: 100
  // gives 112.
  if (hdrSz > 0 && firstOfs != ((uint64_t(hdrSz) + 15) & ~uint64_t(15)))
    return false;
  if (lastOfs + lastSz > body.size() || lastOfs + lastSz < firstOfs)
    return false;
  if (attrOfs > 0)
  {
    if (uint64_t(attrOfs) + n + 1 > body.size())
      return false;
    out.attributes = body.subspan(size_t(attrOfs), size_t(n + 1));
  }
  out.directory = body.subspan(0, size_t(dataEnd));
  out.dataArea = body.subspan(size_t(firstOfs), size_t(lastOfs + lastSz - firstOfs));
  out.fileCount = uint32_t(n);
  return true;
}

// Applies the same rules as apply_attr_block to the section cut out above, skipping its leading
// byte; attr points into that section.
bool init_vromfs_file_attr(VirtualRomFsFileAttributes &attr, const VromfsDumpBodySections &body)
{
  attr = VirtualRomFsFileAttributes();
  if (body.attributes.empty() || uint8_t(body.attributes[0]) != 1)
    return true;
  if (body.attributes.size() < size_t(body.fileCount) + 1)
    return false;
  attr.attr = (const uint8_t *)body.attributes.data() + 1;
  attr.present = true;
  return true;
}

namespace dblk
{
// strcmp compares bytes as unsigned, so the leading 0xFF sorts this name behind those made of
// ASCII.
const char *SHARED_NAMEMAP_FNAME = "\xff?nm";

tmv::Span<const char> get_vromfs_dict_hash(tmv::Span<const char> namemap)
{
  // The 32 hash bytes sit behind 8 others, hence the minimum of 40; anything shorter yields an
  // empty span.
  if (!namemap.data() || namemap.size() < 40)
    return {};
  return namemap.subspan(8, 32);
}

// Needs at least 32 bytes, so an empty result of get_vromfs_dict_hash must be caught before this
// call.
VromfsDictName::VromfsDictName(tmv::Span<const char> hash)
{
  static const char hex[] = "0123456789abcdef";
  for (int i = 0; i < 32; i++)
  {
    // The cast keeps the table index from going negative where char is signed: byte 0xA7 gives
    // "a7".
    text[i * 2] = hex[uint8_t(hash[i]) >> 4];
    text[i * 2 + 1] = hex[uint8_t(hash[i]) & 15];
  }
  // Six bytes, so the terminating zero is copied too.
  memcpy(text + 64, ".dict", 6);
}
} // namespace dblk
