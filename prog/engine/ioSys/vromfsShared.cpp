// The vromfs loaders' use of the shared-memory storage: direct images, indexed bodies with a private index,
// and the registry of private images built over shared blocks.
#include "vromfsInternal.h"
#include <ioSys/tmv_vromfsSharedMem.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <generic/tmv_vector.h>
#include <memory/tmv_memBase.h>
#include <osApiWrappers/tmv_critsec.h>
#include <stdio.h>

using namespace vromfsload;
using Storage = GlobalSharedMemStorage;

// Lets processes share one copy of a vromfs dump through records keyed by name and digest. A load
// first looks for a block stored in the other form, then finds or reserves one in its own: a
// direct block holds a ready image, an indexed block the bare body, which gets a private index in
// this process. A new block is filled and then published or abandoned; a found one is checked
// before use. A private index is registered with the storage reference it holds, and
// release_shared_image gives both back.
static GlobalSharedMemStorage *vromfs_shared_mem_storage = nullptr;
static const int LOG_SHMM = tmv_make_tag("SHMM");

namespace
{
// Ties a private index to the one storage reference that keeps its shared contents in place.
struct IndexedRef
{
  VirtualRomFsData *image;
  void *block;
  // Has to be the tag the block was reserved under, because releasePtr refuses a mismatch.
  unsigned tag;
  IMemAlloc *mem;
};
struct IndexedRefs
{
  WinCritSec cc;
  tmv::Vector<IndexedRef> refs{midmem};
};
IndexedRefs &indexed_vrom_refs()
{
  static IndexedRefs r;
  return r;
}
[[maybe_unused]] IndexedRefs &indexed_vrom_refs_init = indexed_vrom_refs();

void register_indexed_vrom_ref(VirtualRomFsData *image, void *block, unsigned tag, IMemAlloc *mem)
{
  IndexedRefs &r = indexed_vrom_refs();
  WinAutoLock lk(r.cc);
  r.refs.push_back(IndexedRef{image, block, tag, mem});
}

// A patched image made by another process (or at another address, moved by `delta`): every table, name and
// data range must lie inside the given spans before the image is used.
bool validate_patched_image(const VirtualRomFsData *fs, const char *lo, const char *hi, const char *dataLo,
  const char *dataHi, intptr_t delta)
{
  auto inside = [](const void *p, uint64_t len, const char *a, const char *b) {
    // Comparing len with the room left, and not p + len with b, keeps a huge length from wrapping.
    // With a = 100 and b = 200, p = 190 takes a len of 10 but not 11.
    return (const char *)p >= a && (const char *)p <= b && len <= uint64_t(b - (const char *)p);
  };
  const uint64_t n = fs->files.count;
  if (fs->data.count != n)
    return false;
  if (n == 0)
    return true;
  if (!inside(fs->files.ptr, n * sizeof(const char *), lo, hi) || !inside(fs->data.ptr, n * sizeof(VromfsEntry), lo, hi))
    return false;
  const char *prev = nullptr;
  for (uint64_t i = 0; i < n; i++)
  {
    const char *nm = fs->files.ptr[i];
    if (!inside(nm, 1, lo, hi) || !memchr(nm, 0, size_t(hi - nm)))
      return false;
    // Names must rise strictly, so a duplicate rejects the image as well as a wrong order.
    if (prev && strcmp(prev, nm) >= 0)
      return false;
    prev = nm;
    const VromfsEntry &e = fs->data.ptr[i];
    // An empty file must carry the marker pointer 1; it points at no data, so delta is not applied
    // to it.
    if (e.size ? !inside(e.data + delta, e.size, dataLo, dataHi) : e.data != (const char *)1)
      return false;
  }
  return !fs->attr.present || inside(fs->attr.attr + delta, n, dataLo, dataHi);
}

// Makes a private image whose directory is a copy and whose contents stay in body. The caller
// hands in one reference to body: each failure path releases it, and success moves it to the
// registry.
VirtualRomFsData *build_indexed_vrom(void *body, const DumpHeaders &h, IMemAlloc *mem, int64_t mtime, const char *key)
{
  Storage *st = vromfs_shared_mem_storage;
  const uint32_t fullSz = h.hdr.fullSz;
  const char *b = (const char *)body;
  const char *why = nullptr;
  // The directory is what precedes the end of the data table; the contents stay in the shared block.
  uint64_t dirSize = 0;
  if (fullSz >= VROMFS_BODY_HDR_SIZE)
  {
    VromfsBodyHdr bh = rd<VromfsBodyHdr>(b);
    // The sum is done in 64 bits so that it can't wrap before the check against fullSz: in 32 bits
    // a dataOfs of 0xFFFFFFF0 plus 32 bytes of slots would come out as 16.
    dirSize = bh.namesCount ? uint64_t(bh.dataOfs) + uint64_t(bh.dataCount) * VROMFS_DATA_SLOT_SIZE : VROMFS_BODY_HDR_SIZE;
    if (bh.namesCount && bh.namesOfs > bh.dataOfs)
      dirSize = std::max<uint64_t>(dirSize, uint64_t(bh.namesOfs) + uint64_t(bh.namesCount) * VROMFS_NAME_SLOT_SIZE);
  }
  if (dirSize < VROMFS_BODY_HDR_SIZE || dirSize > fullSz || !validate_body(b, size_t(dirSize), fullSz, &why))
  {
    log_rejected(key, why ? why : "bad directory");
    st->releasePtr(Storage::TAG_VROI, body);
    return nullptr;
  }
  auto *fs = (VirtualRomFsData *)mem->tryAlloc(VirtualRomFsData::FS_OFFS + size_t(dirSize));
  if (!fs)
  {
    st->releasePtr(Storage::TAG_VROI, body);
    return nullptr;
  }
  init_image_prefix(fs, mtime, h);
  memcpy((char *)fs + VirtualRomFsData::FS_OFFS, b, size_t(dirSize));
  if (!finish_image(fs, size_t(dirSize), fullSz, b, h, key))
  {
    mem->free(fs);
    st->releasePtr(Storage::TAG_VROI, body);
    return nullptr;
  }
  register_indexed_vrom_ref(fs, body, Storage::TAG_VROI, mem);
  return fs;
}

// An indexed process that finds a direct image made at another address copies its directory and moves
// its pointers here.
VirtualRomFsData *rebase_direct_image(void *block, const DumpHeaders &h, IMemAlloc *mem, int64_t mtime)
{
  Storage *st = vromfs_shared_mem_storage;
  const auto *src = (const VirtualRomFsData *)block;
  // Pointers in the block are valid at the creator's address. With the area made at 0x10000000 and
  // mapped here at 0x30000000, delta is 0x20000000 and a stored 0x10005000 is read at 0x30005000.
  const intptr_t delta = intptr_t(uintptr_t(st->area)) - intptr_t(st->area->creatorAddr);
  const char *blk = (const char *)block, *blkEnd = blk + VirtualRomFsData::FS_OFFS + h.hdr.fullSz;
  const uint64_t n = src->files.count;
  const char *start = (const char *)src->files.ptr + delta, *dataTab = (const char *)src->data.ptr + delta;
  const char *end = dataTab + n * sizeof(VromfsEntry);
  // The copy is one run from the name table to the end of the data table, so the tables must come
  // in that order and inside the block.
  if (n == 0 || src->data.count != n || start < blk || dataTab < start || end > blkEnd ||
      uint64_t(end - start) > h.hdr.fullSz)
    return st->releasePtr(Storage::TAG_VROM, block), nullptr;
  const size_t dirSize = size_t(end - start);
  auto *fs = (VirtualRomFsData *)mem->tryAlloc(VirtualRomFsData::FS_OFFS + dirSize);
  if (!fs)
    return st->releasePtr(Storage::TAG_VROM, block), nullptr;
  init_image_prefix(fs, mtime, h);
  char *copy = (char *)fs + VirtualRomFsData::FS_OFFS;
  memcpy(copy, start, dirSize);
  // Takes a creator address straight to the private copy. If the table was at 0x10005000 and copy
  // is 0x70000000, a name stored as 0x10005040 becomes 0x70000040.
  const intptr_t toCopy = intptr_t(copy) - intptr_t(start - delta);
  fs->files.ptr = (const char **)copy;
  fs->files.count = n;
  fs->data.ptr = (VromfsEntry *)(copy + (dataTab - start));
  fs->data.count = n;
  bool ok = true;
  for (uint64_t i = 0; i < n && ok; i++)
  {
    // Names must lie inside the copied directory.
    const char *nm = fs->files.ptr[i] + toCopy;
    ok = nm >= copy && nm < copy + dirSize;
    fs->files.ptr[i] = nm;
    VromfsEntry &e = fs->data.ptr[i];
    // Contents stay in the shared block and move by delta; an empty file keeps its marker, which
    // the check below expects unchanged.
    if (e.size)
      e.data += delta;
  }
  fs->version = src->version;
  fs->extFlags = src->extFlags;
  if (src->attr.present)
  {
    fs->attr.attr = src->attr.attr + delta;
    fs->attr.present = true;
  }
  // The pointers are local by now, hence delta 0: names are checked against the private copy,
  // contents and attributes against the shared block.
  if (!ok || !validate_patched_image(fs, copy, copy + dirSize, blk, blkEnd, 0))
  {
    log_rejected((const char *)nullptr, "shared image inconsistent");
    mem->free(fs);
    return st->releasePtr(Storage::TAG_VROM, block), nullptr;
  }
  register_indexed_vrom_ref(fs, block, Storage::TAG_VROM, mem);
  return fs;
}

// Looks for the same dump stored in the other form, so that direct and indexed processes need not
// hold it twice. Null sends the caller on to its own form.
VirtualRomFsData *try_reuse_other_tag_shared_vrom(bool direct, const char *key, const DumpHeaders &h, IMemAlloc *mem,
  int64_t mtime)
{
  Storage *st = vromfs_shared_mem_storage;
  const unsigned otherTag = direct ? Storage::TAG_VROI : Storage::TAG_VROM;
  const size_t otherSize = direct ? h.hdr.fullSz : size_t(h.hdr.fullSz) + VirtualRomFsData::FS_OFFS;
  void *block = nullptr;
  {
    Storage::ScopedLock lock(*st);
    Storage::Record *found = nullptr;
    for (int i = 0; st->area && i < st->area->recCount && i < st->area->maxRecords; i++)
    {
      Storage::Record &r = ((Storage::Record *)(st->area + 1))[i];
      if (r.tag == otherTag && r.ready == 1 && r.size == otherSize && memchr(r.name, 0, sizeof(r.name)) &&
          strncmp(r.name, key, Storage::MAX_NAME) == 0)
        found = &r;
    }
    if (!found)
      return nullptr;
  }
  // Take a reference the ordinary way: the record exists, so this waits for it and hands it over.
  st->allocPtr(key, otherTag, otherSize, &block);
  if (!block)
    return nullptr;
  if (direct)
  {
    VirtualRomFsData *fs = build_indexed_vrom(block, h, mem, mtime, key);
    if (fs)
      logmessage(LOG_SHMM, "reusing indexed VROMFS dump from shared mem as private index: %p, %dK, '%s'", block,
        int(h.hdr.fullSz / 1024), key);
    return fs;
  }
  VirtualRomFsData *fs = rebase_direct_image(block, h, mem, mtime);
  if (fs)
    logmessage(LOG_SHMM, "reusing direct VROMFS dump from shared mem as rebased index: %p, %dK, '%s'", block,
      int((h.hdr.fullSz + 32) / 1024), key);
  return fs;
}

// Has three outcomes: a new block with allocated set, which the caller must fill and then publish
// or abandon; a finished block with a reference taken; or null when neither could be had.
void *find_or_alloc_shared_vrom_body(const char *key, unsigned tag, unsigned size, const char *kind, bool &allocated)
{
  Storage *st = vromfs_shared_mem_storage;
  void *existing = nullptr;
  allocated = false;
  if (void *b = st->allocPtr(key, tag, size, &existing))
  {
    allocated = true;
    const Storage::Area *a = st->area;
    logmessage(LOG_SHMM, "allocated %s VROMFS dump in shared mem: %p, %dK, '%s' (mem %lluK/%lluK, rec=%d)", kind, b,
      int(size / 1024), key, (unsigned long long)(a->used / 1024), (unsigned long long)(a->capacity / 1024),
      a->recCount);
    return b;
  }
  if (existing)
  {
    logmessage(LOG_SHMM, "reusing %s VROMFS dump from shared mem: %p, %dK, '%s'", kind, existing, int(size / 1024), key);
    return existing;
  }
  const Storage::Area *a = st->area;
  logmessage(LOG_SHMM,
    "failed to allocate %s VROMFS dump in shared mem: %dK, '%s' (mem %lluK/%lluK, rec=%d); falling back to "
    "conventional allocator",
    kind, int(size / 1024), key, (unsigned long long)(a ? a->used / 1024 : 0),
    (unsigned long long)(a ? a->capacity / 1024 : 0), a ? a->recCount : 0);
  return nullptr;
}
} // namespace

void set_vromfs_shared_mem_storage(GlobalSharedMemStorage *storage) { vromfs_shared_mem_storage = storage; }
GlobalSharedMemStorage *get_vromfs_shared_mem_storage() { return vromfs_shared_mem_storage; }

namespace vromfsload
{
bool shared_mem_installed() { return vromfs_shared_mem_storage != nullptr; }

// The storage must be installed first, which shared_mem_installed tells. A returned image holds
// one storage reference until release_shared_image.
VirtualRomFsData *load_through_shared_mem(const char *key_name, const DumpHeaders &h, const uint8_t digest[16],
  IMemAlloc *mem, int64_t mtime, SharedFill &filler)
{
  Storage *st = vromfs_shared_mem_storage;
  const size_t imageSize = size_t(h.hdr.fullSz) + VirtualRomFsData::FS_OFFS;
  if (imageSize < VROMFS_SHARED_MEM_MIN_IMAGE_SIZE)
  {
    logdbg("skipping shared mem for vrom '%s': dump size %uK below the %uK minimum", key_name,
      unsigned(imageSize / 1024), unsigned(VROMFS_SHARED_MEM_MIN_IMAGE_SIZE / 1024));
    return nullptr;
  }
  char sharedKeyBuf[192];
  char hex[33];
  for (int i = 0; i < 16; i++)
    snprintf(hex + i * 2, 3, "%02x", unsigned(digest[i]));
  int sprintf_result_len_ = snprintf(sharedKeyBuf, sizeof(sharedKeyBuf), "%s:%s", key_name, hex);
  // The colon and digest take 33 characters and the terminator one, so key_name may have up to 158
  // characters; a longer one gives up sharing.
  if (sprintf_result_len_ < 0 || (unsigned)sprintf_result_len_ >= (unsigned)sizeof(sharedKeyBuf))
  {
    G_ASSERT((unsigned)sprintf_result_len_ < (unsigned)sizeof(sharedKeyBuf));
    return nullptr;
  }
  const char *key = sharedKeyBuf;
  const bool direct = st->isDirect();
  if (VirtualRomFsData *fs = try_reuse_other_tag_shared_vrom(direct, key, h, mem, mtime))
    return fs;

  const unsigned tag = direct ? Storage::TAG_VROM : Storage::TAG_VROI;
  const unsigned size = unsigned(direct ? imageSize : h.hdr.fullSz);
  bool allocated = false;
  void *block = find_or_alloc_shared_vrom_body(key, tag, size, direct ? "direct" : "indexed", allocated);
  if (!block)
    return nullptr;
  if (!allocated)
  {
    if (!direct)
      return build_indexed_vrom(block, h, mem, mtime, key);
    const char *lo = (const char *)block, *hi = lo + imageSize;
    if (validate_patched_image((const VirtualRomFsData *)block, lo, hi, lo, hi, 0))
      return (VirtualRomFsData *)block;
    log_rejected(key, "shared image inconsistent");
    st->releasePtr(tag, block);
    return nullptr;
  }

  if (direct)
  {
    auto *fs = (VirtualRomFsData *)block;
    // A block recycled from a released record still holds its former bytes.
    memset(block, 0, sizeof(VirtualRomFsPack));
    init_image_prefix(fs, mtime, h);
    if (!filler.fill((char *)block + VirtualRomFsData::FS_OFFS) ||
        !finish_image(fs, h.hdr.fullSz, h.hdr.fullSz, nullptr, h, key))
    {
      st->abandonPtr(tag, block);
      return nullptr;
    }
    // Publishing makes the block read-only, so the image has to be finished by now.
    st->publishPtr(block);
    return fs;
  }
  if (!filler.fill((char *)block))
  {
    st->abandonPtr(tag, block);
    return nullptr;
  }
  // The body is complete and the index works on a copy of the directory, so waiting processes can
  // have the block before this one goes on.
  st->publishPtr(block);
  return build_indexed_vrom(block, h, mem, mtime, key);
}

bool release_shared_image(VirtualRomFsData *fs)
{
  Storage *st = vromfs_shared_mem_storage;
  IndexedRefs &r = indexed_vrom_refs();
  WinAutoLock lk(r.cc);
  for (uint32_t i = 0; i < r.refs.size(); i++)
    if (r.refs[i].image == fs)
    {
      IndexedRef ref = r.refs[i];
      // The list has no order, so the last entry fills the gap; ref was copied first because this
      // overwrites it.
      r.refs[i] = r.refs.back();
      r.refs.pop_back();
      // The storage lock is taken inside the registry lock here. Registration happens with no
      // storage lock held, and must stay so to rule out a deadlock.
      st->releasePtr(ref.tag, ref.block);
      ref.mem->free(fs);
      return true;
    }
  if (st->findRecord(fs, true))
  {
    st->releasePtr(Storage::TAG_VROM, fs);
    return true;
  }
  return false;
}
} // namespace vromfsload
