/*
 * Deletes files and folders from the game folder in one of two ways: everything outside a keep
 * list, or just what matches cleanup masks and no ignore mask. The constructor picks the way and
 * may record a refusal, which action() honours before it touches the disk. Both ways first walk
 * the archives among the files of interest, so that unpacked files are spared along with the
 * manifest's own. Files are deleted before folders, and the stop event is checked between steps.
 * Files that could not be deleted are collected and handed to the host at the end.
 */
#include "zvd_purify.h"
#include "zvd_fileUtils.h"
#include "zvd_zip.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <mutex>
#include <stdlib.h>

namespace
{
ZvPath zvp_path(const ZvdProject &p) { return ZvPath(p.getZvpPath()); }

// What a purify never removes of the project's own: both manifests and the record of an install or update
// under way, which the next run needs to mend it.
zv::vector<ZvPath> own_side_files(const ZvdProject &p)
{
  const ZvPath zvp = zvp_path(p);
  return {zvp, zvd_get_old_zvp_path(zvp), zvd_get_unfinished_file_path(zvp)};
}

// A copy of the manifest's file list taken under the project's lock: the host may reload the model meanwhile.
zv::vector<ZvdZvp::File> model_files(ZvdProject &p)
{
  std::lock_guard<const ZvCriticalSection> g(p.getLock());
  return p.getModel().files;
}

// The real path when the folder exists, else its text.
zv::string resolved(const ZvPath &path)
{
  // Resolving both sides of the comparison lets a symlink to the home folder be recognised as
  // home. realpath allocates its result, hence the free, which accepts null too.
  char *r = realpath(path.c_str(), nullptr);
  zv::string out = r ? zv::string(r) : path.str();
  free(r);
  return out;
}

// Purifying the file-system root or the home folder would wipe what the game never owned.
bool is_root_or_home(const ZvPath &folder)
{
  const zv::string f = resolved(folder);
  return f == "/" || f.empty() || f == resolved(ZvFs::getHomeDir());
}

// Collects the folders that lead to a kept file, so that purifyAll leaves them alone.
void add_tree(ZvPathSet &folders, const ZvPath &file)
{
  for (const ZvPath &p : file.base().tree())
    folders.insert(p);
}
} // namespace

ZvdProject::Purify::Purify(ZvdProject &project, const ZvPathSet &keepPaths) : Action(project, "Purify")
{
  for (const ZvPath &p : keepPaths)
  {
    // purifyAll compares full paths, so a relative entry such as mods/a.txt is joined to the game
    // folder first.
    const ZvPath f = p.full() ? p : ZvPath::combine(project.getGameFolder(), p.str());
    keepFiles.insert(f);
    add_tree(keepFolders, f);
  }
  for (const ZvPath &z : own_side_files(project))
    keepFiles.insert(z);
  if (is_root_or_home(project.getGameFolder()))
    refusal = "Purify of folder " + project.getGameFolder().str() + " refused";
}

ZvdProject::Purify::Purify(ZvdProject &project, const zv::set<zv::string> &cleanup, const zv::set<zv::string> &ignore) :
  Action(project, "PurifyEx"), cleanupMasks(cleanup), ignoreMasks(ignore)
{
  // action() takes an empty mask list for the whole-folder purify. Without this refusal, a
  // filtered request with no masks would delete everything that is not kept.
  if (cleanupMasks.empty())
  {
    refusal = "PurifyEx without cleanup masks refused";
    return;
  }
  const ZvPath &game = project.getGameFolder();
  const zv::vector<ZvPath> kept = own_side_files(project);
  for (const zv::string &m : cleanupMasks)
  {
    const ZvPath mask = ZvPath::combine(game, m);
    // purifyFiltered clears keepFiles, so the project's own files are shielded here instead: each
    // one that a cleanup mask hits becomes an ignore mask, relative to the game folder like the
    // candidates.
    for (const ZvPath &z : kept)
      if (z.match(mask))
        ignoreMasks.insert(ZvPath::relative(z, game).str());
  }
  ignoreMasks.insert(ZvPath::relative(ZvFs::getCurrentExePath(), game).str());
}

// A refused action needs no manifest: it only reports its end.
bool ZvdProject::Purify::init() { return refusal.empty() ? Action::init() : true; }

void ZvdProject::Purify::action()
{
  if (stopEvent.check())
    return onStop();
  if (!refusal.empty())
  {
    ZvDebug::out("%s", refusal.c_str());
    return onStop();
  }
  project.onProgress(0);
  ZvdStrings *failed = new ZvdStrings;
  if (!cleanupMasks.empty())
    purifyFiltered(*failed);
  else
    purifyAll(*failed);
  if (!stopEvent.check())
    project.onProgress(100);
  // The purify helpers return early without a result when stopped, so the event is asked again. A
  // partial list of failures is freed, not reported.
  if (stopEvent.check())
  {
    failed->free();
    return onStop();
  }
  if (failed->items.empty())
  {
    failed->free();
    project.onPurifyDone();
  }
  else
    project.onCheckDone(failed);
  // The failure list now belongs to onCheckDone, which is why that branch, unlike the empty case,
  // doesn't free it.
  project.onMainActionDone();
}

void ZvdProject::Purify::keep(const ZvPath &file)
{
  keepFiles.insert(file);
  add_tree(keepFolders, file);
}

// Nothing is unpacked: processZip's walk serves to learn where each entry would lie, and returning
// true keeps it going.
bool ZvdProject::Purify::onZipFile(const ZvZipFileHandle &, const ZvPath &target, const zip_stat_t &,
  IZovix2DownloaderProjectCB::UnpackType)
{
  keep(target);
  return true;
}

// Spares the files of interest and what their archives unpack to. False means a stop with the keep
// list incomplete, so a caller must not delete anything after it.
bool ZvdProject::Purify::keepArchiveEntries(ZvPathSet *candidates)
{
  const zv::vector<ZvdZvp::File> files = model_files(project);
  for (size_t i = 0; i < files.size(); ++i)
  {
    // The model may have been reloaded since filesOfInterest was built, so an index beyond the
    // bitset is skipped.
    if (i >= filesOfInterest.size() || !filesOfInterest.test(i))
      continue;
    const ZvdZvp::File &f = files[i];
    // Manifest paths and candidates are both relative to the game folder. The erase comes before
    // the unpackable test so that plain files are spared too.
    if (candidates)
      candidates->erase(f.path);
    if (!f.unpackable)
      continue;
    if (stopEvent.check())
      return false;
    ZvPath zip;
    // An archive that cannot be opened keeps none of its entries; the walk goes on.
    if (zvd_safe_join(project.getGameFolder(), f.path.str(), zip))
      processZip(zip, IZovix2DownloaderProjectCB::UnpackType(f.unpackType));
  }
  return !stopEvent.check();
}

void ZvdProject::Purify::purifyAll(ZvdStrings &failed)
{
  const ZvPath &game = project.getGameFolder();
  const ZvPathSet files = ZvFs::findFilesNoFollow(game, "*", true);
  const ZvPathSet folders = ZvFs::findDirsNoFollow(game, "*", true);
  if (stopEvent.check() || !keepArchiveEntries(nullptr))
    return;
  ZvPathSet keptFiles = keepFiles, keptFolders = keepFolders;
  // setPacksFolder reads its pack requests from the .rq2 and .rqp files here; deleting them would
  // lose that selection the next time it runs.
  if (!project.getPacksFolder().empty())
    for (const char *mask : {"*.rq2", "*.rqp", "*.ver"})
      for (const ZvPath &p : ZvFs::findFilesNoFollow(project.getPacksFolder(), mask, false))
        keptFiles.insert(p);
  if (stopEvent.check())
    return;
  const zv::vector<ZvdZvp::File> manifestFiles = model_files(project);
  for (size_t i = 0; i < manifestFiles.size(); ++i)
    if (i < filesOfInterest.size() && filesOfInterest.test(i))
    {
      const ZvPath full(game, manifestFiles[i].path);
      keptFiles.insert(full);
      add_tree(keptFolders, full);
    }
  size_t c = 0;
  for (const ZvPath &file : files)
  {
    if (stopEvent.check())
      return;
    // With 200 files, the file at c = 50 reports 25.
    project.onProgress(float(double(c) * 100.0 / double(files.size())));
    if (!keptFiles.count(file))
    {
      ZvDebug::out("File to clean: %s", file.c_str());
      if (!zvd_remove_file_not_exist_not_error(file, false))
        failed.add(file.str());
    }
    ++c;
  }
  // Walked backwards so that nested folders go before their parents, which relies on a folder
  // sorting ahead of its contents. A folder that can't be removed is logged but not added to the
  // failures.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
  {
    if (keptFolders.count(*it))
      continue;
    if (stopEvent.check())
      return;
    ZvDebug::out("Folder to clean: %s", it->c_str());
    if (!ZvFs::removeDir(*it))
      ZvDebug::out("Couldn't remove folder %s", it->c_str());
  }
}

void ZvdProject::Purify::findPurifyCandidates(ZvPathSet &out, bool files) const
{
  const ZvPath &game = project.getGameFolder();
  const ZvPathSet listed = files ? ZvFs::findFilesNoFollow(game, "*", true) : ZvFs::findDirsNoFollow(game, "*", true);
  for (const ZvPath &p : listed)
  {
    // Masks are tested against the path below the game folder, and an ignore mask wins over a
    // cleanup mask.
    const ZvPath r = ZvPath::relative(p, game);
    if (zvd_mask_match(r, cleanupMasks) && !zvd_mask_match(r, ignoreMasks))
      out.insert(r);
  }
}

void ZvdProject::Purify::purifyFiltered(ZvdStrings &failed)
{
  const ZvPath &game = project.getGameFolder();
  ZvPathSet candidates;
  findPurifyCandidates(candidates, true);
  ZvDebug::out("Found %zu purify candidates", candidates.size());
  keepFiles.clear();
  if (!keepArchiveEntries(&candidates))
    return;
  // The archive walk stored full paths, so they are made relative to match the candidates.
  for (const ZvPath &k : keepFiles)
    candidates.erase(ZvPath::relative(k, game));
  if (stopEvent.check())
    return;
  keepFiles.clear();
  if (candidates.empty())
    ZvDebug::out("Nothing to delete");
  else
    ZvDebug::out("Will delete %zu files", candidates.size());
  for (const ZvPath &c : candidates)
  {
    if (stopEvent.check())
      return;
    const ZvPath full(game, c);
    if (!zvd_remove_file_not_exist_not_error(full, true))
      failed.add(full.str());
  }
  // Listed after the files are gone. A folder that still holds something is left without counting
  // as a failure, and going backwards lets a parent go in the same pass once its last subfolder is
  // removed.
  ZvPathSet folders;
  findPurifyCandidates(folders, false);
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
  {
    if (stopEvent.check())
      return;
    const ZvPath full(game, *it);
    if (!ZvFs::isEmptyDir(full))
      continue;
    if (ZvFs::removeDir(full))
      ZvDebug::out("Removed empty folder %s", it->c_str());
    else
    {
      ZvDebug::out("Couldn't remove folder %s", full.c_str());
      // Unlike in purifyAll, a folder that can't be removed is reported to the host.
      failed.add(full.str());
    }
  }
}
