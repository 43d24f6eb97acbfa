/*
 * Deletes the files a manifest lists from the game folder, then the emptied folders from the
 * deepest up. Each name is resolved by zvd_safe_entry_path before anything is touched. Paths that
 * could not be removed gather in one list, which decides at the end whether the host hears of a
 * finished uninstall or receives the leftovers. A stop request is honoured between files.
 */
#include "zvd_uninstall.h"
#include "zvd_fileUtils.h"
#include "zvd_zip.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <mutex>

bool zvd_safe_entry_path(const ZvPath &folder, const ZvPath &name, ZvPath &out)
{
  const zv::string last = name.file().str();
  if (last.empty() || last == "." || last == ".." || name.full())
  {
    ZvDebug::out("Unsafe path %s refused", name.c_str());
    return false;
  }
  ZvPath dir = folder;
  if (!name.base().empty() && !zvd_safe_join(folder, name.base().str(), dir))
    return false;
  out = ZvPath::combine(dir, last);
  return true;
}

static bool below(const ZvPath &folder, const ZvPath &root)
{
  const zv::string &f = folder.str(), &r = root.str();
  // The separator test keeps /games/ab from counting as below /games/a: the prefix matches, but
  // the next character is b and not a slash. Equal paths fail the size test, so root is not below
  // itself.
  return f.size() > r.size() && f.compare(0, r.size(), r) == 0 && (r == "/" || f[r.size()] == '/');
}

ZvdProject::Uninstall::Uninstall(ZvdProject &project, const ZvdStorage &) :
  Download(project, true), failed(new ZvdStrings)
{
}

ZvdProject::Uninstall::~Uninstall()
{
  if (failed)
    failed->free();
}

void ZvdProject::Uninstall::action()
{
  if (stopEvent.check())
    return onStop();
  project.onProgress(0);
  const ZvPath &game = project.getGameFolder();
  project.ignoreRunningProcess(ZvPath::combine(game, "unins000.exe").c_str());
  killExecutedFromTargetFolder();

  ZvPathSet folders;
  zv::vector<ZvdZvp::File> files;
  {
    // A copy: the host may reload the model while files are removed.
    std::lock_guard<const ZvCriticalSection> g(project.getLock());
    files = project.getModel().files;
  }
  const size_t n = files.size();
  for (size_t i = 0; i < n; ++i)
  {
    if (stopEvent.check())
      return onStop();
    const ZvdZvp::File &file = files[i];
    ZvPath f;
    if (zvd_safe_entry_path(game, file.path, f))
    {
      for (ZvPath d = f.base(); !d.empty() && d.str() != "/" && below(d, game); d = d.base())
        folders.insert(d);
      struct stat st;
      if (lstat(f.c_str(), &st) == 0)
      {
        // The archive has to be read before its own removal, which follows.
        if (file.unpackable)
          processZip(f, IZovix2DownloaderProjectCB::UnpackType(file.unpackType));
        if (ZvFs::removeFile(f))
          ZvDebug::out("Removed file %s", f.c_str());
        else
          failed->add(file.path.str());
      }
    }
    // Inside the loop n is at least 1, so the division is defined; 4 files report 0, 25, 50 and
    // 75.
    project.onProgress(float(double(i) * 100.0 / double(n)));
  }
  // Walked backwards because a parent sorts before the folders inside it: a/b must go before a can
  // be empty.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    if (!ZvFs::removeDir(*it))
      ZvDebug::out("Couldn't remove folder %s", it->c_str());
  if (stopEvent.check())
    return onStop();
  project.onProgress(100);
  if (failed->items.empty())
  {
    // Nothing is installed or under way any more.
    zvd_remove_unfinished(ZvPath(project.getZvpPath()));
    project.onUninstallDone();
  }
  else
  {
    // The list passes to the host here; clearing the pointer keeps the destructor from freeing it
    // again.
    project.onCheckDone(failed);
    failed = nullptr;
  }
  project.onMainActionDone();
}

bool ZvdProject::Uninstall::onZipFile(const ZvZipFileHandle &, const ZvPath &target, const zip_stat_t &,
  IZovix2DownloaderProjectCB::UnpackType)
{
  struct stat st;
  if (lstat(target.c_str(), &st) != 0)
    ZvDebug::out("File %s already gone", target.c_str());
  else if (ZvFs::removeFile(target))
    ZvDebug::out("Removed file %s", target.c_str());
  else
    failed->add(ZvPath::relative(target, project.getGameFolder()).str());
  // A failed removal is recorded in the list, not in this result.
  return true;
}
