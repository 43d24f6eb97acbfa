/*
 * Prepares an update before the ordinary download runs. action() saves the list of files of
 * interest, compares the manifests and, where it can, builds a resume record so that only doubtful
 * files are hashed. The record travels through resumeInfo, filled by calcResumeInfo and taken out
 * by getResumeInfo. A failed fast path leaves it empty and Download::action() still runs, while a
 * stop ends the action through onStop().
 */
#include "zvd_update.h"
#include "zvd_fileUtils.h"
#include "zvd_steps.h"
#include "zvd_updateSet.h"
#include <zovix2/zv_debug.h>

ZvdProject::Update::Update(ZvdProject &project, const ZvdStorage &, bool needConfirmation) :
  Download(project, "Files update", needConfirmation)
{
}

bool ZvdProject::Update::getResumeInfo(zv::bytes &out)
{
  if (resumeInfo.empty())
    return false;
  // The caller's former bytes end up in the member, so out should come in empty for a second call
  // to return false.
  out.swap(resumeInfo);
  return true;
}

bool ZvdProject::Update::calcResumeInfo(const ZvdBitset &update)
{
  resumeInfo.clear();
  if (checkFilesResume(update, resumeInfo))
    return true;
  // A failed check may have left part of a record, which getResumeInfo would otherwise hand over.
  resumeInfo.clear();
  return false;
}

void ZvdProject::Update::tryUpdatedFiles(ZvdBitset &update, bool &copying) const
{
  const zv::vector<ZvdZvp::File> &files = project.getModel().files;
  const size_t n = files.size();
  const double step = n ? 100.0 / double(n) : 0.0;
  zv::string_vector left;
  for (size_t i = 0; i < n; ++i)
  {
    if (!update.test(i))
      continue;
    const ZvPath target(project.getGameFolder(), files[i].path);
    if (stopEvent.check())
      return;
    if (tryStorageFile(i, target, copying))
      update.set(i, false);
    else
      left.push_back(files[i].path.str());
    if (stopEvent.check())
      return;
    // The step counts all manifest files, not just those in the set: with 200 files, index 50
    // reports 25 percent.
    if (copying)
      project.onProgress(float(double(i) * step));
  }
  if (left.empty())
    return;
  ZvDebug::out("Total %u files to update", unsigned(left.size()));
  ZvdStrings list(std::move(left));
  zvd_save_file_list(ZvPath(project.getZvpPath()), list);
}

bool ZvdProject::Update::endCopying(bool copying)
{
  if (stopEvent.check())
    return false;
  if (copying)
  {
    project.onProgress(100.0f);
    project.onState(ZV2_STATE_CHECKING, false);
    project.onProgress(0);
  }
  return !stopEvent.check();
}

bool ZvdProject::Update::createUpdatedResumeInfo(const ZvdBitset &changed, const ZvdZvp &older)
{
  ZvDebug::out("Creating resume info for updated files...");
  project.onState(ZV2_STATE_CHECKING, false);
  project.onProgress(0);
  ZvdUpdateSetInput in;
  in.zvp = &project.getModel();
  in.older = &older;
  in.interest = &filesOfInterest;
  in.changed = &changed;
  in.onlyChangedFiles = project.onlyChangedFilesOn();
  in.fat32 = project.isFat32();
  in.place = [this](const ZvPath &path) { return getFilePathInGameOrCache(path); };
  ZvdBitset update;
  switch (zvd_make_update_set(in, update))
  {
    case ZvdUpdateSet::FULL_CHECK: return true;
    case ZvdUpdateSet::FAILED: return false;
    case ZvdUpdateSet::READY: break;
  }
  bool copying = false;
  tryUpdatedFiles(update, copying);
  if (!endCopying(copying))
    return false;
  return calcResumeInfo(update);
}

void ZvdProject::Update::action()
{
  const ZvPath zvpPath(project.getZvpPath());
  // Read before this run records itself as unfinished and saves its own list, so that it tells
  // only of an earlier, interrupted update.
  const bool unfinished = zvd_update_file_exists(zvpPath);
  recordUnfinished();
  {
    // The list starts with every file of interest; tryUpdatedFiles may later replace it with the
    // shorter remainder.
    zv::string_vector paths;
    const zv::vector<ZvdZvp::File> &files = project.getModel().files;
    for (size_t i = 0; i < files.size(); ++i)
      if (filesOfInterest.test(i))
        paths.push_back(files[i].path.str());
    ZvdStrings list(std::move(paths));
    zvd_save_file_list(zvpPath, list);
    zvd_step("update list saved");
  }
  if (stopEvent.check())
    return onStop();
  deleteTorrentResume(true);
  if (stopEvent.check())
    return onStop();
  ZvdBitset changed;
  ZvdZvp older;
  if (diffFromOldZvp(changed, &older))
  {
    if (stopEvent.check())
      return onStop();
    killExecutedFromTargetFolder();
    if (stopEvent.check())
      return onStop();
    if (unfinished)
    {
      ZvDebug::out("Already updating, fast update skipped, full files check must be performed");
      // A changed file may keep its size and time, which is all the fast check sees.
      mustHash = changed;
    }
    else if (!createUpdatedResumeInfo(changed, older))
    {
      resumeInfo.clear();
      ZvDebug::out("Breaked in resume info calculation");
      // The false result above stands for a stop as well as a failure; only a stop ends the action
      // here.
      if (stopEvent.check())
        return onStop();
    }
    if (stopEvent.check())
      return onStop();
  }
  Download::action();
}
