/*
 * Starts, stops and configures the downloader's work on one game folder. Each operation first goes
 * through beginAction, which ends the launcher's own job and shuts down the downloader's project,
 * then stores its callbacks and currentAction, and starts the downloader last. The callbacks read
 * that state to decide whom to answer, so it has to be in place before the start. act polls the
 * downloader for its messages, and the small setters pass straight through to the registered
 * project.
 */
#include "downloaderProject.h"
#include "filesStatusBlk.h"
#include <launcherGlobals.h>
#include <debug/tmv_log.h>
#include <zovix2/zv_str.h>

namespace
{
constexpr const char *CACHE_SUFFIX = "_zvpcache";
} // namespace

void hold_callback(SqMainHolder &holder, const Sqbind::Object &cb)
{
  // A script may pass null (a missing member of a callback table) or any other value: it counts as no callback.
  if (cb.GetType() == OT_CLOSURE)
    holder.reset(cb);
  else
    holder.reset();
}

DownloaderProject::DownloaderProject(const std::string &project_name, const ZvPath &game_folder,
  bool seed_after_download, unsigned shutdown_limit_ms) :
  seedAfterDownload(seed_after_download),
  name(project_name),
  folder(game_folder),
  shutdownLimitMs(shutdown_limit_ms)
{
  // Registration hands out this object as the callback receiver, so zvload must exist before a
  // project is made.
  zvdProject = zvload->registerProject(name.c_str(), folder.c_str(), this);
  logdbg("Created downloader project for %s at %s", name.c_str(), folder.c_str());
  const std::string cacheName = name + CACHE_SUFFIX;
  cacheFolder = ZvPath::combine(folder, cacheName);
  // The downloader is given just the folder's name while cacheFolder keeps the full path: a
  // project "game" gets "game_zvpcache" inside its game folder.
  zvdProject->setCacheFolder(cacheName.c_str());
  zvdProject->ignoreRunningProcess("orvik_downloader.exe");
}

DownloaderProject::~DownloaderProject()
{
  // The jobs go first, because they point back at this project and may read zipSections.
  jobPool.clear();
  // Records left by a project that was never shut down go with it.
  for (auto &[section, record] : zipSections)
    delete record;
  zipSections.clear();
}

// Signals the job to stop and blocks until the wait ends, so a job has to watch its stopEvent. The
// pointer is then only dropped, as the pool owns the object.
void DownloaderProject::stopAsyncAction()
{
  if (!asyncAction)
    return;
  asyncAction->stopEvent.set();
  asyncAction->wait(0xFFFFFFFFu);
  asyncAction = nullptr;
}

// The job is stopped first because it also writes lastPercent, which is reset further down. The
// status file, when asked for, is written before the downloader's project is shut down.
void DownloaderProject::beginAction(bool save_status)
{
  stopAsyncAction();
  if (save_status)
    saveFilesStatusBlk();
  // No real percentage equals -1, so even a first report of 0 reaches the script.
  lastPercent = -1;
  zvdProject->shutdown();
}

void DownloaderProject::checkFast(const Sqbind::Object &progress_cb, const Sqbind::Object &check_result_cb,
  const Sqbind::Object &broken_files_cb)
{
  beginAction(false);
  hold_callback(progressCb, progress_cb);
  hold_callback(checkResultCb, check_result_cb);
  hold_callback(brokenFilesCb, broken_files_cb);
  currentAction = ACTION_CHECK_FAST;
  zvdProject->checkFilesFast();
}

void DownloaderProject::checkFastScriptCb(IScriptCall *call)
{
  beginAction(false);
  // The caller keeps ownership, and the call must stay alive until a result or error callback has
  // answered it and cleared this pointer.
  nativeCheck = call;
  currentAction = ACTION_CHECK_FAST;
  zvdProject->checkFilesFast();
}

void DownloaderProject::holdFileCallbacks(const Sqbind::Object &progress_cb, const Sqbind::Object &done_cb,
  const Sqbind::Object &error_cb, const Sqbind::Object &state_cb, const Sqbind::Object &status_cb,
  const Sqbind::Object &pack_cb)
{
  hold_callback(progressCb, progress_cb);
  hold_callback(doneCb, done_cb);
  hold_callback(errorCb, error_cb);
  hold_callback(stateCb, state_cb);
  hold_callback(statusCb, status_cb);
  hold_callback(packCb, pack_cb);
}

void DownloaderProject::download(const Sqbind::Object &progress_cb, const Sqbind::Object &done_cb,
  const Sqbind::Object &error_cb, const Sqbind::Object &state_cb, const Sqbind::Object &status_cb,
  const Sqbind::Object &pack_cb)
{
  beginAction(false);
  holdFileCallbacks(progress_cb, done_cb, error_cb, state_cb, status_cb, pack_cb);
  currentAction = ACTION_DOWNLOAD;
  zvdProject->download();
}

void DownloaderProject::update(const Sqbind::Object &progress_cb, const Sqbind::Object &done_cb,
  const Sqbind::Object &error_cb, const Sqbind::Object &state_cb, const Sqbind::Object &status_cb,
  const Sqbind::Object &pack_cb)
{
  // True writes the files-status file from the manifest view as it is before the update starts.
  beginAction(true);
  holdFileCallbacks(progress_cb, done_cb, error_cb, state_cb, status_cb, pack_cb);
  currentAction = ACTION_UPDATE;
  zvdProject->update();
}

void DownloaderProject::uninstall(const Sqbind::Object &progress_cb, const Sqbind::Object &done_cb,
  const Sqbind::Object &error_cb)
{
  beginAction(false);
  hold_callback(progressCb, progress_cb);
  hold_callback(doneCb, done_cb);
  hold_callback(errorCb, error_cb);
  currentAction = ACTION_UNINSTALL;
  zvdProject->uninstall();
}

void DownloaderProject::seed(const Sqbind::Object &status_cb)
{
  beginAction(false);
  // Clears the callbacks of earlier operations, so it has to come before the new status callback
  // is stored.
  resetCallbacks();
  hold_callback(statusCb, status_cb);
  currentAction = ACTION_SEED;
  zvdProject->seed();
}

void DownloaderProject::purify(const Sqbind::Object &cb, const std::vector<const char *> &masks,
  const std::vector<const char *> &ignore_masks)
{
  beginAction(false);
  if (cb.GetType() == OT_CLOSURE)
  {
    SQInteger params = 0, freeVars = 0;
    // sq_getclosureinfo reads the closure from the top of the VM stack; the pop afterwards
    // restores the stack's depth.
    sq_pushobj(cb.GetVM(), cb.GetObject());
    sq_getclosureinfo(cb.GetVM(), -1, &params, &freeVars);
    sq_pop(cb.GetVM(), 1);
    // The count includes the implicit `this`.
    if (params <= 1)
    {
      doneCb.reset(cb);
      checkResultCb.reset();
    }
    else
    {
      checkResultCb.reset(cb);
      doneCb.reset();
    }
  }
  currentAction = ACTION_PURIFY;
  // The casts only fit the interface's parameter type. An empty mask list is passed with a count
  // of 0.
  zvdProject->purifyEx(const_cast<const char **>(masks.data()), unsigned(masks.size()),
    const_cast<const char **>(ignore_masks.data()), unsigned(ignore_masks.size()));
}

void DownloaderProject::enablePack(const char *pack) { zvdProject->enablePack(pack); }
void DownloaderProject::enablePacks(const ZvPath &packs_folder) { zvdProject->setPacksFolder(packs_folder.c_str()); }
void DownloaderProject::setPackPriority(const char *pack, unsigned priority) { zvdProject->setPackPriority(pack, priority); }
int64_t DownloaderProject::getPackFilesSize(const char *pack) { return zvdProject->getPackFilesSize(pack); }

int64_t DownloaderProject::getPacksFilesSize(const std::set<std::string> &packs)
{
  // The names borrow the set's strings, which stay valid through the call below.
  std::vector<const char *> names;
  names.reserve(packs.size());
  for (const std::string &p : packs)
    names.push_back(p.c_str());
  return zvdProject->getPacksFilesSize(names.data(), unsigned(names.size()));
}

void DownloaderProject::forceWin32() { zvdProject->forceWin32Platform(); }
void DownloaderProject::ignoreRunningExe(const char *exe) { zvdProject->ignoreRunningProcess(exe); }
void DownloaderProject::ignoreFileTimeInFastCheck() { zvdProject->setFileTimeInFastCheck(IZovix2DownloaderProject::FILE_TIME_IGNORE); }
void DownloaderProject::forceFileTimeInFastCheck() { zvdProject->setFileTimeInFastCheck(IZovix2DownloaderProject::FILE_TIME_FORCE); }
void DownloaderProject::resetFastCheckResult() { zvdProject->resetFastCheckResult(); }
void DownloaderProject::useSamePacks(DownloaderProject &other) { zvdProject->useSamePacks(other.zvdProject); }
void DownloaderProject::addCleanupMask(const char *mask) { zvdProject->addCleanupMask(mask); }
void DownloaderProject::addCleanupIgnoreMask(const char *mask) { zvdProject->addCleanupIgnoreMask(mask); }
IZovix2Zvp *DownloaderProject::getZvpFiles() { return zvdProject->getZvp(); }

// A null or empty path from the downloader counts as no manifest, and so does a path whose file is
// not on disk.
bool DownloaderProject::zvpExist() const
{
  const char *path = zvdProject->getZvpPath();
  return path && *path && ZvFs::fileExists(ZvPath(path));
}

bool DownloaderProject::act() { return zvdProject->poll(); }

void DownloaderProject::stop()
{
  // The launcher's own job ends first, so it is no longer running when the downloader is told to
  // stop.
  stopAsyncAction();
  zvdProject->stop();
}

// The key follows the exact text held in folder, so a different spelling of the same place gives a
// different key.
zv::string DownloaderProject::getRegistryKey() const
{
  return ZvStr::sha1String(folder.c_str(), folder.length());
}

void DownloaderProject::resetCallbacks()
{
  progressCb.reset();
  doneCb.reset();
  checkResultCb.reset();
  errorCb.reset();
  brokenFilesCb.reset();
  stateCb.reset();
  statusCb.reset();
  packCb.reset();
  nativeCheck = nullptr;
}

// Stores the percentage cut to a whole number, 42.9 as 42, without calling the script.
void DownloaderProject::setProgress(float p) { lastPercent = int32_t(p); }

void DownloaderProject::callStateCb(int state)
{
  // Allocated on the heap because the queued call runs after this function has returned.
  if (stateCb.get())
    (new ScriptCbCalleeInt(stateCb.get(), state, false))->queue();
}

void DownloaderProject::saveFilesStatusBlk() { save_files_status_blk(zvdProject->getZvp(), folder, name.c_str()); }
