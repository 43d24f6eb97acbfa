// The reader slots behind df_ handles over image entries and inline "b64://" data.
#include "fileLayerInternal.h"
#include <debug/tmv_log.h>
#include <errno.h>
#include <stdlib.h>

using namespace fileinternal;

// A slot is in use while its size is 0 or more and free while it is negative; critSec guards the
// pool.
RomFileReader RomFileReader::rdPool[DF_MAX_OPEN_VROM_FILES];
WinCritSec RomFileReader::critSec;

// Slot addresses are even, so the low bit is free to tell a reader handle from a plain FILE
// pointer.
static df_handle tagged(RomFileReader *r) { return (df_handle)(uintptr_t(r) | 1); }

static RomFileReader *in_pool(RomFileReader *r)
{
  // Accepts only the exact start of a slot inside the pool, so a stray pointer is never used as a
  // reader. Integers are compared because the order of unrelated pointers is unspecified.
  uintptr_t p = uintptr_t(r), lo = uintptr_t(RomFileReader::rdPool);
  if (p < lo || p >= uintptr_t(RomFileReader::rdPool + DF_MAX_OPEN_VROM_FILES) || (p - lo) % sizeof(RomFileReader))
    return nullptr;
  return r;
}

// The caller holds critSec.
static RomFileReader *take_free_slot()
{
  for (RomFileReader &r : RomFileReader::rdPool)
    if (r.size < 0)
      return &r;
  return nullptr;
}

namespace fileinternal
{
df_handle open_image_entry(const VromReadHandle &h, VirtualRomFsData *fs)
{
  // A negative size would also mark the slot as free.
  if (h.size < 0)
  {
    logerr("image entry of %p is too large for a reader (%u bytes)", (const void *)fs, unsigned(h.size));
    return nullptr;
  }
  WinAutoLock lk(RomFileReader::critSec);
  RomFileReader *r = take_free_slot();
  if (!r)
    return nullptr;
  if (!vromfs_is_pack(fs))
  {
    *r = RomFileReader();
    // The reader uses the image's memory without a copy, so the image must outlive it;
    // vromfs_open_file_count() tells whether readers remain.
    r->data = h.data;
    r->size = h.size;
    r->fs = fs;
    return tagged(r);
  }
  auto *pack = static_cast<VirtualRomFsPack *>(fs);
  if (pack->backedTag)
    return nullptr;
  const char *path = pack->getFilePath();
  FILE *fp = fopen(path, "rb");
  if (!fp)
    return nullptr;
  // For a pack, h.data carries an offset into the pack file and not an address.
  int64_t ofs = int64_t(intptr_t(h.data));
  if (ofs < 0)
    ofs = 0;
  fseek(fp, long(ofs), SEEK_SET);
  *r = RomFileReader();
  r->size = h.size;
  // The slot owns this stream until df_close(). It is filled only after fopen succeeds, so a
  // failed open leaves it free.
  r->pack = fp;
  r->baseOfs = int(ofs);
  r->fs = fs;
  if (tmv_on_file_open)
    tmv_on_file_open(path, fp, 1);
  return tagged(r);
}

// Bytes of the Base64 text before the first '.', and the size it stands for: 3 bytes per complete group of
// four characters, less the padding among the last two characters.
static size_t b64_text_len(const char *text) { return strcspn(text, "."); }

int64_t b64_data_size(const char *text)
{
  size_t len = b64_text_len(text);
  // Lengths of 4 with no, one or two '=' give 3, 2 and 1 bytes. An incomplete last group adds
  // nothing.
  int64_t size = int64_t(len / 4) * 3;
  if (len >= 1 && text[len - 1] == '=')
  {
    size--;
    if (len >= 2 && text[len - 2] == '=')
      size--;
  }
  // A lone "=" would otherwise give -1.
  return size < 0 ? 0 : size;
}

static unsigned b64_value(unsigned char c)
{
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  // Padding and unknown characters count as 0; bad text is not rejected.
  return c == '+' ? 62 : c == '/' ? 63 : 0;
}

df_handle open_b64(const char *text)
{
  size_t groups = b64_text_len(text) / 4;
  int64_t size = b64_data_size(text);
  if (size > 0x7FFFFFF0)
  {
    logerr("inline data of %lld bytes is too large for a reader", (long long)size);
    return nullptr;
  }
  WinAutoLock lk(RomFileReader::critSec);
  RomFileReader *r = take_free_slot();
  if (!r)
    return nullptr;
  *r = RomFileReader();
  r->baseOfs = RomFileReader::B64_OWNED_MARK;
  // Zero already marks the slot as used, so text without a complete group opens as an empty file.
  r->size = 0;
  if (groups)
    if (unsigned char *buf = (unsigned char *)malloc(groups * 3))
    {
      const unsigned char *t = (const unsigned char *)text;
      for (size_t g = 0; g < groups; g++, t += 4)
      {
        // Four 6-bit values make 24 bits: "QUJD" is 16, 20, 9, 3, which gives 0x414243, the bytes
        // "ABC".
        unsigned v = (b64_value(t[0]) << 18) | (b64_value(t[1]) << 12) | (b64_value(t[2]) << 6) | b64_value(t[3]);
        buf[g * 3] = uint8_t(v >> 16);
        buf[g * 3 + 1] = uint8_t(v >> 8);
        buf[g * 3 + 2] = uint8_t(v);
      }
      r->data = (const char *)buf;
      // Leaves out the bytes that padding added: "QQ==" fills 3 bytes of buf but has size 1.
      r->size = int(size);
    }
  return tagged(r);
}
} // namespace fileinternal

int df_close(df_handle h)
{
  if (!h)
    return -1;
  if (RomFileReader *r = slot_of(h))
  {
    WinAutoLock lk(RomFileReader::critSec);
    // Closing a slot that is already free changes nothing and still returns 0.
    if (in_pool(r) && r->size >= 0)
    {
      if (r->ownsData())
        free((void *)r->data);
      // Saved first, because the reset below clears the slot's pointer.
      FILE *pack = r->pack;
      *r = RomFileReader();
      if (pack)
        df_close(pack);
    }
    return 0;
  }
  int res = fclose((FILE *)h);
  // The closed stream's address is only reported and handed to the hook, never dereferenced.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
  if (res != 0)
    logerr("fclose(%p) returns error %d. Probably invalid pointer, IO error (disk full?) or file is already closed",
      (const void *)h, errno);
  else if (tmv_on_file_close)
    tmv_on_file_close(h);
#pragma GCC diagnostic pop
  return res;
}

int vromfs_open_file_count(VirtualRomFsData *fs)
{
  WinAutoLock lk(RomFileReader::critSec);
  int n = 0;
  // An empty entry has size 0 and still counts as open.
  for (const RomFileReader &r : RomFileReader::rdPool)
    if (r.size >= 0 && r.fs == fs)
      n++;
  return n;
}
