// Writing vromfs dumps from a list of entries or from a folder (for tools and tests).
#pragma once
#include <generic/tmv_vector.h>
#include <ioSys/tmv_genIo.h>
#include <ioSys/tmv_vromfsFormat.h>

struct VromfsDumpEntry
{
  const char *name; // stored lower-cased with '/' separators
  tmv::Span<const char> data;
  uint8_t attr = VROMFS_ATTR_PLAIN;
};

enum class VromfsPacking
{
  STORED,
  ZLIB,
  ZSTD,
};

struct VromfsDumpWriteOptions
{
  bool extHeader = false; // "VRFx" with version and flags
  uint32_t target = VROMFS_TARGET_PC;
  uint32_t version = 0;
  uint16_t extFlags = 0;        // EXTF_SIGN_PLAIN_FILES; EXTF_FILE_ATTRIBUTES is set with `attributes`
  bool dirHeader = false;       // names table at 48 behind the directory header (packs need it)
  bool contentDigests = false;  // per-file SHA-1 table (implies dirHeader)
  bool attributes = false;      // attribute block from the entries' attr (implies extHeader)
  // The layout of downloaded vromfs packs (implies extHeader and contentDigests): the names start on a
  // 16-byte boundary after the names table, and a file whose bytes equal those of a file before it (in name
  // order) shares that file's data range instead of storing them again.
  bool packLayout = false;
  VromfsPacking packing = VromfsPacking::STORED;
  int level = 0;                // compression level, 0: the library's default
  bool signedPlain = false;
  tmv::Span<const char> signature; // written after the digest
};

// The unpacked body for the entries; false (logged) for duplicate or empty names.
bool build_vromfs_body(tmv::Vector<char> &body, tmv::Span<const VromfsDumpEntry> entries,
  const VromfsDumpWriteOptions &opt);
bool write_vromfs_dump(IGenSave &out, tmv::Span<const VromfsDumpEntry> entries, const VromfsDumpWriteOptions &opt);
// Every file below `folder`, named by its path relative to it.
bool write_vromfs_dump_from_folder(IGenSave &out, const char *folder, const VromfsDumpWriteOptions &opt);
