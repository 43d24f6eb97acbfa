// Loading vromfs dumps (from files and from memory) into read-only images that add_vromfs mounts.
// Every loader checks the directory it is about to use (tables, names and data inside the body, names
// NUL-terminated and sorted) and refuses a dump that fails with one log line.
#pragma once
#include <ioSys/tmv_vromfsFormat.h>
#include <ioSys/tmv_vromfsSign.h>
#include <osApiWrappers/tmv_vromfs.h>
#include <memory>

class IMemAlloc;

// Returns an owned checker, or none.
using VromfsSignatureCheckerFactory = std::unique_ptr<VromfsSignatureChecker> (*)();

// `factory` null: no signature checking; `extraSigned` is fed after the dump's own bytes; `dfFlags` are
// added to DF_READ; `allowSharedMem` permits the shared-memory storage keyed by the file-name part.
VirtualRomFsData *load_vromfs_dump(const char *fname, IMemAlloc *mem, VromfsSignatureCheckerFactory factory = nullptr,
  const tmv::Span<const uint8_t> *extraSigned = nullptr, int dfFlags = 0, bool allowSharedMem = false);
// `sharedName` non-null enables the shared-memory storage; `mtime` below 0: none given.
VirtualRomFsData *load_vromfs_dump_from_mem(tmv::Span<const char> dump, IMemAlloc *mem,
  const char *sharedName = nullptr, int64_t mtime = -1);
// Always null: encrypted dumps are not supported.
VirtualRomFsData *load_crypted_vromfs_dump(const char *fname, IMemAlloc *mem);

unsigned get_vromfs_dump_version(const char *fname);
bool get_vromfs_dump_digest(const char *fname, uint8_t digest[16]);

bool dissect_vromfs_dump(tmv::Span<const char> dump, VromfsDumpSections &out);
bool dissect_vromfs_dump_body(const VromfsDumpSections &sections, VromfsDumpBodySections &out);
bool init_vromfs_file_attr(VirtualRomFsFileAttributes &attr, const VromfsDumpBodySections &body);

// Images whose directory is a private copy and whose file data stays in the caller's buffer, which must
// outlive the image.
VirtualRomFsData *make_non_intrusive_vromfs(const VromfsDumpSections &sections, const VromfsDumpBodySections &body,
  IMemAlloc *mem, unsigned *outHdrSize);
VirtualRomFsData *make_non_intrusive_vromfs(tmv::Span<const char> dump, IMemAlloc *mem, unsigned *outHdrSize,
  int *md5Offset, int *signatureOffset);

// Frees an image made by these loaders (or gives it back to the shared storage) and nulls the pointer.
void release_vromfs(VirtualRomFsData *&fs, IMemAlloc *mem);

// Turns the offsets of an unpacked image into pointers in place: base = the body at FS_OFFS, `data_base`
// (null: the same) for the file contents.
void patch_fs(VirtualRomFsData *fs, const char *data_base = nullptr);
