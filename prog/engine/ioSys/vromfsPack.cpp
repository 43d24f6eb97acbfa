// Vromfs packs opened in place and single-file images.
#include "vromfsInternal.h"
#include <ioSys/tmv_vromfsPack.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <memory/tmv_memBase.h>
#include <osApiWrappers/tmv_direct.h>
#include <osApiWrappers/tmv_files.h>
#include <osApiWrappers/tmv_localConv.h>

using namespace vromfsload;

namespace
{
// Opens a stored pack by reading only its directory, leaving the file contents on disk, and builds
// images that hold one file. An opened pack is a single block of prefix, directory and real path.
// A single file is likewise one block, with its path, name or copied data behind the object. The
// slot backedSlot has several meanings, told apart by backedTag, and closing a pack follows it to
// free what the pack owns.
struct PackOpen
{
  const char *fname;
  int dfFlags;
  df_handle h = nullptr;
  ~PackOpen()
  {
    if (h)
      df_close(h);
  }
  VirtualRomFsPack *fail(const char *why = nullptr)
  {
    if (!(dfFlags & DF_NO_MISSING_HOOK))
    {
      logerr("%s <%s>  failed", "open_vromfs_pack", fname);
      if (why)
        log_rejected(fname, why);
    }
    return nullptr;
  }
  bool read(void *p, int n) { return df_read(h, p, n) == n; }
};
} // namespace

VirtualRomFsPack *open_vromfs_pack(const char *fname, IMemAlloc *mem, int dfFlags)
{
  logdbg("%s <%s>", "open_vromfs_pack", fname);
  if (!fname)
    return nullptr;
  if (!mem)
    mem = defaultmem;
  PackOpen po{fname, dfFlags};
  po.h = df_open(fname, dfFlags | DF_READ);
  if (!po.h)
    return nullptr;
  DfStat st;
  const int64_t mtime = df_fstat(po.h, &st) == 0 ? st.mtime : -1;
  const int64_t fileLen = df_length(po.h);

  char hdr16[16], ext[VROMFS_EXT_HDR_WITH_ATTR_SIZE] = {};
  if (!po.read(hdr16, 16))
    return po.fail();
  uint32_t extSize = 0;
  if (rd<uint32_t>(hdr16) == VROMFS_MAGIC_EXT)
  {
    if (!po.read(ext, 8))
      return po.fail();
    extSize = rd<uint16_t>(ext);
    // Only the attribute offset is read beyond the first 8 bytes; the seek below skips the rest of
    // a longer extended header.
    if (extSize >= 8 && (rd<uint16_t>(ext + 2) & EXTF_FILE_ATTRIBUTES) && extSize >= VROMFS_EXT_HDR_WITH_ATTR_SIZE &&
        !po.read(ext + 8, 4))
      return po.fail();
  }
  DumpHeaders h;
  const char *why = nullptr;
  if (!parse_headers(h, hdr16, ext, extSize, &why))
    return po.fail(why);
  const uint64_t bodyAt = h.bodyStart(), fullSz = h.hdr.fullSz;
  if (df_seek_to(po.h, int(bodyAt)) != 0)
    return po.fail();
  char bodyHdr[48];
  if (!po.read(bodyHdr, 48))
    return po.fail();
  if (h.hdr.packedSz || rd<uint64_t>(bodyHdr) <= 47)
    return po.fail("not a stored dump with a directory header");
  const VromfsBodyExtHdr eh = rd<VromfsBodyExtHdr>(bodyHdr + 32);
  const uint32_t hdrSz = eh.hdrSz;
  // The directory size comes from the file, so it is bounded before it sets the allocation: at
  // least the 48 bytes already read and at most the full body.
  if (fullSz > VROMFS_MAX_BODY_SIZE || hdrSz < 48 || hdrSz > fullSz || rd<uint32_t>(bodyHdr) < VROMFS_BODY_EXT_NAMES_OFS)
    return po.fail("bad directory size");
  if (fileLen >= 0 && uint64_t(fileLen) < bodyAt + fullSz)
    return po.fail("file shorter than its body");

  const char *realPath = df_get_real_name(fname);
  if (!realPath)
    realPath = fname;
  const size_t pathLen = strlen(realPath);
  // Room for the path and its NUL is reserved right behind the directory, where getFilePath()
  // finds it.
  auto *fs = (VirtualRomFsPack *)mem->tryAlloc(VirtualRomFsData::FS_OFFS + size_t(hdrSz) + pathLen + 1);
  if (!fs)
    return po.fail("out of memory");
  init_image_prefix(fs, -1, h);
  char *dir = (char *)fs + VirtualRomFsData::FS_OFFS;
  if (df_seek_to(po.h, int(bodyAt)) != 0 || !po.read(dir, int(hdrSz)))
  {
    mem->free(fs);
    return po.fail();
  }
  fs->mtime = mtime;
  // The contents stay in the file: tables and names must lie in the directory, the files in the body.
  if (!validate_body(dir, hdrSz, size_t(fullSz), &why))
  {
    mem->free(fs);
    return po.fail(why);
  }
  const uint32_t count = rd<uint32_t>(dir + 4);
  // Added up in 64 bits so that a large count cannot wrap past the limit.
  if (eh.contentDigestOfs > 0 && uint64_t(eh.contentDigestOfs) + uint64_t(count) * VROMFS_CONTENT_DIGEST_SIZE > hdrSz)
  {
    mem->free(fs);
    return po.fail("content digests outside the directory");
  }
  // The base is the body's offset in the file, not an address, as the contents are not in memory.
  // With an 8-byte extended header it is 24.
  patch_fs(fs, (const char *)uintptr_t(bodyAt));
  if (!apply_attr_block(fs, dir, hdrSz, h.attrOfs))
  {
    mem->free(fs);
    return po.fail("bad attribute block");
  }
  fs->hdrSz = hdrSz;
  fs->backedTag = 0;
  // Holds the address of the content digests inside the directory, or 1 when there are none.
  fs->backedSlot = eh.contentDigestOfs > 0 ? uintptr_t(dir + eh.contentDigestOfs) : 1;
  if (fs->isValid())
    memcpy(dir + hdrSz, realPath, pathLen + 1);
  G_ASSERTF((char *)fs + VirtualRomFsData::FS_OFFS + fs->hdrSz == fs->getFilePath(), "fs=%p getFilePath()=%p inlinePtr=%p",
    (void *)fs, (const void *)fs->getFilePath(), (void *)(dir + hdrSz));
  G_ASSERT(fs->isValid());
  if (!fs->isValid())
  {
    mem->free(fs);
    return po.fail("empty pack");
  }
  return fs;
}

// Null and invalid packs are ignored. `mem` must be the allocator the pack was opened with, and a
// null one means defaultmem in both calls.
void close_vromfs_pack(VirtualRomFsPack *pack, IMemAlloc *mem)
{
  if (!pack || !pack->isValid())
    return;
  if (!mem)
    mem = defaultmem;
  // Only with this tag is backedSlot a record; otherwise it may be 1 or a digest address and must
  // not be followed.
  if (pack->backedTag == VirtualRomFsPack::BACKED_TAG)
  {
    auto *rec = (VromfsBackingRecord *)pack->backedSlot;
    for (VirtualRomFsSingleFile *f = rec->files; f;)
    {
      // Read before release(), which frees the file and its link.
      VirtualRomFsSingleFile *next = f->next;
      if (f->owner)
        f->release();
      f = next;
    }
    rec->files = nullptr;
    // The base pack and the record are freed through the same allocator as the pack itself.
    close_vromfs_pack(rec->basePack, mem);
    mem->free(rec);
  }
  mem->free(pack);
}

// Copies the name lower-cased and normalised; an absent name becomes the empty name, so that lookups in a
// mounted single file never meet a null name.
static const char *store_name(char *at, const char *vromName)
{
  strcpy(at, vromName ? vromName : "");
  dd_strlwr(at);
  dd_simplify_fname_c(at);
  return at;
}

// `extra` bytes follow the object for its strings and data. The file and data views point at slots
// inside the object itself, so it must not be copied or moved.
static VirtualRomFsSingleFile *new_single(IMemAlloc *mem, size_t extra)
{
  void *p = mem->alloc(sizeof(VirtualRomFsSingleFile) + extra);
  auto *f = new (p) VirtualRomFsSingleFile;
  f->owner = mem;
  f->mtime = -1;
  f->firstPriority = 1;
  f->files = {&f->nameSlot, 1};
  f->data = {&f->dataSlot, 1};
  return f;
}

VirtualRomFsSingleFile *VirtualRomFsSingleFile::make_file_link(IMemAlloc *mem, const char *realPath, int offset,
  int size, const char *vromName)
{
  const size_t pathLen = strlen(realPath) + 1, nameLen = (vromName ? strlen(vromName) : 0) + 1;
  VirtualRomFsSingleFile *f = new_single(mem, pathLen + nameLen);
  char *inl = (char *)(f + 1);
  memcpy(inl, realPath, pathLen);
  // Counted from the end of the prefix, so that FS_OFFS + hdrSz leads to the path, as in an opened
  // pack.
  f->hdrSz = uint32_t(inl - ((char *)f + FS_OFFS));
  f->backedSlot = 1;
  // An offset of 0 is stored as -1, because as a pointer it would be null.
  f->dataSlot = VromfsEntry{(const char *)intptr_t(offset ? offset : -1), uint32_t(size), 0};
  f->nameSlot = store_name(inl + pathLen, vromName);
  return f;
}

// Without `copy` the image refers to the caller's data, which must outlive it; with `copy` the
// bytes lie behind the name.
VirtualRomFsSingleFile *VirtualRomFsSingleFile::make_mem_data(IMemAlloc *mem, void *data, int size,
  const char *vromName, bool copy)
{
  const size_t nameLen = (vromName ? strlen(vromName) : 0) + 1;
  VirtualRomFsSingleFile *f = new_single(mem, nameLen + (copy ? size_t(size) : 0));
  char *inl = (char *)(f + 1);
  f->nameSlot = store_name(inl, vromName);
  f->hdrSz = uint32_t(inl + nameLen - ((char *)f + FS_OFFS));
  f->backedSlot = 0;
  const char *d = (const char *)data;
  if (copy)
  {
    if (size > 0)
      memcpy(inl + nameLen, data, size_t(size));
    d = inl + nameLen;
  }
  // An empty file gets the pointer 1, so it differs from absent data, which stays null. For
  // example, size 0 with a valid pointer gives 1 and a length of 0.
  f->dataSlot = VromfsEntry{size > 0 ? d : (d ? (const char *)1 : nullptr), uint32_t(size > 0 ? size : 0), 0};
  return f;
}

void VirtualRomFsSingleFile::release()
{
  // The owner is read first because the destructor ends the object's life. Placement new made the
  // object, so destroying it and freeing its memory are separate steps.
  IMemAlloc *m = owner;
  this->~VirtualRomFsSingleFile();
  m->free(this);
}
