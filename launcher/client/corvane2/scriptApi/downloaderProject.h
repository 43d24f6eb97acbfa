// The launcher's side of one game folder's download project: it registers itself with the downloader as a
// polled project, starts the downloader's operations for the scripts, keeps the script callbacks of the
// operation in progress and turns the downloader's callbacks into script calls on the main thread (some at
// once, the state changes through the callback queue). It also keeps download-speed samples, writes the
// files-status file, runs the manifest update job and stops in order at exit.
//
// Every operation and every polled callback runs on the main thread. onOldZvpUpdateFiles, onFileUnpack and
// onFileComplete come on the downloader's action threads; the manifest update job reads and writes lastPercent.
#pragma once
#include "scriptCall.h"
#include <downloadStats.h>
#include <scriptCb.h>
#include <sqbind/sqbindObject.h>
#include <zovix2/zv_critSec.h>
#include <zovix2/zv_event.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_path.h>
#include <zovix2/zv_thread.h>
#include <zvd_downloader.h>
#include <atomic>
#include <map>
#include <set>
#include <stdint.h>
#include <string>
#include <vector>

class DownloaderProject final : public IZovix2DownloaderProjectCB
{
public:
  enum Action : int32_t
  {
    ACTION_NONE = 0,
    ACTION_CHECK_FAST = 1,
    ACTION_DOWNLOAD = 2,
    ACTION_UPDATE = 3,
    ACTION_UNINSTALL = 4,
    ACTION_SEED = 5,
    ACTION_PURIFY = 6,
    ACTION_UPDATE_ZVP = 7,
  };

  // A launcher job of the project, run on a thread of jobPool; the pool owns it.
  class AsyncAction : public ZvBetterThread
  {
  public:
    AsyncAction(const zv::string &name, DownloaderProject *owner) : ZvBetterThread(name), project(owner) {}

    DownloaderProject *project;
  };

  // A manifest zip section registered for mounting, kept under its section name.
  struct ZvpSectionZip
  {
    zv::string mountName;
    // A script closure, or a string naming an event of the "ui" bus.
    SqMainHolder callback;
    bool checkSign = false;
  };

  // shutdownLimitMs: how long shutdown waits for the downloader's project to become idle.
  static constexpr unsigned SHUTDOWN_LIMIT_MS = 60000;

  DownloaderProject(const std::string &name, const ZvPath &folder, bool seed_after_download,
    unsigned shutdown_limit_ms = SHUTDOWN_LIMIT_MS);
  ~DownloaderProject();
  DownloaderProject(const DownloaderProject &) = delete;
  DownloaderProject &operator=(const DownloaderProject &) = delete;

  // Operations that start a downloader action. A callback that is not a script closure counts as none.
  void checkFast(const Sqbind::Object &progress_cb, const Sqbind::Object &check_result_cb,
    const Sqbind::Object &broken_files_cb);
  // The answer goes to the call exactly once: (true, true) clean, (true, false) broken files, (false, false) error.
  void checkFastScriptCb(IScriptCall *call);
  void download(const Sqbind::Object &progress_cb, const Sqbind::Object &done_cb, const Sqbind::Object &error_cb,
    const Sqbind::Object &state_cb, const Sqbind::Object &status_cb, const Sqbind::Object &pack_cb);
  void update(const Sqbind::Object &progress_cb, const Sqbind::Object &done_cb, const Sqbind::Object &error_cb,
    const Sqbind::Object &state_cb, const Sqbind::Object &status_cb, const Sqbind::Object &pack_cb);
  void uninstall(const Sqbind::Object &progress_cb, const Sqbind::Object &done_cb, const Sqbind::Object &error_cb);
  void seed(const Sqbind::Object &status_cb);
  // A closure without parameters becomes the done callback, one with parameters the check-result callback
  // (called with true); any other value leaves both as they were.
  void purify(const Sqbind::Object &cb, const std::vector<const char *> &masks,
    const std::vector<const char *> &ignore_masks);
  // Fetches the current manifest and runs the resource patch on a launcher job.
  void updateZvp(const ZvPath &zvp_path, const std::string &project, const std::string &tag,
    const Sqbind::Object &progress_cb, const Sqbind::Object &done_cb, const Sqbind::Object &error_cb,
    const Sqbind::Object &state_cb);

  // Pass-through operations.
  void enablePack(const char *pack);
  void enablePacks(const ZvPath &packs_folder);
  void setPackPriority(const char *pack, unsigned priority);
  int64_t getPackFilesSize(const char *pack);
  int64_t getPacksFilesSize(const std::set<std::string> &packs);
  void forceWin32();
  void ignoreRunningExe(const char *exe);
  void ignoreFileTimeInFastCheck();
  void forceFileTimeInFastCheck();
  void resetFastCheckResult();
  void useSamePacks(DownloaderProject &other);
  void addCleanupMask(const char *mask);
  void addCleanupIgnoreMask(const char *mask);
  // The manifest view, or null without a manifest; the caller frees it.
  IZovix2Zvp *getZvpFiles();
  bool zvpExist() const;
  // Delivers one queued downloader message; true while messages remain.
  bool act();
  void stop();
  // SHA-1 of the folder's text: 40 hexadecimal digits.
  zv::string getRegistryKey() const;

  void resetCallbacks();
  void stopAsyncAction();
  void setProgress(float p);
  void callStateCb(int state);
  void startDeploy();
  void endDeploy();
  // Stops the project at exit: a busy one is waited for up to the shutdown limit, then the user is asked
  // whether to restart the launcher.
  void shutdown();
  // Writes <folder>/content/<name>.blk from the manifest view; failures are only logged.
  void saveFilesStatusBlk();

  // Manifest zip sections.
  void addZvpSectionHolder(const char *section, const char *mount_name, const Sqbind::Object &callback,
    bool check_sign);
  bool tryHandleZipSections();
  void handleZipSections();

  const std::string &getName() const { return name; }
  const ZvPath &getFolder() const { return folder; }
  IZovix2DownloaderProject *getZvdProject() const { return zvdProject; }

  // IZovix2DownloaderProjectCB
  void onProjectState(int state, int prev) override;
  void onProgress(float percent) override;
  void onNetworkStatus(const Zovix2DownloaderNetStatus *status) override;
  void onPackComplete(const char *pack) override;
  void onActionTerminated() override;
  void onBrokenFiles(IZovix2Strings *files) override;
  void onFilesCheckDone() override;
  void onDownloadDone() override;
  void onUninstallDone() override;
  void onPurifyDone() override;
  void onError(int code) override;
  void onTorrentPause(bool paused) override;
  void onFilesToDownload(IZovix2Strings *files) override;
  void onOldZvpUpdateFiles(IZovix2Strings *files) override;
  IZovix2String *onFileUnpack(const char *target, const char *entry_name, UnpackType type) override;
  bool usePoll() const override { return true; }

  // The project's state, open to its launcher jobs.
  bool seedAfterDownload;
  SqMainHolder doneCb;
  SqMainHolder checkResultCb;
  SqMainHolder errorCb;
  SqMainHolder progressCb;
  SqMainHolder stateCb;
  SqMainHolder brokenFilesCb;
  SqMainHolder packCb;
  SqMainHolder statusCb;
  IScriptCall *nativeCheck = nullptr;
  // Guards zipSections: scripts register on the main thread while the manifest job may read it.
  ZvCriticalSection zipSectionsLock;
  std::map<std::string, ZvpSectionZip *> zipSections;
  std::atomic<int32_t> lastPercent{-1};
  int32_t currentAction = ACTION_NONE;
  IZovix2DownloaderProject *zvdProject = nullptr;
  AsyncAction *asyncAction = nullptr;
  ZvBetterThreadPool jobPool{0};
  std::string name;
  ZvPath folder;
  ZvPath cacheFolder;
  ZvEvent idleEvent;
  DownloadStats downloadStats;
  bool cleanInstall = false;
  ZvEvent oldFilesEvent;
  ZvPathSet oldUpdateFiles;
  unsigned shutdownLimitMs;

private:
  // Steps 1, 3 and 4 of every operation start; with status the files-status file is written first.
  void beginAction(bool save_status);
  void holdFileCallbacks(const Sqbind::Object &progress_cb, const Sqbind::Object &done_cb,
    const Sqbind::Object &error_cb, const Sqbind::Object &state_cb, const Sqbind::Object &status_cb,
    const Sqbind::Object &pack_cb);
  void askAfterShutdownTimeout();
};

// The names of a downloader list for a message box: at most five, one a line, then moreFmt filled with the
// number of names left out when more than five were given.
std::string get_mb_file_names_utf8(IZovix2Strings *list, const char *more_fmt);
// The key's text in the current language; the key itself when the table has no entry for it.
const char *loc_text_or_key(const char *key);
// A script value as a callback: a closure is held, anything else leaves the holder empty.
void hold_callback(SqMainHolder &holder, const Sqbind::Object &cb);
