// Forwarders from the actions' events to the host's callbacks. Every list handed in is freed here.
#include "zvd_project.h"

void ZvdProject::onStateChanged(int newState, int prev) { callback->onProjectState(newState, prev); }
void ZvdProject::onProgress(float percent) { callback->onProgress(percent); }
void ZvdProject::onNewError(int code) { callback->onError(code); }
void ZvdProject::onNetStatus(const Zovix2DownloaderNetStatus *status) { callback->onNetworkStatus(status); }

// The host hears of the termination first and of state 0 second. prev is read before the reset, so
// the report still names the state that was left.
void ZvdProject::onTerminated()
{
  callback->onActionTerminated();
  const int prev = state;
  state = 0;
  onStateChanged(0, prev);
}

// A null list is reported as a finished check, a real one as broken files. Purify also ends here
// with the files it couldn't delete. The list is freed after the callback, so the host must copy
// what it wants to keep.
void ZvdProject::onCheckDone(ZvdStrings *broken)
{
  if (!broken)
  {
    callback->onFilesCheckDone();
    return;
  }
  callback->onBrokenFiles(broken);
  broken->free();
}

void ZvdProject::onDownloadDone() { callback->onDownloadDone(); }
void ZvdProject::onUninstallDone() { callback->onUninstallDone(); }
void ZvdProject::onPurifyDone() { callback->onPurifyDone(); }

void ZvdProject::onFilesToDownload(ZvdStrings *files, int64_t missingBytes, int64_t selectedBytes)
{
  // No list means no report at all, not even the sizes.
  if (!files)
    return;
  callback->onFilesToDownload(files);
  files->free();
  callback->onDownloadSize(missingBytes, selectedBytes);
}

void ZvdProject::onPackComplete(const zv::string &pack) { callback->onPackComplete(pack.c_str()); }
void ZvdProject::onFileComplete(const ZvPath &path) { callback->onFileComplete(path.c_str()); }
void ZvdProject::onTorrentPause(bool paused) { callback->onTorrentPause(paused); }

void ZvdProject::onOldZvpUpdateFiles(ZvdStrings *files)
{
  // The host is called even for a null list.
  callback->onOldZvpUpdateFiles(files);
  if (files)
    files->free();
}
