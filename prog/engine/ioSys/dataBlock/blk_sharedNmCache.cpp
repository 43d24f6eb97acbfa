// The caches of shared name maps and zstd dictionaries of the binary BLK files kept in mounted images.
//
// Lock order: the mount table's lock is always taken before ccGlobGuard, never the other way round. The
// unmount hook runs with the mount table's writer lock held and enters ccGlobGuard; so no code here asks
// the mount table for a file while it holds ccGlobGuard.
#include <ioSys/tmv_blkSharedNm.h>
#include <debug/tmv_fatal.h>
#include <generic/tmv_vector.h>
#include <debug/tmv_log.h>
#include <ioSys/tmv_dataBlockFormats.h>
#include <ioSys/tmv_dbNameMap.h>
#include <ioSys/tmv_vromfsBlkNames.h>
#include <ioSys/tmv_zstd.h>
#include <ioSys/tmv_zstdIo.h>
#include <osApiWrappers/tmv_critsec.h>
#include <osApiWrappers/tmv_vromfs.h>
#include <string.h>

namespace
{
struct SharedNameMapRec
{
  DBNameMap *nm;
  uint64_t key;
};

struct BlkDDictRec
{
  ZSTD_DDict *dict;
  char hash[32];
  const VirtualRomFsData *fs;
  uint32_t rc;
};

// Made before main and never destroyed, so that destructors of other static objects (the settings holder
// discards at exit) still find them; records left at exit are not freed.
struct Caches
{
  WinCritSec ccGlobGuard;
  tmv::Vector<SharedNameMapRec, tmv::MidmemAlloc> sharedNameMaps;
  tmv::Vector<BlkDDictRec, tmv::MidmemAlloc> blkDDict;
};
Caches &caches()
{
  static Caches *c = new Caches;
  return *c;
}
[[maybe_unused]] Caches &caches_made_before_main = caches();
#define ccGlobGuard (caches().ccGlobGuard)
#define sharedNameMaps (caches().sharedNameMaps)
#define blkDDict (caches().blkDDict)

constexpr size_t NM_HEADER_SIZE = 40;

// The name-map file's bytes, or empty when fs has none (or it is shorter than the header).
tmv::Span<const char> name_map_file(const VirtualRomFsData *fs)
{
  const char *err = nullptr;
  if (!dblk::check_shared_name_map_valid(fs, &err) || vromfs_is_pack(fs))
    return {};
  const VromfsEntry &e = fs->data[fs->data.size() - 1];
  if (e.size < NM_HEADER_SIZE)
    return {};
  return {e.data, e.size};
}

const char *find_in_image(const VirtualRomFsData *fs, const char *name, uint32_t *size)
{
  int lo = 0, hi = fs->files.size() - 1;
  while (lo <= hi)
  {
    const int mid = lo + (hi - lo) / 2;
    const int c = strcmp(fs->files[mid], name);
    if (c == 0)
    {
      if (mid >= fs->data.size())
        return nullptr;
      *size = fs->data[mid].size;
      return fs->data[mid].data;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

BlkDDictRec *find_ddict_by_hash(const char *hash)
{
  for (BlkDDictRec &r : blkDDict)
    if (memcmp(r.hash, hash, sizeof(r.hash)) == 0)
      return &r;
  return nullptr;
}
} // namespace

bool dblk::check_shared_name_map_valid(const VirtualRomFsData *fs, const char **err)
{
  if (!fs)
  {
    *err = "binary format with shared namemap (\3, \4, \5) may be read from vromfs only";
    return false;
  }
  const int n = fs->files.size();
  if (n > 0 && n <= fs->data.size() && strcmp(fs->files[n - 1], SHARED_NAMEMAP_FNAME) == 0 && fs->data[n - 1].data &&
      fs->data[n - 1].size > 0)
    return true;
  *err = "missing shared namemap for binary format (\3, \4, \5)";
  return false;
}

DBNameMap *dblk::get_vromfs_shared_name_map(const VirtualRomFsData *fs)
{
  const tmv::Span<const char> file = name_map_file(fs);
  if (!file.data())
    return nullptr;
  uint64_t key;
  memcpy(&key, file.data(), sizeof(key));

  WinAutoLock guard(ccGlobGuard);
  for (SharedNameMapRec &r : sharedNameMaps)
    if (r.key == key)
    {
      r.nm->addRef();
      return r.nm;
    }

  DBNameMap *nm = create_db_names();
  bool ok = false;
  try
  {
    ZstdLoadFromMemCB zcrd(tmv::Span<const char>(file.data() + NM_HEADER_SIZE, file.size() - NM_HEADER_SIZE));
    ok = read_names(zcrd, *nm, nullptr);
  }
  catch (...)
  {
    ok = false;
  }
  if (!ok)
  {
    logerr("vromfs=%p: cannot read the shared namemap", (const void *)fs);
    destroy_db_names(nm);
    return nullptr;
  }
  nm->refCount.store(1, std::memory_order_relaxed);
  sharedNameMaps.push_back({nm, key});
  return nm;
}

int dblk::release_vromfs_shared_name_map(DBNameMap *nm)
{
  if (!nm)
    return -1;
  return int(nm->refCount.fetch_sub(1, std::memory_order_acq_rel)) - 1;
}

int dblk::discard_unused_shared_name_maps()
{
  WinAutoLock guard(ccGlobGuard);
  for (int i = int(sharedNameMaps.size()) - 1; i >= 0; i--)
    if (sharedNameMaps[i].nm->refCount.load(std::memory_order_acquire) == 0)
    {
      destroy_db_names(sharedNameMaps[i].nm);
      sharedNameMaps.erase(sharedNameMaps.begin() + i);
    }
  if (sharedNameMaps.empty())
    sharedNameMaps.reset();
  return int(sharedNameMaps.size());
}

ZSTD_DDict *dblk::get_vromfs_blk_ddict(const VirtualRomFsData *fs)
{
  const tmv::Span<const char> file = name_map_file(fs);
  if (!file.data())
    return nullptr;
  const tmv::Span<const char> hash = get_vromfs_dict_hash(file);
  {
    WinAutoLock guard(ccGlobGuard);
    if (BlkDDictRec *r = find_ddict_by_hash(hash.data()))
    {
      r->rc++;
      return r->dict;
    }
  }

  const VromfsDictName name(hash);

  // The file is looked up before ccGlobGuard is entered (see the lock order above); a file from another
  // image keeps the mount table's read lock until the dictionary is recorded, so that image stays mounted.
  VromReadHandle other;
  const VirtualRomFsData *where = fs;
  uint32_t size = 0;
  const char *data = find_in_image(fs, name.text, &size);
  if (!data)
  {
    VirtualRomFsData *found = nullptr;
    other = vromfs_get_file_data(name.text, &found);
    if (!other || !found)
      return nullptr;
    data = other.data;
    size = uint32_t(other.size);
    where = found;
  }

  WinAutoLock guard(ccGlobGuard);
  if (BlkDDictRec *r = find_ddict_by_hash(hash.data())) // made by another thread meanwhile
  {
    r->rc++;
    return r->dict;
  }
  ZSTD_DDict *dict = zstd_create_ddict(tmv::Span<const char>(data, size), true);
  if (!dict)
  {
    logerr("vromfs=%p: cannot make the zstd dictionary %s", (const void *)fs, name.text);
    return nullptr;
  }
  BlkDDictRec rec{dict, {}, where, 1};
  memcpy(rec.hash, hash.data(), sizeof(rec.hash));
  blkDDict.push_back(rec);
  if (vromfsinternal::on_vromfs_unmounted != &blk_ddict_on_vromfs_unmounted)
    vromfsinternal::on_vromfs_unmounted = &blk_ddict_on_vromfs_unmounted;
  return dict;
}

int dblk::release_vromfs_blk_ddict(ZSTD_DDict *d)
{
  if (!d)
    return -1;
  WinAutoLock guard(ccGlobGuard);
  for (BlkDDictRec &r : blkDDict)
    if (r.dict == d)
    {
      if (r.rc == 0)
      {
        logerr("ddict=%p released more often than it was taken", (const void *)d);
        return 0;
      }
      return int(--r.rc);
    }
  return -1;
}

int dblk::discard_unused_blk_ddict()
{
  WinAutoLock guard(ccGlobGuard);
  for (int i = int(blkDDict.size()) - 1; i >= 0; i--)
    if (blkDDict[i].rc == 0)
    {
      zstd_destroy_ddict(blkDDict[i].dict);
      blkDDict.erase(blkDDict.begin() + i);
    }
  if (blkDDict.empty())
    blkDDict.reset();
  return int(blkDDict.size());
}

void dblk::discard_non_intrusive_vromfs_blk_ddict(const VirtualRomFsData *fs)
{
  WinAutoLock guard(ccGlobGuard);
  for (int i = int(blkDDict.size()) - 1; i >= 0; i--)
  {
    BlkDDictRec &r = blkDDict[i];
    if (r.fs != fs)
      continue;
    if (r.rc != 0)
      tmv_assert_failed(false, __FILE__, __LINE__, __FUNCTION__, "r.rc == 0",
        "vromfs=%p ddict=%p discarded while rc=%d > 0", (const void *)fs, (const void *)r.dict, int(r.rc));
    zstd_destroy_ddict(r.dict);
    blkDDict.erase(blkDDict.begin() + i);
  }
}

void blk_ddict_on_vromfs_unmounted(VirtualRomFsData *fs) { dblk::discard_non_intrusive_vromfs_blk_ddict(fs); }

ZSTD_CDict *dblk::create_vromfs_blk_cdict(const VirtualRomFsData *fs, int level)
{
  const tmv::Span<const char> file = name_map_file(fs);
  if (!file.data())
    return nullptr;
  const VromfsDictName name(get_vromfs_dict_hash(file));
  uint32_t size = 0;
  const char *data = find_in_image(fs, name.text, &size);
  if (!data)
    return nullptr;
  return zstd_create_cdict(tmv::Span<const char>(data, size), level, false);
}
