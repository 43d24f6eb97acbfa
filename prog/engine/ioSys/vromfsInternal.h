// Helpers shared by the vromfs loaders, the pack reader and the shared-memory storage.
#pragma once
#include <ioSys/tmv_vromfsLoad.h>
#include <string.h>

class IMemAlloc;

namespace vromfsload
{
template <typename T>
inline T rd(const void *p)
{
  T v;
  memcpy(&v, p, sizeof(T));
  return v;
}

// The parsed dump headers of one file or buffer.
struct DumpHeaders
{
  VirtualRomFsDataHdr hdr = {};
  const char *ext = nullptr; // the extended header bytes (null for VRFs)
  uint32_t extSize = 0;
  int32_t attrOfs = 0;

  uint16_t extFlags() const { return ext ? rd<uint16_t>(ext + 2) : 0; }
  uint32_t version() const { return ext ? rd<uint32_t>(ext + 4) : 0; }
  size_t bodyStart() const { return 16 + extSize; }
};
// Checks magic, target and the extended header (`ext` points at the whole extended header); false with
// the reason in *why.
bool parse_headers(DumpHeaders &h, const void *hdr16, const char *ext, uint32_t ext_size, const char **why);

// Checks an unpacked body before it is patched: the tables and names inside the first `dir_size` bytes,
// apart from each other and behind the body header, every name present, NUL-terminated and in ascending
// order, every file inside `body_size` bytes. False with the reason in *why.
bool validate_body(const char *body, size_t dir_size, size_t body_size, const char **why);

// Points the image's attribute view at the block at attr_ofs (0: none) of a body of `limit` bytes; false
// for a block outside the body or a marked block shorter than count + 1.
bool apply_attr_block(VirtualRomFsData *fs, const char *body, size_t limit, int32_t attr_ofs);

// Fills the 32-byte prefix of a new image.
void init_image_prefix(VirtualRomFsData *fs, int64_t mtime, const DumpHeaders &h);

// Validates, patches and attributes an unpacked image whose body lies at FS_OFFS (data_base: where the
// file contents are, null = the body itself). False when the body is refused (logged with `name`).
bool finish_image(VirtualRomFsData *fs, size_t dir_size, size_t body_size, const char *data_base,
  const DumpHeaders &h, const char *name);

// Unpacks a stored body into dst of h.hdr.fullSz bytes. A zstd body is unscrambled in place and scrambled
// again before returning. True when exactly h.hdr.fullSz bytes came out; a corrupt packed body or another
// unpacked size is rejected with one warning line naming `name`, never with an assertion: it is bad data.
bool unpack_body(const DumpHeaders &h, char *stored, size_t stored_size, char *dst, const char *name);

void log_rejected(const char *name, const char *why);
void log_loaded_md5(const char *name, const unsigned char md5[16]);
bool md5_matches(const void *data, size_t size, const void *digest);

// The shared-memory storage path of the loaders; null when the storage is not used or gave nothing.
// `fill` unpacks and verifies the body into the given buffer of fullSz bytes.
struct SharedFill
{
  virtual bool fill(char *body) = 0;
};
VirtualRomFsData *load_through_shared_mem(const char *key_name, const DumpHeaders &h, const uint8_t digest[16],
  IMemAlloc *mem, int64_t mtime, SharedFill &filler);
bool shared_mem_installed();
// Gives an image back to the shared storage when it came from there.
bool release_shared_image(VirtualRomFsData *fs);
} // namespace vromfsload
