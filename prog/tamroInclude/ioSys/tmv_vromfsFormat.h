// The vromfs dump format: file header, extended header, body header and the per-file attributes, with the
// constants that every reader and writer of dumps shares.
#pragma once
#include <generic/tmv_span.h>
#include <stddef.h>
#include <stdint.h>

enum : uint32_t
{
  VROMFS_MAGIC_PLAIN = 0x73465256, // "VRFs": no extended header
  VROMFS_MAGIC_EXT = 0x78465256,   // "VRFx": an extended header follows the 16-byte header
};

enum : uint32_t
{
  VROMFS_TARGET_PC = 0x43500000,
  VROMFS_TARGET_IOS = 0x534F6900,
  VROMFS_TARGET_AND = 0x646E6100,
};

inline bool vromfs_known_magic(uint32_t magic) { return magic == VROMFS_MAGIC_PLAIN || magic == VROMFS_MAGIC_EXT; }
inline bool vromfs_known_target(uint32_t t)
{
  return t == VROMFS_TARGET_PC || t == VROMFS_TARGET_IOS || t == VROMFS_TARGET_AND;
}

struct VirtualRomFsDataHdr
{
  uint32_t label;
  uint32_t target;
  uint32_t fullSz;
  uint32_t packedSz : 30, zstdPacked : 1, signedPlain : 1;

  uint32_t storedSize() const { return packedSz ? packedSz : fullSz; }
};
static_assert(sizeof(VirtualRomFsDataHdr) == 16);

enum : uint16_t
{
  EXTF_SIGN_PLAIN_FILES = 0x0001,
  EXTF_FILE_ATTRIBUTES = 0x0002,
};

struct VirtualRomFsExtHdr
{
  uint16_t size;
  uint16_t flags;
  uint32_t version;
};
static_assert(sizeof(VirtualRomFsExtHdr) == 8);
// Bytes of the extended header that carry `attrOffset` (int32 right after the version).
constexpr int VROMFS_EXT_HDR_WITH_ATTR_SIZE = 12;

// The unpacked body starts with two table references, then (when the names table is at 48) the directory
// header of packs and digests.
struct VromfsBodyHdr
{
  uint32_t namesOfs, namesCount;
  uint64_t namesReserved;
  uint32_t dataOfs, dataCount;
  uint64_t dataReserved;
};
struct VromfsBodyExtHdr
{
  uint32_t hdrSz;
  uint32_t reserved0;
  int32_t contentDigestOfs;
  uint32_t reserved1;
};
constexpr uint32_t VROMFS_BODY_HDR_SIZE = 32;
constexpr uint32_t VROMFS_BODY_EXT_NAMES_OFS = 48;
constexpr uint32_t VROMFS_NAME_SLOT_SIZE = 8;
constexpr uint32_t VROMFS_DATA_SLOT_SIZE = 16;
constexpr uint32_t VROMFS_CONTENT_DIGEST_SIZE = 20;
constexpr uint32_t VROMFS_NO_NAME_BIT = 0x80000000u;
// Bodies above this size are refused: every entry must stay readable through the int-sized file handles.
constexpr size_t VROMFS_MAX_BODY_SIZE = size_t(0x7FFFF000);
constexpr int VROMFS_MAX_SIGNATURE_SIZE = 1024;
// Dumps whose image is smaller are never kept in shared memory.
constexpr size_t VROMFS_SHARED_MEM_MIN_IMAGE_SIZE = 8192;

// One byte per file in the attribute block (low two bits).
enum EVirtualRomFsFileAttributes : uint8_t
{
  VROMFS_ATTR_PLAIN = 0,
  VROMFS_ATTR_PACKED_BLK = 1,
  VROMFS_ATTR_SHARED_NAMEMAP = 2,
  VROMFS_ATTR_UNSUPPORTED = 3,
};
// The first byte of a packed BLK file: the form that follows.
enum : uint8_t
{
  VROMFS_BLK_FORM_BIN = 3,
  VROMFS_BLK_FORM_ZSTD = 4,
  VROMFS_BLK_FORM_ZSTD_DICT = 5,
};
// Leading bytes of the shared name-map file stored as they are, before its zstd frame.
constexpr int VROMFS_NAMEMAP_PLAIN_PREFIX = 40;

// The two 16-byte masks a zstd-packed body is scrambled with: the first over its first 16 bytes, the second
// over the 16 bytes that end at the stored size rounded down to a multiple of 4. Part of the format: every
// reader and writer uses these values.
inline constexpr uint8_t VROMFS_ZSTD_MASK_HEAD[16] = {0x5A, 0x3C, 0x96, 0xE1, 0x27, 0xB4, 0x0F, 0xD8,
  0x71, 0x4E, 0xA3, 0x1B, 0xC6, 0x69, 0x8D, 0xF2};
inline constexpr uint8_t VROMFS_ZSTD_MASK_TAIL[16] = {0xC3, 0x18, 0x7E, 0x55, 0xAA, 0x2D, 0xF0, 0x64,
  0x9B, 0x31, 0xE7, 0x0C, 0x4A, 0xBD, 0x86, 0x53};

// Applies (or undoes: the combination is its own inverse) both masks to a stored zstd body in place.
void vromfs_zstd_scramble(void *stored, size_t stored_size);

// Layout of a dump file.
struct VromfsDumpSections
{
  tmv::Span<const char> header, headerExt, body, md5, signature;
  bool packed = false;
};
// Layout of an unpacked body.
struct VromfsDumpBodySections
{
  tmv::Span<const char> directory, contentDigest, attributes, dataArea;
  uint32_t fileCount = 0;
};
