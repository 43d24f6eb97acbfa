// The patch run: read both versions' pack headers through their header images, rebuild the GRP and DxP packs,
// put the new header image in place and log what was reused.
#include "resUpdRebuild.h"
#include <ioSys/tmv_vromfsLoad.h>
#include <osApiWrappers/tmv_direct.h>
#include <osApiWrappers/tmv_files.h>
#include <osApiWrappers/tmv_vromfs.h>
#include <exception>

using namespace resupd;

namespace
{
// A loaded header image, freed at the end of its scope unless it could not be unmounted.
struct OwnedImage
{
  VirtualRomFsData *fs = nullptr;
  bool stuck = false;
  ~OwnedImage() { release(); }
  void release()
  {
    if (fs && !stuck)
      release_vromfs(fs, tmpmem);
    fs = nullptr;
  }
};

// A header image mounted first in the mount list for the time its pack list is read.
struct Mounted
{
  OwnedImage &image;
  Mounted(OwnedImage &img, char *mount_point) : image(img) { add_vromfs(image.fs, true, mount_point); }
  // The mount table refuses (and logs) while files are open over the image: it is then never freed.
  ~Mounted() { image.stuck = remove_vromfs(image.fs) == nullptr; }
};

struct RunPaths
{
  String oldImage{tmpmem}, list{tmpmem}, mountPoint{tmpmem}, base{tmpmem}, targetFolder{tmpmem};
  bool baseFromList = false;

  RunPaths(const char *root, const char *cache, const char *mount, const char *cache_fn, const char *res_list_fn)
  {
    const char *c = cache && *cache ? cache : root;
    oldImage.printf(0, "%s/%s/%s", root, mount, cache_fn);
    list.printf(0, "%s/%s", root, mount);
    base = list;
    list.aprintf(0, "/%s", res_list_fn);
    mountPoint.printf(0, "%s/", root);
    if (strcmp(mount, "res") != 0)
      mountPoint.aprintf(0, "%s/", mount);
    baseFromList = strcmp(mount, ".") == 0;
    targetFolder.printf(0, "%s/%s", c, mount);
  }
};

int percent(int64_t part, int64_t total) { return total ? int(part * 100 / total) : 100; }

// Stage 3: the new header image replaces the old one through a temporary file.
bool put_header_image(const char *path, const void *data, int size, PackRebuilder &rb)
{
  const String tmp(0, "%s.tmp", path);
  FullFileSaveCB f(nullptr);
  if (!f.open(tmp.str(), DF_WRITE | DF_CREATE))
    return logerr("failed to create temp: %s", tmp.str()), false;
  rb.writing = tmp;
  f.write(data, size);
  close_written(f);
  rb.writing.clear();
  return replace_file(tmp.str(), path);
}

void log_results(const KindStats &grp, const KindStats &dxp, const char *closing)
{
  const int64_t grpDl = grp.total - grp.reused - grp.identical, dxpDl = dxp.total - dxp.reused - dxp.identical;
  logdbg("patch_update_game_resources results:\n"
         "    GRP (total/reused/ident)  %11lld / %11lld / %11lld\n"
         "    DxP (total/reused/ident)  %11lld / %11lld / %11lld\n"
         "    Reuse    (GRP/DxP/total)  %3lld%% / %3lld%% / %3lld%%\n"
         "    Download (GRP+DxP=total)  %11lld + %11lld = %11lld\n"
         "    %s\n",
    grp.total, grp.reused, grp.identical, dxp.total, dxp.reused, dxp.identical,
    int64_t(percent(grp.reused + grp.identical, grp.total)), int64_t(percent(dxp.reused + dxp.identical, dxp.total)),
    int64_t(percent(grp.reused + grp.identical + dxp.reused + dxp.identical, grp.total + dxp.total)), grpDl, dxpDl,
    grpDl + dxpDl, closing);
}

// Stages 1 to 3; -1 on cancellation or failure, else the total reuse.
int rebuild_and_finish(PackSet &old, PackSet &fresh, const RunPaths &paths, const void *data, int size,
  PackRebuilder &rb, IGameResPatchProgressBar *bar, bool dry_run)
{
  KindStats grp, dxp;
  if (bar)
    bar->setStage(1);
  if (!rb.rebuildGrp(fresh, old.grp, grp))
    return -1;
  if (bar)
    bar->setStage(2);
  rb.releaseReaders();
  if (!rb.rebuildDxp(fresh, old.dxp, dxp))
    return -1;
  if (bar)
    bar->setStage(3);
  rb.releaseReaders();
  if (!dry_run && !put_header_image(paths.oldImage.str(), data, size, rb))
    return -1;
  log_results(grp, dxp, dry_run ? "NO DATA CHANGED" : "FILES UPDATED");
  return percent(grp.reused + grp.identical + dxp.reused + dxp.identical, grp.total + dxp.total);
}
// A run left by an exception: nothing of it escapes to the caller, the file being written goes.
int abandon_run(PackRebuilder &rb, const char *why)
{
  logerr("patch_update_game_resources: cannot write %s: %s", rb.writing.str(), why);
  if (!rb.writing.empty())
    dd_erase(rb.writing.str());
  rb.writing.clear();
  return -1;
}
} // namespace

int patch_update_game_resources_mem(const char *root, const char *cache, const void *vromfs_data, int vromfs_sz,
  const char *mount, IGameResPatchProgressBar *bar, bool dry_run, const char *cache_fn, const char *res_list_fn)
{
  if (bar)
    bar->setStage(0);
  logdbg("patch_update_game_resources%s\n    root=<%s>\n    cache=<%s>\n    new_vfomfs_sz=%d\n    mount=<%s>\n"
         "    cache_fn=<%s> res_list_fn=<%s>\n",
    dry_run ? " [DRY RUN]" : "", root, cache ? cache : "", vromfs_sz, mount, cache_fn, res_list_fn);
  OwnedImage fresh, old;
  if (vromfs_data && vromfs_sz > 0)
    fresh.fs = load_vromfs_dump_from_mem({(const char *)vromfs_data, size_t(vromfs_sz)}, tmpmem);
  if (!fresh.fs)
    return logerr("failed to load new VROMFS ptr=%p sz=%d", vromfs_data, vromfs_sz), -1;
  RunPaths paths(root, cache, mount, cache_fn, res_list_fn);
  old.fs = load_vromfs_dump(paths.oldImage.str(), tmpmem);
  if (!old.fs)
    return logwarn("failed to load old VROMFS %s", paths.oldImage.str()), 0;

  const char *base = paths.baseFromList ? nullptr : paths.base.str();
  PackSet oldPacks, newPacks;
  {
    Mounted m(old, paths.mountPoint.data());
    if (!load_packs(paths.list.str(), base, nullptr, oldPacks, false, bar, true))
      return logerr("can't load old packs"), -1;
  }
  {
    Mounted m(fresh, paths.mountPoint.data());
    if (!load_packs(paths.list.str(), base, paths.targetFolder.str(), newPacks, true, bar, false))
      return logerr("can't load new pack headers"), -1;
  }
  // Everything needed is in the pack records now.
  old.release();
  fresh.release();

  PackRebuilder rb(bar, dry_run, cache && *cache);
  int result;
  try
  {
    result = rebuild_and_finish(oldPacks, newPacks, paths, vromfs_data, vromfs_sz, rb, bar, dry_run);
  }
  catch (const TamroException &e)
  {
    result = abandon_run(rb, e.message());
  }
  catch (const std::exception &e)
  {
    result = abandon_run(rb, e.what());
  }
  rb.releaseReaders();
  return result;
}
