#include "zvd_seed.h"
#include <zovix2/zv_debug.h>

ZvdProject::Seed::Seed(ZvdProject &project, const ZvdStorage &, bool needConfirmation) :
  Download(project, "Files update", needConfirmation)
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
  Download::action();
}

ZvdProject::PartialDownload::PartialDownload(ZvdProject &project, const ZvdStorage &, bool needConfirmation) :
  Download(project, "Files update", needConfirmation)
{
}

void ZvdProject::PartialDownload::action()
{
  deleteTorrentResume(true);
  if (stopEvent.check())
    return onStop();
  ZvdBitset added;
  if (!addAdditionalFiles(&added))
  {
    ZvDebug::out("Nothing to partial download");
    return;
  }
  ZvDebug::out("Creating resume info for partial download...");
  project.onState(ZV2_STATE_CHECKING, false);
  project.onProgress(0);
  if (stopEvent.check())
    return onStop();
  Download::action();
}
