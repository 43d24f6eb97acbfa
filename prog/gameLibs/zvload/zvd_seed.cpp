/*
 * Two kinds of update that first settle which files need hashing and then run Download::action.
 * Seeding hashes the files of interest the storage does not report complete, while a partial
 * download hashes only the files it has just added. Both check stopEvent before this work starts
 * and leave through onStop.
 */
#include "zvd_seed.h"
#include "zvd_ltDisk.h"
#include <zovix2/zv_debug.h>

ZvdProject::Seed::Seed(ZvdProject &project, const ZvdStorage &storage, bool needConfirmation) :
  Update(project, storage, needConfirmation)
{
  seeding = true;
}

void ZvdProject::Seed::action()
{
  if (stopEvent.check())
    return onStop();
  ZvDebug::out("Creating resume info for forced seeding...");
  project.onState(ZV2_STATE_CHECKING, false);
  project.onProgress(0);
  // Only what the storage already knows complete goes unhashed.
  ZvdBitset toCheck = filesOfInterest;
  LtDisk &disk = project.getStorage();
  for (size_t i = 0; i < toCheck.size(); ++i)
    if (toCheck.test(i) && disk.isFileComplete(uint32_t(i)))
      toCheck.set(i, false);
  if (!calcResumeInfo(toCheck))
  {
    // False covers both a stop and a failure, so the event is asked again: only a failure reaches
    // onTerminated.
    if (stopEvent.check())
      return onStop();
    project.onTerminated();
    return;
  }
  Download::action();
}

ZvdProject::PartialDownload::PartialDownload(ZvdProject &project, const ZvdStorage &storage, bool needConfirmation) :
  Update(project, storage, needConfirmation)
{
}

void ZvdProject::PartialDownload::action()
{
  deleteTorrentResume(true);
  if (stopEvent.check())
    return onStop();
  ZvdBitset added;
  // Without added files the action ends here, before any state is reported.
  if (!addAdditionalFiles(&added))
  {
    ZvDebug::out("Nothing to partial download");
    return;
  }
  ZvDebug::out("Creating resume info for partial download...");
  project.onState(ZV2_STATE_CHECKING, false);
  project.onProgress(0);
  bool copying = false;
  tryUpdatedFiles(added, copying);
  if (!endCopying(copying))
    return onStop();
  calcResumeInfo(added);
  Download::action();
}
