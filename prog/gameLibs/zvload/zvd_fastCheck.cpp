// The fast files check: judges each file of interest by its size and time, checks the unpacked entries of
// archives (and unpacks an archive again when one is wrong), and matches the pack requests with their
// version files. Plain files are never read.
#include "zvd_fastCheck.h"
#include "zvd_fileUtils.h"
#include "zvd_packs.h"
#include "zvd_safeJoinCache.h"
#include "zvd_zip.h"
#include "zvd_zvpView.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <mutex>

// The stop comes first so that the new check doesn't queue behind the action it replaces.
void ZvdProject::checkFilesFast()
{
  stop();
  addAction(new CheckFast(*this));
}

// Goes from the cheap tests to the costly one: size, then time, then the archive's entries. False
// with stopped set means no verdict, so the caller must look at stopped before it counts the file
// as broken.
bool ZvdProject::CheckFast::checkFile(const ZvdZvp::File &f, int timeMode, bool &stopped)
{
  if (stopEvent.check())
    return stopped = true, false;
  // A manifest path that leads out of the game folder through a link is refused (logged) and counts as broken:
  // the check must not set times or unpack through it.
  ZvPath full;
  struct stat st;
  bool exists = false;
  if (!joiner->join(f.path.str(), full, st, exists))
    return false;
  // A missing file becomes -1, which keeps it apart from an empty file: size 0 is right when the
  // manifest also says 0.
  const int64_t size = exists ? int64_t(st.st_size) : -1;
  if (size < 0)
  {
    ZvDebug::out("File %s doesn't exist", full.c_str());
    return false;
  }
  if (size != f.size)
  {
    ZvDebug::out("File %s size mismatch: %lld instead of %lld", full.c_str(), (long long)size, (long long)f.size);
    return false;
  }
  // A manifest time of 0 means none was given, and the size alone decides.
  if (f.mtime != 0)
  {
    if (stopEvent.check())
      return stopped = true, false;
    const int64_t time = int64_t(st.st_mtim.tv_sec);
    if (!zvd_compare_file_time(f.mtime, time, project.fat32))
    {
      ZvDebug::out("File %s time mismatch: %lld instead of %lld", full.c_str(), (long long)time, (long long)f.mtime);
      if (timeMode == FILE_TIME_FORCE)
        zvd_set_file_time(full, f.mtime, project.fat32);
      else if (timeMode != FILE_TIME_IGNORE)
        return false;
    }
  }
  if (!f.unpackable)
    return true;
  const auto type = IZovix2DownloaderProjectCB::UnpackType(f.unpackType);
  // onZipFile reads this member to choose between comparing (false) and unpacking (true), so it
  // has to be set before each processZip call and put back afterwards.
  repair = false;
  if (processZip(full, type))
    return true;
  if (stopEvent.check())
    return stopped = true, false;
  // One entry is wrong: every entry is unpacked afresh, unchanged ones are compared and left alone.
  repair = true;
  // Done before the writing pass, because a program still running from the folder could hold the
  // files about to be replaced.
  killExecutedFromTargetFolder();
  const bool repaired = processZip(full, type);
  repair = false;
  if (stopEvent.check())
    stopped = true;
  // An ignorable archive passes even when unpacking failed, so it isn't put on the list of broken
  // files.
  return repaired || f.ignorable;
}

void ZvdProject::CheckFast::action()
{
  ZvdProject &p = project;
  const ZvdZvp &zvp = p.zvp;
  const size_t total = zvp.files.size();
  // Both sets start empty with one bit per manifest file. A file that was examined and found good
  // has its bit in the second set but not in the first.
  p.fastCheckResult.reset(total);
  p.fastCheckExamined.reset(total);
  int timeMode = p.fileTimeMode;
  if (zvd_update_file_exists(p.zvpPath))
    timeMode = FILE_TIME_CHECK; // an unfinished update: times tell which files it already wrote
  ZvDebug::out("Doing fast check%s...", timeMode == FILE_TIME_IGNORE  ? " ignoring file times"
                                        : timeMode == FILE_TIME_FORCE ? " forcing file times"
                                                                      : "");
  if (stopEvent.check())
    return onStop();
  p.onProgress(0);

  // Owned by this method until onCheckDone; each early return from here on has to free it before
  // onStop().
  ZvdStrings *list = new ZvdStrings;
  if (ZvdStrings *pending = zvd_load_file_list(p.zvpPath))
  {
    // The host acts on this list: names that could reach outside the game folder are left out.
    for (const zv::string &name : pending->items)
    {
      ZvPath joined;
      if (zvd_safe_join(p.gameFolder, name, joined))
        list->add(name);
    }
    pending->free();
  }
  if (stopEvent.check())
  {
    list->free();
    return onStop();
  }
  // Runs before the loop, which only sets bits in fastCheckResult. A pack file marked here
  // therefore stays broken even if its size and time turn out right.
  rq2FilesCheck(list);

  ZvdSafeJoinCache joins(p.gameFolder);
  // Points at a local object, so checkFile may be called only while action() is running.
  joiner = &joins;

  for (size_t i = 0; i < total; i++)
  {
    if (!filesOfInterest.test(i))
      continue;
    const ZvdZvp::File &f = zvp.files[i];
    bool stopped = false;
    if (!checkFile(f, timeMode, stopped) && !stopped)
    {
      list->add(f.path.str());
      p.fastCheckResult.set(i);
    }
    // A file interrupted by a stop is left out of both sets, as nothing is known about it.
    if (!stopped)
      p.fastCheckExamined.set(i);
    if (stopped || stopEvent.check())
    {
      list->free();
      return onStop();
    }
    // Goes by the position in the whole manifest: index 50 of 200 gives 25. The last index gives
    // 99.5, and 100 follows once the statuses are written.
    p.onProgress(float(double(i) * 100.0 / double(total)));
  }

  {
    // Statuses are written in one go under the lock, so another thread that takes it doesn't see a
    // half-updated manifest. A check stopped inside the loop leaves the earlier statuses as they
    // were.
    std::lock_guard<const ZvCriticalSection> g(p.getLock());
    zv::vector<ZvdZvp::File> &files = p.zvp.files;
    for (size_t i = 0; i < files.size(); i++)
    {
      // The size test comes first: files past the end of filesOfInterest count as skipped, without
      // testing a bit that isn't there.
      if (i >= filesOfInterest.size() || !filesOfInterest.test(i))
        files[i].status = IZovix2ZvpFile::STATUS_SKIPPED;
      else
        files[i].status = p.fastCheckResult.test(i) ? IZovix2ZvpFile::STATUS_BROKEN : IZovix2ZvpFile::STATUS_COMPLETE;
    }
  }
  if (stopEvent.check())
  {
    list->free();
    return onStop();
  }
  p.onProgress(100);
  // An empty result is passed on as null, so onCheckDone must accept a null list.
  if (list->items.empty())
  {
    list->free();
    list = nullptr;
  }
  p.onCheckDone(list);
  p.onMainActionDone();
  ZvDebug::out("Fast check done");
}

// Handles one archive entry in either mode. Comparing wants the same size, CRC and time as the
// archive records, and an entry whose CRC or time is absent fails, which leads checkFile to the
// unpacking pass.
bool ZvdProject::CheckFast::onZipFile(const ZvZipFileHandle &entry, const ZvPath &target, const zip_stat_t &st,
  IZovix2DownloaderProjectCB::UnpackType type)
{
  const bool exe = type == IZovix2DownloaderProjectCB::UNPACK_EXE;
  if (repair)
  {
    // Exactly enough space is refused too: an entry of 1000 bytes needs at least 1001 free.
    if (ZvFs::getFreeDiskSpace(project.gameFolder) <= st.size)
    {
      ZvDebug::out("Not enough free space to unpack %s (%llu bytes)", target.c_str(), (unsigned long long)st.size);
      return false;
    }
    const int64_t time = (st.valid & ZIP_STAT_MTIME) ? int64_t(st.mtime) : 0;
    return zvd_unzip_file(entry, project.gameFolder, target, st.size, time, exe, project.fat32, stopEvent);
  }
  const int64_t size = ZvFs::getFileSize(target);
  if (size < 0)
  {
    ZvDebug::out("File %s doesn't exist", target.c_str());
    return false;
  }
  if (uint64_t(size) != st.size)
  {
    ZvDebug::out("File %s size mismatch: %lld instead of %lld", target.c_str(), (long long)size, (long long)st.size);
    return false;
  }
  ZvDebug::out("In-zip file %s size match: %lld", target.c_str(), (long long)size);
  if (!(st.valid & ZIP_STAT_CRC))
  {
    ZvDebug::out("Couldn't get in-zip CRC for file %s", target.c_str());
    return false;
  }
  // Reads the whole target, so it comes after the size test, which already rules out many wrong
  // files.
  const unsigned long crc = zvd_crc32_file(target);
  if (crc != st.crc)
  {
    ZvDebug::out("In-zip file %s CRC mismatch: %08x instead of %08x", target.c_str(), unsigned(crc), unsigned(st.crc));
    return false;
  }
  if (!(st.valid & ZIP_STAT_MTIME))
  {
    ZvDebug::out("Couldn't get in-zip file time for %s", target.c_str());
    return false;
  }
  const int64_t time = ZvFs::getFileTime(target);
  if (!zvd_compare_file_time(int64_t(st.mtime), time, project.fat32))
  {
    ZvDebug::out("In-zip file %s time mismatch: %lld instead of %lld", target.c_str(), (long long)time,
      (long long)st.mtime);
    return false;
  }
  // Even an unchanged executable is marked again, and failing to mark it makes the entry count as
  // wrong.
  return exe ? zvd_mark_executable(target) : true;
}

// Finds requests without a version file beside them: "a.rq2" with no "a.ver" makes the files of
// that pack's tag count as broken, even when they are intact on disk. A stop returns early with
// the list partly filled; the caller tests for it later.
void ZvdProject::CheckFast::rq2FilesCheck(ZvdStrings *&list)
{
  ZvdProject &p = project;
  ZvDebug::out("Checking .rq2 and .ver files match...");
  ZvPathSet requests;
  if (!p.packsFolder.empty() && ZvFs::isDir(p.packsFolder))
    requests = ZvFs::findFiles(p.packsFolder, "*.rq2", false);
  if (stopEvent.check())
    return;
  const ZvdZvp &zvp = p.zvp;
  ZvStrISet missingTags;
  for (const ZvPath &request : requests)
  {
    ZvDebug::out("Found pack request %s", request.c_str());
    ZvPath version = request;
    version.setExt(".ver");
    if (stopEvent.check())
      return;
    if (ZvFs::fileExists(version))
      continue;
    const zv::string pack = request.file().noExt().str();
    bool enabled;
    {
      std::lock_guard<const ZvCriticalSection> g(p.getLock()); // the host may enable packs meanwhile
      enabled = p.enabledPacks.count(pack) != 0;
    }
    // Requests for packs that the manifest doesn't know or the host hasn't enabled are passed over
    // and get no version file.
    if (!zvp.packs.count(pack) || !enabled)
      continue;
    const zv::string tag = get_pack_tag(pack.c_str());
    auto it = zvp.tagFiles.find(tag);
    // A tag with files has something to fetch, so it is collected for the pass below. A tag
    // without files has nothing to wait for, and its version file is written at once.
    if (it != zvp.tagFiles.end() && !it->second.empty())
    {
      missingTags.insert(tag);
      ZvDebug::out("%s matches pack %s and have no corresponding %s", request.c_str(), pack.c_str(),
        version.c_str());
    }
    else if (ZvFs::saveFile(version, zvp.version))
      ZvDebug::out("Version file %s for empty pack %s updated", version.c_str(), pack.c_str());
  }
  if (missingTags.empty())
    return;
  for (size_t k = 0; k < zvp.files.size(); k++)
  {
    const ZvdZvp::File &f = zvp.files[k];
    // One pass over the manifest serves all the collected tags; files outside filesOfInterest are
    // left alone even if their tag is missing.
    if (filesOfInterest.test(k) && f.inPack && f.inPackTags(missingTags))
    {
      list->add(f.path.str());
      p.fastCheckResult.set(k);
    }
  }
}
