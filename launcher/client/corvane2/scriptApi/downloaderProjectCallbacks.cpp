// The downloader's callbacks of a project, turned into script calls: polled ones run on the main thread, the
// state changes go through the callback queue, everything else runs at once.
#include "downloaderProject.h"
#include <launcherGlobals.h>
#include <appWnd/appWindow.h>
#include <zvloadStatsd.h>
#include <debug/tmv_log.h>
#include <util/tmv_localization.h>
#include <util/tmv_string.h>
#include <zovix2/zv_debug.h>

namespace
{
const char *NULL_CB = "Trying to call NULL script callback!";

// Moves the callback out of its holder; the holder's queued calls go with it.
std::unique_ptr<Sqbind::Object> take(SqMainHolder &holder)
{
  if (!holder.get())
    return {};
  // The copy holds its own reference to the closure, so it has to be made before the holder lets
  // go of it.
  auto cb = std::make_unique<Sqbind::Object>(*holder.get());
  holder.reset();
  return cb;
}

// A taking call: the holder's callback runs once and is released; an empty holder only logs.
template <class Call, class... A>
void take_and_call(SqMainHolder &holder, const A &...args)
{
  // The holder is emptied before the script runs, because the callback may start another operation
  // that fills the same holder; clearing it afterwards would lose the new callback.
  std::unique_ptr<Sqbind::Object> cb = take(holder);
  if (!cb)
  {
    logdbg("%s", NULL_CB);
    return;
  }
  Call(cb, args...).call();
}
} // namespace

// An entry with an empty text also falls back to the key, so a message box has something to show.
const char *loc_text_or_key(const char *key)
{
  const LocalizedTextEntry *e = get_localized_text_id_silent(key);
  const char *text = e ? get_localized_text(e) : nullptr;
  return text && *text ? text : key;
}

std::string get_mb_file_names_utf8(IZovix2Strings *list, const char *more_fmt)
{
  std::string out;
  if (!list)
    return out;
  const uint32_t n = list->count();
  // Five names are shown in full without a closing line; seven give five names and a closing line
  // with the number 2.
  const uint32_t shown = n <= 4 ? n : 5;
  for (uint32_t i = 0; i < shown; i++)
  {
    const char *s = list->get(i);
    // A null name still takes up its line, left blank.
    if (s)
      out += s;
    out += '\n';
  }
  if (n > 5 && more_fmt)
  {
    // A translated text is a format of one integer: typed arguments keep any other conversion from reading more.
    String more;
    more.printf(64, more_fmt, int64_t(n - 5));
    out += more.str();
    out += '\n';
  }
  return out;
}

void DownloaderProject::startDeploy()
{
  stat_sender.counter("download_start", 1, nullptr, 0);
  ZvDebug::out("%s start", name.c_str());
}

void DownloaderProject::endDeploy()
{
  stat_sender.counter("download_finished", 1, nullptr, 0);
  ZvDebug::out("%s done", name.c_str());
}

void DownloaderProject::onProjectState(int state, int)
{
  logdbg("Downloading state %d", state);
  // The one state that counts as idle: it sets idleEvent, while each other state resets it.
  if (state == IZovix2DownloaderProject::ZV2_STATE_UNKNOWN)
  {
    callStateCb(state);
    idleEvent.set();
    return;
  }
  idleEvent.reset();
  // Reaching the seeding state is taken as the end of the deployment. If the project is not meant
  // to seed, the launcher's job and the downloader's current action are stopped first.
  if (state == IZovix2DownloaderProject::ZV2_STATE_SEEDING)
  {
    if (!seedAfterDownload)
    {
      stopAsyncAction();
      zvdProject->stopCurrentAction();
    }
    endDeploy();
  }
  else if (state == IZovix2DownloaderProject::ZV2_STATE_DOWNLOADING)
  {
    // Starts a fresh set of speed samples, so those of an earlier download do not mix with this
    // one.
    downloadStats = DownloadStats();
    saveFilesStatusBlk();
    startDeploy();
  }
  callStateCb(state);
}

void DownloaderProject::onProgress(float percent)
{
  // Fractions are cut off, so 41.2 followed by 41.9 makes one script call with 41.
  const int32_t p = int32_t(percent);
  if (p == lastPercent)
    return;
  lastPercent = p;
  if (progressCb.get())
    ScriptCbCalleeInt(progressCb.get(), p, false).call();
}

void DownloaderProject::onNetworkStatus(const Zovix2DownloaderNetStatus *status)
{
  if (!status)
    return;
  // Speeds are sampled only while downloading, but the script's status callback below runs in any
  // state.
  if (zvdProject->getState() == IZovix2DownloaderProject::ZV2_STATE_DOWNLOADING)
    downloadStats.push((unsigned long)status->p2pSpeed, (unsigned long)status->webSpeed);
  if (statusCb.get())
    ScriptCbCalleeNetwork(statusCb.get(), status, false).call();
}

void DownloaderProject::onPackComplete(const char *pack)
{
  logdbg("Content pack %s complete", pack ? pack : "");
  if (!pack || !*pack)
    return;
  saveFilesStatusBlk();
  if (packCb.get())
    ScriptCbCalleeString(packCb.get(), pack, false).call();
}

void DownloaderProject::onActionTerminated() { logdbg("Current action has been terminated"); }

void DownloaderProject::onFilesCheckDone()
{
  logdbg("Files check done");
  saveFilesStatusBlk();
  if (IScriptCall *call = nativeCheck)
  {
    // Cleared before the call, so that it is answered once and the callee may start another native
    // check from inside it.
    nativeCheck = nullptr;
    call->callBool(true, true);
  }
  take_and_call<ScriptCbOwnerBool>(checkResultCb, true);
}

// The check-result callback hears false first. A waiting native check is answered next and ends
// the handling there; without one, currentAction decides between the script's broken-files
// callback and a message box about a failed uninstall.
void DownloaderProject::onBrokenFiles(IZovix2Strings *files)
{
  logdbg("Broken files");
  saveFilesStatusBlk();
  if (checkResultCb.get())
    take_and_call<ScriptCbOwnerBool>(checkResultCb, false);
  if (IScriptCall *call = nativeCheck)
  {
    nativeCheck = nullptr;
    call->callBool(true, false);
    return;
  }
  if (!files)
    return;
  if (currentAction == ACTION_CHECK_FAST)
  {
    if (brokenFilesCb.get())
      take_and_call<ScriptCbOwnerVoid>(brokenFilesCb);
  }
  else if (currentAction == ACTION_UNINSTALL)
  {
    std::string text = loc_text_or_key("zovix/uninstall_fail");
    text += "\n\n";
    text += get_mb_file_names_utf8(files, loc_text_or_key("zovix/uninstall_more"));
    AppWindow::errorMessage(text.c_str(), loc_text_or_key("zovix/uninstall"));
    if (checkResultCb.get())
      take_and_call<ScriptCbOwnerBool>(checkResultCb, false);
  }
}

void DownloaderProject::onDownloadDone()
{
  logdbg("Downloading done");
  // Written before the callback, so the status file is brought up to date before the script
  // reacts.
  saveFilesStatusBlk();
  take_and_call<ScriptCbOwnerVoid>(doneCb);
}

void DownloaderProject::onUninstallDone()
{
  logdbg("Uninstall done");
  take_and_call<ScriptCbOwnerVoid>(doneCb);
}

void DownloaderProject::onPurifyDone()
{
  logdbg("Purify done");
  // purify filled one of these two holders according to the closure's parameter count.
  if (checkResultCb.get())
    take_and_call<ScriptCbOwnerBool>(checkResultCb, true);
  else
    take_and_call<ScriptCbOwnerVoid>(doneCb);
}

void DownloaderProject::onError(int code)
{
  logdbg("An error %d occured", code);
  // A native check is told of the error first; the script's error callback then gets the code, or
  // only a log line is written if there is none.
  if (IScriptCall *call = nativeCheck)
  {
    nativeCheck = nullptr;
    call->callBool(false, false);
  }
  take_and_call<ScriptCbOwnerInt>(errorCb, code);
}

void DownloaderProject::onTorrentPause(bool) {}
void DownloaderProject::onFilesToDownload(IZovix2Strings *) {}

// Rebuilds the set of old files on a downloader thread. Full paths are kept as they are and
// relative ones are placed under the game folder. A null list leaves the set empty but still sets
// the event.
void DownloaderProject::onOldZvpUpdateFiles(IZovix2Strings *files)
{
  oldUpdateFiles.clear();
  for (uint32_t i = 0; files && i < files->count(); i++)
    if (const char *s = files->get(i))
      oldUpdateFiles.insert(ZvPath(s).full() ? ZvPath(s) : ZvPath::combine(folder, s));
  // Set last, so that whoever waits for it finds the set complete.
  oldFilesEvent.set();
}

IZovix2String *DownloaderProject::onFileUnpack(const char *, const char *, UnpackType) { return nullptr; }
