// One game installation: a project name, a game folder and its manifest, with the action thread that does
// the project's file work and the forwarders that turn the actions' events into the host's callbacks.
#pragma once
#include <atomic>
#include "zvd_bitset.h"
#include "zvd_diskEvents.h"
#include "zvd_downloader.h"
#include "zvd_folderLock.h"
#include "zvd_rtti.h"
#include "zvd_strings.h"
#include "zvd_zipHandle.h"
#include "zvd_zvp.h"
#include <zovix2/zv_critSec.h>
#include <zovix2/zv_event.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_path.h>
#include <zovix2/zv_str.h>
#include <zovix2/zv_thread.h>
#include <zovix2/zv_types.h>
#include <libtorrent/socket.hpp>
#include <mutex>

class LtDisk;
class ZvdLoader;

using ZvdEndpoints = zv::set<libtorrent::tcp::endpoint>;

// Process-wide settings that projects write and the manifest parser reads.
extern zv::set<zv::string> additional_unpack_platforms;
extern bool treat_win64_as_win32;

class ZvdProject : public IZovix2DownloaderProject
{
public:
  class Action;
  class Download;
  class ActionManager;
  class CheckFast;
  class ZvpCompare;
  class Purify;
  class Update;
  class Seed;
  class PartialDownload;
  class Uninstall;

  ZvdProject(ZvdLoader &loader, const zv::string &name, const ZvPath &folder, IZovix2DownloaderProjectCB *callback);

  // IZovix2DownloaderProject
  int getState() const override { return state; }
  bool getNetStatus(Zovix2DownloaderNetStatus *out) const override;
  IZovix2DownloaderPeers *getPeersInfo() const override;
  IZovix2Zvp *getZvp() override;
  const char *getZvpPath() const override { return zvpPath.c_str(); }
  bool poll() override { return false; }
  void stop() override;
  void shutdown() override { stopAllActions(); }
  bool pause() override;
  bool resume() override;
  bool isPaused() const override;
  void checkFilesFast() override;
  void download() override;
  bool downloadFiles(const char *const *paths, unsigned count) override;
  void update() override;
  void seed() override;
  void uninstall() override;
  void purify(const char **keepPaths, unsigned count) override;
  void purifyEx(const char **purify_masks, unsigned pm_cnt, const char **ignoreMasks, unsigned ignoreCount) override;
  void confirmDownload() override;
  void setCacheFolder(const char *folder) override;
  void setPacksFolder(const char *packs_folder) override;
  void enablePack(const char *pack) override;
  void enableTag(const char *tag) override;
  void enableAllPacks() override { enableAllPacksOn = true; }
  void setPackPriority(const char *pack, unsigned priority) override;
  int64_t getPackFilesSize(const char *pack) override;
  int64_t getPacksFilesSize(const char **packs, unsigned count) override;
  void downloadOnlyChangedFiles() override { onlyChangedFiles = true; }
  void downloadOnlyPackFiles() override;
  void setFileTimeInFastCheck(FastCheckFileTime mode) override;
  void forceWin32Platform() override { treat_win64_as_win32 = true; }
  void disableSparseMode() override { sparse = false; }
  void addUnpackPlatform(const char *platform) override;
  void resetFastCheckResult() override
  {
    fastCheckResult.clear();
    fastCheckExamined.clear();
  }
  void needDownloadConfirmation() override { needsConfirmation = true; }
  void setOldZvpPath(const char *path) override;
  void ignoreRunningProcess(const char *path) override;
  void useSamePacks(IZovix2DownloaderProject *other) override;
  void addCleanupMask(const char *mask) override;
  void addCleanupIgnoreMask(const char *mask) override;
  const char *getErrorDesc() override { return errorDesc.c_str(); }
  void getFilesToResPatch() override;
  bool stopCurrentAction() override;

  virtual ~ZvdProject();
  // Events of the actions, reported to the host.
  virtual void onStateChanged(int state, int prev);
  virtual void onProgress(float percent);
  virtual void onNewError(int code);
  virtual void onNetStatus(const Zovix2DownloaderNetStatus *status);
  virtual void onTerminated();
  virtual void onCheckDone(ZvdStrings *broken);
  virtual void onDownloadDone();
  virtual void onUninstallDone();
  virtual void onPurifyDone();
  virtual void onFilesToDownload(ZvdStrings *files, int64_t missingBytes, int64_t selectedBytes);
  virtual void onPackComplete(const zv::string &pack);
  virtual void onFileComplete(const ZvPath &path);
  virtual void onTorrentPause(bool paused);
  virtual void onOldZvpUpdateFiles(ZvdStrings *files);
  virtual void stopAllActions();

  // Takes ownership: the action waits for its turn on the action thread.
  void addAction(Action *action);
  void onState(int newState, bool force);
  void onError(int code);
  void clearError();
  void onMainActionDone();
  IZovix2String *onFileUnpack(const ZvPath &target, const ZvPath &entryName, IZovix2DownloaderProjectCB::UnpackType type);
  void connectPeers(const ZvdEndpoints &peers);
  // Ends the action thread and waits for it.
  void shutdownActions();
  // The game folder's lock, held by the action thread while an action runs, the folder made when missing if
  // make is set; false (logged, the project's error ZV2_ERROR_FILE_LOCKED) when another process or project
  // holds it.
  bool takeFolder(bool make);
  void releaseFolder() { folderLock.release(); }
  // The running download keeps the host's copy of its network status here.
  void setNetStatus(const Zovix2DownloaderNetStatus &status);

  // Moves every cached file that is not among the expected paths (cache folder joined with manifest paths)
  // into the game folder's ".obsolete", then removes the cache's emptied folders when all went.
  void cleanupZvpCache(const ZvPathSet &expected);
  // The cache paths of the loaded manifest's files; false while no manifest is loaded, so that a project
  // that never read its manifest leaves its cache alone.
  bool expectedCachePaths(ZvPathSet &out) const;

  ZvdLoader &getLoader() { return loader; }
  const zv::string &getName() const { return name; }
  const ZvPath &getGameFolder() const { return gameFolder; }
  const ZvPath &getCacheFolder() const { return cacheFolder; }
  const ZvPath &getOldZvpPath() const { return oldZvpPath; }
  zv::string &errorDescription() { return errorDesc; }
  void clearErrorDescription() { errorDesc.clear(); }
  int getError() const { return error; }
  int getFileTimeMode() const { return fileTimeMode; }
  bool isSparse() const { return sparse; }
  bool isFat32() const { return fat32; }
  bool needsDownloadConfirmation() const { return needsConfirmation; }
  bool onlyChangedFilesOn() const { return onlyChangedFiles; }
  bool onlyPackFilesOn() const { return onlyPackFiles; }
  bool allPacksOn() const { return enableAllPacksOn; }
  const ZvPathSet &getAdditionalFiles() const { return additionalFiles; }
  const ZvPathSet &getIgnoredPrograms() const { return ignoredPrograms; }
  const zv::set<zv::string> &getCleanupMasks() const { return cleanupMasks; }
  const zv::set<zv::string> &getCleanupIgnoreMasks() const { return cleanupIgnoreMasks; }
  const ZvPath &getPacksFolder() const { return packsFolder; }
  const ZvStrISet &getEnabledPacks() const { return enabledPacks; }
  const ZvStrISet &getEnabledTags() const { return enabledTags; }
  const ZvStrISet &getPartialPackTags() const { return partialPackTags; }
  const zv::map<zv::string, unsigned> &getPackPriorities() const { return packPriorities; }

  // The selection of files (packs and tags); each holds the project lock.
  void enablePartialPack(const zv::string &pack);
  void doEnableAllPacks();
  bool isFileEnabled(size_t index);
  bool skippedFilesLogged = false;
  ActionManager &getActionManager() { return *manager; }
  // The torrent storage that the download actions hand to the session, and its FileComplete queue.
  LtDisk &getStorage() { return *storage; }
  ZvdDiskEvents &getDiskEvents() { return diskEvents; }

  // How initZvp treats a model that is already loaded.
  enum ZvpReset
  {
    ZVP_KEEP = 0,    // keep it as it is
    ZVP_REFRESH = 1, // reload when the manifest file changed, otherwise clear every file's check status
    ZVP_RELOAD = 2,  // always reload
  };
  bool initZvp(ZvpReset mode);
  // The older manifest (setOldZvpPath, else the default beside the manifest) into the caller's model.
  bool loadOldZvp(ZvdZvp &out) const;
  // The project's model; hold the project lock while using it.
  // Only the action thread changes the model while an action runs, so it reads it without the lock; what it
  // changes, it changes under the lock.
  ZvdZvp &getModel() { return zvp; }
  void setFileStatus(size_t index, int32_t status);
  ZvCriticalSection &getLock() const { return lock; }

protected:
  // Called by the constructor and by the polled form: the first state report, always direct.
  void reportFirstState();

  IZovix2DownloaderProjectCB *callback;
  ZvdLoader &loader;
  zv::string name;
  mutable ZvCriticalSection lock;
  ZvPath gameFolder;
  ZvPath cacheFolder;
  bool fat32 = false;
  ZvPath zvpPath;
  ZvPath oldZvpPath;
  ZvdZvp zvp;
  int64_t loadedZvpSize = -1; // size and time of the manifest file when the model was loaded
  int64_t loadedZvpTime = 0;
  // Written by the action threads, read by the caller's thread.
  std::atomic<int> state{0};
  std::atomic<int> error{-1};
  zv::string errorDesc;
  ActionManager *manager = nullptr;
  ZvdBitset fastCheckResult;
  // The files the last fast check judged (of interest then, and reached before any stop): only these may be
  // taken as present from its result; a file it skipped is hashed by the full check.
  ZvdBitset fastCheckExamined;
  ZvPath packsFolder;
  ZvStrISet enabledPacks;
  ZvStrISet enabledTags;
  ZvStrISet partialPackTags;
  zv::map<zv::string, unsigned> packPriorities; // exact names
  // Sum of size and unpacked size of the files that carry one of the tags, and of the files outside every
  // pack when outside is set; under the project lock.
  int64_t packsSize(const ZvStrISet &tags, bool outside) const;
  bool enableAllPacksOn = false;
  bool onlyChangedFiles = false;
  bool onlyPackFiles = false;
  bool sparse = true;
  bool needsConfirmation = false;
  int fileTimeMode = 0;
  ZvPathSet ignoredPrograms;
  ZvPathSet additionalFiles;
  zv::set<zv::string> cleanupMasks;
  zv::set<zv::string> cleanupIgnoreMasks;
  LtDisk *storage = nullptr;
  ZvdFolderLock folderLock;
  ZvdDiskEvents diskEvents;
  mutable std::mutex netStatusMutex;
  Zovix2DownloaderNetStatus netStatus = {};

  class ClearObsolete : public ZvBetterThread
  {
  public:
    ClearObsolete(const zv::string &name, const ZvPath &folder) : ZvBetterThread(name), folder(folder) {}
    ~ClearObsolete() override;
    void action() override;

  private:
    ZvPath folder;
  };
  ClearObsolete obsoleteCleaner;
};

// Base of every project action: the owning project, a stop event that the manager sets, and a name.
class ZvdProject::Action : public ZvdRtti
{
public:
  Action(ZvdProject &project, const zv::string &name) : project(project), name(name) {}

  void *cast(ZvdTypeId) override { return nullptr; }
  virtual ~Action();
  // Loads the manifest and chooses the files of interest; false makes the manager drop the action unrun
  // with the project error ZV2_ERROR_ZVP.
  virtual bool init();
  virtual void action() = 0;
  virtual void connectPeers(const ZvdEndpoints &) {}
  virtual void pause() {}
  virtual void resume() {}
  virtual bool isPaused() { return false; }
  virtual void onPackPriorityChanged(const zv::string &, uint32_t) {}
  virtual void confirmDownload() {}
  // One file entry of an archive that processZip walks; false ends the walk as a failure.
  virtual bool onZipFile(const ZvZipFileHandle &entry, const ZvPath &target, const zip_stat_t &stat,
    IZovix2DownloaderProjectCB::UnpackType type);
  // Where an archive entry goes: target, or the host's answer to onFileUnpack.
  virtual ZvPath entryTarget(const ZvPath &zipPath, const ZvPath &target, const char *entryName,
    IZovix2DownloaderProjectCB::UnpackType type);
  virtual void onStop();
  // Whether a missing game folder is made (and held) for the action. False for one that only looks at or
  // changes what the folder already holds: a folder that is not there has nothing for it.
  virtual bool makesFolder() const { return true; }

  bool killExecutedFromTargetFolder() const { return true; }
  // Hands every file entry of the archive, with its target below the archive's folder, to onZipFile.
  bool processZip(const ZvPath &zipPath, IZovix2DownloaderProjectCB::UnpackType type);
  bool initFilesOfInterest();
  // Marks the enabled files that are new or whose hash changed since the older manifest.
  bool diffFromOldZvp(ZvdBitset &changed, ZvdZvp *older) const;
  const zv::string &getName() const { return name; }

  ZvdProject &project;
  ZvdBitset filesOfInterest;
  ZvEvent stopEvent;

protected:
  zv::string name;
};

// The project's action thread: one current and at most one pending action.
class ZvdProject::ActionManager : public ZvBetterThread, public ZvdRtti
{
public:
  ActionManager(ZvdProject &project, const zv::string &projectName);
  ~ActionManager() override;
  void action() override;
  void *cast(ZvdTypeId id) override;

  void add(Action *a);
  void cancelPendingAction();
  void stopAll();
  bool stopOnlyCurrent();
  void connectPeers(const ZvdEndpoints &peers);
  void pause();
  void resume();
  bool isPaused();
  void onPackPriorityChanged(const zv::string &pack, uint32_t priority);
  void confirmDownload();

  // Holding the lock keeps the current action alive (the loop takes an action out of its slot under it before
  // deleting it).
  void lockSlots() const { lock.lock(); }
  void unlockSlots() const { lock.unlock(); }

private:
  void switchActions();

  ZvdProject *project;
  ZvCriticalSection lock;
  ZvEvent wake;
  Action *current = nullptr;
  Action *pending = nullptr;
};
