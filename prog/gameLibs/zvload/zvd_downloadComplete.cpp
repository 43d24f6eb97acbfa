// The download's completion: files marked complete with the manifest's time, a pack's and the torrent's
// final steps (archives unpacked, pack version files, the resume record and update list removed).
#include "zvd_download.h"
#include "zvd_downloadStats.h"
#include "zvd_fileUtils.h"
#include "zvd_packs.h"
#include "zvd_steps.h"
#include <zovix2/zv_debug.h>
#include <mutex>

using Guard = std::lock_guard<const ZvCriticalSection>;

void ZvdProject::Download::markFileComplete(uint32_t index)
{
  ZvPath path;
  int64_t mtime = 0;
  {
    // The host may take a view of the model at any time: statuses change under the project lock.
    Guard g(project.getLock());
    ZvdZvp &zvp = project.getModel();
    if (index >= zvp.files.size() || zvp.files[index].status == IZovix2ZvpFile::STATUS_COMPLETE)
      return;
    ZvdZvp::File &f = zvp.files[index];
    f.status = IZovix2ZvpFile::STATUS_COMPLETE;
    path = f.path;
    mtime = f.mtime;
  }
  // Every completed file gets the manifest's time, so that a fast check right after agrees with the download;
  // the time is what that check trusts, so the data is made durable first. A file that cannot be synced keeps
  // its time, and the next check finds it wrong.
  const ZvPath full(project.getGameFolder(), path);
  if (ZvFs::fileExists(full) && ZvFs::syncFileData(full))
  {
    zvd_set_file_time(full, mtime, project.isFat32());
    finalSteps.addFile(full, project.getGameFolder());
  }
  project.onFileComplete(path);
}

void ZvdProject::Download::onError(int code)
{
  if (ZvdDownloadStats *stats = getDownloadStats())
    stats->countError(code);
  project.onError(code);
}

void ZvdProject::Download::deleteTorrentResume(bool log)
{
  const ZvPath path = zvd_get_resume_file_path(ZvPath(project.getZvpPath()));
  if (ZvFs::fileExists(path) && ZvFs::removeFile(path) && log)
    ZvDebug::out("File %s has been removed", path.c_str());
}

static void save_pack_version(const ZvPath &packsFolder, const zv::string &pack, const zv::string &version)
{
  ZvPath ver(packsFolder);
  ver.append(pack + ".ver");
  if (ZvFs::saveFile(ver, version))
    ZvDebug::out("Version file %s updated", ver.c_str());
  else
    ZvDebug::out("Couldn't save file %s", ver.c_str());
}

// Unpacks one archive of the files of interest; false ends the final steps.
static bool unpack_file(ZvdProject::Download &d, ZvdProject &project, const ZvdZvp::File &f, int32_t unpackError)
{
  if (!f.unpackable)
    return true;
  if (d.processZip(ZvPath(project.getGameFolder(), f.path), IZovix2DownloaderProjectCB::UnpackType(f.unpackType)))
    return true;
  if (!d.stopEvent.check())
    d.onError(unpackError);
  return f.ignorable;
}

bool ZvdProject::Download::packCompleteAction(const zv::string &pack)
{
  ZvDebug::out("Doing final steps for pack %s", pack.c_str());
  const bool outside = pack == "-";
  const zv::string tag = outside ? zv::string() : get_pack_tag(pack.c_str());
  ZvdZvp &zvp = project.getModel();
  for (size_t i = 0; i < zvp.files.size(); ++i)
  {
    if (stopEvent.check())
      return false;
    const ZvdZvp::File &f = zvp.files[i];
    if (outside ? f.inPack : !(f.inPack && f.tags.count(tag)))
      continue;
    markFileComplete(uint32_t(i));
    if (filesOfInterest.test(i) && !unpack_file(*this, project, f, unpackError))
      return false;
  }
  if (!outside && !project.getPacksFolder().empty())
    save_pack_version(project.getPacksFolder(), pack, zvp.version);
  return true;
}

bool ZvdProject::Download::torrentCompleteAction()
{
  // The side files removed beside the manifest, the version files of the packs.
  finalSteps.addFolder(ZvPath(project.getZvpPath()).base());
  finalSteps.addFolder(project.getPacksFolder());
  deleteTorrentResume(true);
  if (stopEvent.check())
    return false;
  if (!killExecutedFromTargetFolder())
  {
    onError(3);
    return false;
  }
  ZvdZvp &zvp = project.getModel();
  for (size_t i = 0; i < zvp.files.size(); ++i)
  {
    if (stopEvent.check())
      return false;
    if (filesOfInterest.test(i) && !unpack_file(*this, project, zvp.files[i], unpackError))
      return false;
  }
  if (!project.getPacksFolder().empty())
    for (const zv::string &pack : project.getEnabledPacks())
    {
      if (zvp.packs.count(pack))
      {
        save_pack_version(project.getPacksFolder(), pack, zvp.version);
        continue;
      }
      ZvDebug::out("Pack %s isn't presented in %s", pack.c_str(), project.getZvpPath());
      ZvPath ver(project.getPacksFolder());
      ver.append(pack + ".ver");
      if (ZvFs::fileExists(ver) && ZvFs::removeFile(ver))
        ZvDebug::out("File %s has been removed", ver.c_str());
    }
  cleanupAfterDownload();
  zvd_step("final steps done");
  zvd_remove_file_list(ZvPath(project.getZvpPath()));
  zvd_clean_old_zvps(ZvPath(project.getZvpPath()));
  return true;
}

void ZvdProject::Download::torrentComplete()
{
  ZvDebug::out("Torrent complete");
  if (!torrentCompleteAction())
  {
    ZvDebug::out("Could not complete torrent post-download action");
    return;
  }
  if (stopEvent.check())
    return;
  const size_t count = project.getModel().files.size();
  for (size_t i = 0; i < count; ++i)
  {
    if (filesOfInterest.test(i))
      markFileComplete(uint32_t(i));
    else
      project.setFileStatus(i, IZovix2ZvpFile::STATUS_SKIPPED);
  }
  if (stopEvent.check())
    return;
  // Every file is complete with its time: the install or update is no longer under way. What a power cut right
  // after the report leaves on the disk is what the report says.
  zvd_step("files marked complete");
  zvd_remove_unfinished(ZvPath(project.getZvpPath()));
  finalSteps.sync();
  project.onProgress(100.0f);
  project.onDownloadDone();
}
