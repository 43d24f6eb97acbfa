// The download project: construction, control, options and the state and error of its actions.
#include "zvd_project.h"
#include "zvd_download.h"
#include "zvd_ltDisk.h"
#include "zvd_purify.h"
#include "zvd_seed.h"
#include "zvd_uninstall.h"
#include <mutex>
#include "zvd_fileUtils.h"
#include "zvd_loader.h"
#include <debug/tmv_fatal.h>
#include <zovix2/zv_debug.h>

zv::set<zv::string> additional_unpack_platforms;
bool treat_win64_as_win32 = false;

ZvdProject::ZvdProject(ZvdLoader &loader, const zv::string &name, const ZvPath &folder,
  IZovix2DownloaderProjectCB *callback) :
  callback(callback), loader(loader), name(name), gameFolder(folder), obsoleteCleaner("Clear .obsolete", folder)
{
  zvpPath = ZvPath(gameFolder, ZvPath(name));
  zvpPath.setExt(".zvp");
  storage = new LtDisk(zvp, gameFolder, cacheFolder, sparse, fat32);
  // What a kill left of the side files' replacements goes, unless another downloader holds the folder (its
  // replacements are under way).
  if (ZvFs::dirExists(gameFolder) && folderLock.acquire(gameFolder))
  {
    zvd_remove_stale_temp_files(zvpPath);
    folderLock.release();
  }
  // Comes after storage is created and the leftovers are swept, so no action of this project can
  // run before either.
  manager = new ActionManager(*this, name);
  manager->start();
  obsoleteCleaner.start();
  reportFirstState();
}

bool ZvdProject::takeFolder(bool make)
{
  if (folderLock.acquire(gameFolder, make))
    return true;
  // Reported for every refused action, the same error again included: the host waits for an end.
  clearError();
  // Set after clearError, which empties it, and before onError, so that the folder is known when
  // the error is reported.
  errorDesc = gameFolder.str();
  onError(ZV2_ERROR_FILE_LOCKED);
  return false;
}

// Calls the callback directly, because onState without force would drop a report of 0 when the
// state is 0 already.
void ZvdProject::reportFirstState()
{
  const int prev = state;
  state = 0;
  callback->onProjectState(0, prev);
}

ZvdProject::~ZvdProject()
{
  // Actions hold a reference to this project, so they are stopped and their manager deleted before
  // the cache and the storage are dealt with.
  manager->stopAll();
  clearError();
  delete manager;
  manager = nullptr;
  ZvPathSet expected;
  // The cache is left alone while another downloader holds the folder: its files may be in use. A game folder
  // that is not there is not made for it.
  if (!cacheFolder.empty() && expectedCachePaths(expected) && ZvFs::dirExists(gameFolder) &&
      folderLock.acquire(gameFolder))
  {
    cleanupZvpCache(expected);
    folderLock.release();
  }
  delete storage;
  storage = nullptr;
}

bool ZvdProject::expectedCachePaths(ZvPathSet &out) const
{
  std::lock_guard<const ZvCriticalSection> g(lock);
  // An empty manifest must not count as an empty list of expected files: the cleanup would then
  // move the whole cache away.
  if (zvp.files.empty())
    return false;
  for (const ZvdZvp::File &f : zvp.files)
    out.insert(ZvPath(cacheFolder, f.path));
  return true;
}

// The cleaning uses the folder and stopEvent members, so destruction asks it to stop and then
// waits until it is done with them.
ZvdProject::ClearObsolete::~ClearObsolete()
{
  stopEvent.set();
  doneEvent.wait(-1);
}

void ZvdProject::ClearObsolete::action() { zvd_clear_obsolete(folder, &stopEvent); }

bool ZvdProject::getNetStatus(Zovix2DownloaderNetStatus *out) const
{
  if (!out)
    return false;
  // The running download refreshes the copy every second; a host thread never waits for the torrent.
  manager->lockSlots();
  // The slots stay locked until the copy is made, so the answer and the data belong together.
  // Without a running download the caller's structure is left as it was.
  const bool running = manager->cast(ZVD_TYPE_DOWNLOAD) != nullptr;
  if (running)
  {
    std::lock_guard<std::mutex> g(netStatusMutex);
    *out = netStatus;
  }
  manager->unlockSlots();
  return running;
}

void ZvdProject::setNetStatus(const Zovix2DownloaderNetStatus &status)
{
  std::lock_guard<std::mutex> g(netStatusMutex);
  netStatus = status;
}

// The list is built while the slots are locked, so the download cannot leave its slot meanwhile.
// The result is null when no download runs.
IZovix2DownloaderPeers *ZvdProject::getPeersInfo() const
{
  manager->lockSlots();
  auto *download = static_cast<Download *>(manager->cast(ZVD_TYPE_DOWNLOAD));
  IZovix2DownloaderPeers *peers = download ? download->getPeersInfo() : nullptr;
  manager->unlockSlots();
  return peers;
}

// Unlike stopAllActions, this also forgets the last error, so that the same code will be reported
// anew if it comes up again.
void ZvdProject::stop()
{
  manager->stopAll();
  clearError();
}

void ZvdProject::stopAllActions() { manager->stopAll(); }

bool ZvdProject::stopCurrentAction() { return manager->stopOnlyCurrent(); }

bool ZvdProject::pause()
{
  // Only the downloading state can be paused, while resume has no such test and answers true each
  // time.
  if (state != ZV2_STATE_DOWNLOADING)
    return false;
  manager->pause();
  return true;
}

bool ZvdProject::resume()
{
  manager->resume();
  return true;
}

bool ZvdProject::isPaused() const { return manager->isPaused(); }

void ZvdProject::confirmDownload() { manager->confirmDownload(); }

void ZvdProject::connectPeers(const ZvdEndpoints &peers) { manager->connectPeers(peers); }

void ZvdProject::shutdownActions()
{
  manager->stopEvent.set();
  manager->wait(0xFFFFFFFFu);
}

void ZvdProject::addAction(Action *action) { manager->add(action); }

void ZvdProject::download() { addAction(new Download(*this, needsConfirmation)); }
void ZvdProject::update() { addAction(new Update(*this, loader.getInstallDb(), needsConfirmation)); }
void ZvdProject::seed() { addAction(new Seed(*this, loader.getInstallDb(), needsConfirmation)); }
void ZvdProject::uninstall() { addAction(new Uninstall(*this, loader.getInstallDb())); }

void ZvdProject::purify(const char **keepPaths, unsigned count)
{
  // A null array and null entries are passed over, so the action may be queued with an empty keep
  // set.
  ZvPathSet keep;
  for (unsigned i = 0; keepPaths && i < count; i++)
    if (keepPaths[i])
      keep.insert(ZvPath(keepPaths[i]));
  addAction(new Purify(*this, keep));
}

void ZvdProject::purifyEx(const char **purify_masks, unsigned pm_cnt, const char **ignoreMasks, unsigned ignoreCount)
{
  // Without masks the action refuses itself (logged, reported as terminated) rather than purify everything.
  zv::set<zv::string> masks, ignore;
  for (unsigned i = 0; purify_masks && i < pm_cnt; i++)
    if (purify_masks[i])
      masks.insert(purify_masks[i]);
  for (unsigned i = 0; ignoreMasks && i < ignoreCount; i++)
    if (ignoreMasks[i])
      ignore.insert(ignoreMasks[i]);
  addAction(new Purify(*this, masks, ignore));
}

bool ZvdProject::downloadFiles(const char *const *paths, unsigned count)
{
  if (!paths || count == 0)
    return false;
  // Paths add up in the set from call to call, and they are stored before the state is looked at,
  // even if no action is queued below.
  for (unsigned i = 0; i < count; i++)
    if (paths[i] && *paths[i])
      additionalFiles.insert(ZvPath(paths[i]));
  if (additionalFiles.empty())
    return false;
  // Outside state 0 no second action is queued; the answer then tells whether a download is
  // present.
  if (state != 0)
    return manager->cast(ZVD_TYPE_DOWNLOAD) != nullptr;
  addAction(new PartialDownload(*this, loader.getInstallDb(), needsConfirmation));
  return true;
}

void ZvdProject::setCacheFolder(const char *folder)
{
  if (folder && *folder)
  {
    // A relative folder is taken from the game folder. An empty cacheFolder means caching is off,
    // which is what the destructor tests before it cleans.
    cacheFolder = ZvPath::makeFullPath(gameFolder, ZvPath(folder));
    ZvDebug::out("Using .zvp contents cache in %s", cacheFolder.c_str());
  }
  else
  {
    cacheFolder = ZvPath();
    ZvDebug::out(".zvp contents caching off");
  }
}

void ZvdProject::downloadOnlyPackFiles()
{
  onlyPackFiles = true;
  skippedFilesLogged = false;
}

void ZvdProject::setFileTimeInFastCheck(FastCheckFileTime mode)
{
  static const char *const names[] = {"check", "ignore", "force"};
  fileTimeMode = mode;
  // The mode indexes the names, so their order must follow the values 0 to 2. Another value is
  // stored all the same but logged without a name.
  ZvDebug::out("File time check mode set to %s", mode >= 0 && mode <= 2 ? names[mode] : "");
}

// The set is global, so a platform added through one project is seen by every project in the
// process.
void ZvdProject::addUnpackPlatform(const char *platform)
{
  if (platform && *platform)
    additional_unpack_platforms.insert(platform);
}

void ZvdProject::setOldZvpPath(const char *path)
{
  // Only null keeps the old value; an empty path is accepted, unlike in the setters around this
  // one.
  if (path)
    oldZvpPath = ZvPath(path);
}

void ZvdProject::ignoreRunningProcess(const char *path)
{
  if (path && *path)
    ignoredPrograms.insert(ZvPath::makeFullPath(gameFolder, ZvPath(path)));
}

void ZvdProject::addCleanupMask(const char *mask)
{
  if (mask && *mask)
    cleanupMasks.insert(mask);
}

void ZvdProject::addCleanupIgnoreMask(const char *mask)
{
  if (mask && *mask)
    cleanupIgnoreMasks.insert(mask);
}

void ZvdProject::onState(int newState, bool force)
{
  if (!force && newState == state)
    return;
  const int prev = state;
  // Stored before the report, so that a handler which asks for the state gets the new one.
  state = newState;
  onStateChanged(newState, prev);
}

void ZvdProject::onError(int code)
{
  // A repeated code is reported once, until clearError or a different code comes between.
  if (code == error)
    return;
  error = code;
  onNewError(code);
}

void ZvdProject::clearError()
{
  error = -1;
  errorDesc.clear();
}

void ZvdProject::onMainActionDone()
{
  if (state != 0)
  {
    const int prev = state;
    state = 0;
    onStateChanged(0, prev);
  }
  // Cleared last, so that the error can still be read while the return to state 0 is being
  // reported.
  clearError();
}

IZovix2String *ZvdProject::onFileUnpack(const ZvPath &target, const ZvPath &entryName,
  IZovix2DownloaderProjectCB::UnpackType type)
{
  return callback->onFileUnpack(target.c_str(), entryName.c_str(), type);
}

// Moves unexpected files out of the cache, and removes its folders only when nothing was kept and
// every move succeeded. One expected file is enough to leave the whole directory tree standing.
void ZvdProject::cleanupZvpCache(const ZvPathSet &expected)
{
  bool allMoved = true;
  for (const ZvPath &f : ZvFs::findFilesNoFollow(cacheFolder, "*", true))
  {
    if (expected.count(f))
      allMoved = false;
    else if (!zvd_move_to_obsolete(f, gameFolder))
      allMoved = false;
  }
  if (!allMoved)
    return;
  const ZvPathSet dirs = ZvFs::findDirsNoFollow(cacheFolder, "*", true);
  bool removed = true;
  // Walking the ordered set backwards takes a/b before a, since a folder must be empty to go. The
  // removal stands left of the && so that one failure does not keep the others from being tried.
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
    removed = ZvFs::removeDir(*it) && removed;
  if (removed)
    ZvFs::removeDir(cacheFolder);
}
