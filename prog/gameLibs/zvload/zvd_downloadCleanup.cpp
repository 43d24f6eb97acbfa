// The download's clean-up of the game folder by the project's cleanup masks, and the unpacking of archive
// entries (or, while a collector is set, only the gathering of their targets).
#include "zvd_download.h"
#include "zvd_fileUtils.h"
#include "zvd_zip.h"
#include <zovix2/zv_debug.h>
#include <limits.h>
#include <unistd.h>

// Unpacks archive entries into the game folder and, after a download, moves files that the cleanup
// masks match and nothing needs to the obsolete folder. The two jobs share the archive walk: while
// unpackCollector is set, onZipFile only notes where an entry would go, so cleanupAfterDownload
// can add those targets to the files it keeps. Paths are compared relative to the game folder
// throughout.
bool ZvdProject::Download::onZipFile(const ZvZipFileHandle &entry, const ZvPath &target, const zip_stat_t &stat,
  IZovix2DownloaderProjectCB::UnpackType type)
{
  if (unpackCollector)
  {
    unpackCollector->insert(ZvPath::relative(target, project.getGameFolder()));
    return true;
  }
  // The comparison is strict: an entry of 1000 bytes needs at least 1001 free.
  if (!(ZvFs::getFreeDiskSpace(project.getGameFolder()) > uint64_t(stat.size)))
  {
    unpackError = ZV2_ERROR_SPACE;
    return false;
  }
  if (!zvd_unzip_file(entry, project.getGameFolder(), target, uint64_t(stat.size), int64_t(stat.mtime),
        type == IZovix2DownloaderProjectCB::UNPACK_EXE, project.isFat32(), stopEvent))
    return false;
  // Noted only after a successful unpack, so that finalSteps.sync() later covers the file.
  finalSteps.addFile(target, project.getGameFolder());
  return true;
}

// Remembers the first answer for an archive and entry name, so the collecting pass gets the very
// path the unpacking used. The target and type are not part of the key.
ZvPath ZvdProject::Download::entryTarget(const ZvPath &zipPath, const ZvPath &target, const char *entryName,
  IZovix2DownloaderProjectCB::UnpackType type)
{
  const std::pair<zv::string, zv::string> key(zipPath.str(), entryName);
  auto it = entryTargets.find(key);
  if (it == entryTargets.end())
    it = entryTargets.emplace(key, Action::entryTarget(zipPath, target, entryName, type)).first;
  return it->second;
}

void ZvdProject::Download::cleanupAfterDownload()
{
  ZvPathSet keep;
  unpackCollector = &keep;
  const ZvdZvp &zvp = project.getModel();
  for (size_t i = 0; i < zvp.files.size(); ++i)
  {
    if (!filesOfInterest.test(i))
      continue;
    const ZvdZvp::File &f = zvp.files[i];
    keep.insert(f.path);
    if (f.unpackable)
      processZip(ZvPath(project.getGameFolder(), f.path), IZovix2DownloaderProjectCB::UnpackType(f.unpackType));
  }
  // The collector points to a local set, so it must be reset before this method returns; left set,
  // later archives would be listed instead of unpacked.
  unpackCollector = nullptr;
  cleanupFolder(project.getGameFolder(), keep, nullptr);
}

void ZvdProject::Download::cleanupFolder(const ZvPath &folder, const ZvPathSet &keep, ZvPathSet *visited) const
{
  // The outer call passes no set, so it owns one here and hands it down the recursion.
  ZvPathSet local;
  if (!visited)
    visited = &local;
  if (visited->count(folder))
  {
    ZvDebug::out("Directory was already cleaned up: %s", folder.c_str());
    return;
  }
  if (ZvFs::isSymlink(folder))
  {
    char target[PATH_MAX];
    // readlink adds no terminator, so the length n marks the end of the target.
    const ssize_t n = readlink(folder.c_str(), target, sizeof(target) - 1);
    if (n > 0)
    {
      const ZvPath to(zv::string(target, size_t(n)));
      if (visited->count(to))
      {
        ZvDebug::out("Symlink %s pointing to %s was already cleaned up", folder.c_str(), to.c_str());
        return;
      }
      visited->insert(to);
    }
  }
  visited->insert(folder);
  const ZvPath &game = project.getGameFolder();
  const zv::set<zv::string> &masks = project.getCleanupMasks();
  const zv::set<zv::string> &ignore = project.getCleanupIgnoreMasks();
  // Links are single entries and never followed: nothing outside the game folder is moved.
  for (const ZvPath &file : ZvFs::findFilesNoFollow(folder, "*", false))
  {
    if (stopEvent.check())
      return;
    const ZvPath rel = ZvPath::relative(file, game);
    // A file is moved only if it is not kept, matches a cleanup mask and matches no ignore mask.
    if (!keep.count(rel) && zvd_mask_match(rel, masks) && !zvd_mask_match(rel, ignore))
      zvd_move_to_obsolete(file, game);
  }
  for (const ZvPath &dir : ZvFs::findDirsNoFollow(folder, "*", false))
  {
    if (stopEvent.check())
      return;
    const ZvPath rel = ZvPath::relative(dir, game);
    // The obsolete folder is where moved files go, so it is not searched; an ignored folder is
    // left whole.
    if (rel.str() == ZVD_OBSOLETE_FOLDER || zvd_mask_match(rel, ignore))
      continue;
    if (!zvd_mask_match(rel, masks))
    {
      // The folder itself does not match, but files inside it still may.
      cleanupFolder(dir, keep, visited);
      continue;
    }
    // The whole folder is obsolete but for what the manifest keeps.
    bool kept = false;
    for (const ZvPath &file : ZvFs::findFilesNoFollow(dir, "*", true))
    {
      if (keep.count(ZvPath::relative(file, game)))
        kept = true;
      else
        zvd_move_to_obsolete(file, game);
    }
    // One kept file is enough for the folder to stay; the others have already been moved.
    if (kept)
      continue;
    if (ZvFs::removeDir(dir))
      ZvDebug::out("Obsolete folder %s removed", dir.c_str());
    else
      ZvDebug::out("Couldn't remove folder %s", dir.c_str());
  }
}
