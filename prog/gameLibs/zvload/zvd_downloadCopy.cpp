// The download's preparation before the torrent starts: the folder made ready, and files that another
// installation already holds copied in instead of downloaded.
#include "zvd_download.h"
#include "zvd_fileUtils.h"
#include "zvd_installDb.h"
#include <zovix2/zv_debug.h>
#include <strings.h>

// Readies the folder for the torrent: files are made writable, additional and obsolete files are
// settled, then each file of interest is looked up by hash and size in the installation database
// and copied if its content proves right. The additional files come before the loop because they
// extend filesOfInterest, which the loop tests. A file that isn't copied is left to the torrent.
void ZvdProject::Download::prepareToDownload()
{
  removeReadOnlyFromFiles();
  addAdditionalFiles(nullptr);
  removeObsoleteFiles();
  const size_t n = project.getModel().files.size();
  if (n == 0)
    return;
  bool copying = false;
  const double step = 100.0 / double(n);
  for (size_t i = 0; i < n; ++i)
  {
    if (filesOfInterest.test(i))
    {
      bool inCache = false;
      const ZvPath &path = project.getModel().files[i].path;
      const ZvPath target = getFilePathInGameOrCache(path, inCache);
      // After a verified copy into the cache, the game folder's file of the same path is deleted,
      // so that the two don't stay side by side.
      if (tryStorageFile(i, target, copying) && inCache)
      {
        const ZvPath inGame(project.getGameFolder(), path);
        if (ZvFs::fileExists(inGame))
          ZvFs::removeFile(inGame);
      }
    }
    else
      project.setFileStatus(i, IZovix2ZvpFile::STATUS_SKIPPED);
    if (stopEvent.check())
      return;
    if (copying)
      project.onProgress(float(double(i) * step));
  }
  if (!stopEvent.check() && copying)
    project.onProgress(100.0f);
}

// True means a new, verified copy; a target that already matches returns false just as a failure
// does, so false must not be read as an error.
bool ZvdProject::Download::tryStorageFile(uint64_t index, const ZvPath &target, bool &copying) const
{
  const ZvdZvp::File &f = project.getModel().files[size_t(index)];
  const ZvPath source = project.getLoader().getInstallDb().findFile(f.hash, project.getGameFolder(), uint64_t(f.size));
  if (source.empty())
    return false;
  if (ZvFs::fileExists(target))
  {
    if (ZvFs::getFileSize(target) == f.size &&
        zvd_compare_file_time(f.mtime, ZvFs::getFileTime(target), project.isFat32()))
      return false;
    if (!ZvFs::removeFile(target))
      return false;
  }
  if (!copying)
  {
    copying = true;
    project.onState(ZV2_STATE_COPYING, false);
  }
  if (!zvd_copy_file_async(source, target, stopEvent, true))
  {
    ZvDebug::out("Couldn't copy %s to %s", source.c_str(), target.c_str());
    return false;
  }
  // The database knows sizes and times only: a copy counts when its content is the manifest's.
  const zv::string hash = zvd_sha1_file(target);
  if (hash.empty() || strcasecmp(hash.c_str(), f.hash.c_str()) != 0)
  {
    ZvDebug::out("Copy %s doesn't match its hash", target.c_str());
    ZvFs::removeFile(target);
    return false;
  }
  ZvDebug::out("Copied %s to %s", source.c_str(), target.c_str());
  // The manifest's time goes on last, so that on the next run the size and time test above accepts
  // the file without copying it again.
  ZvFs::setFileTime(target, f.mtime);
  return true;
}
