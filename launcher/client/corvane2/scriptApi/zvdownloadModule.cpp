/*
 * Implements the functions of the "launcher.zvdownload" script module and binds them, with those
 * of neighbouring files, into one table. The functions for a single game check the folder and
 * name, get the project from proj_mgr and pass the call on; without a project they do nothing or
 * give a neutral answer such as false, 0 or "". Limits and peer settings go straight to the shared
 * zvload and name no game. The restart flag and patch counters are atomics because other code
 * writes them, while the text buffer and the timer are plain state of this file.
 */
#include "zvdownloadModule.h"
#include "zvpSignCheck.h"
#include "cdnSetup.h"
#include "gameVersionCheck.h"
#include "manifestUpdateJob.h"
#include "zvpmasterSettings.h"
#include "downloaderProjectMgr.h"
#include "filesStatusBlk.h"
#include "scriptCall.h"
#include "zvdownloadLists.h"
#include <launcherGlobals.h>
#include <debug/tmv_log.h>
#include <osApiWrappers/tmv_threads.h>
#include <sqbind/sqbind.h>
#include <sqmodules/sqmodules.h>
#include <zovix2/zv_fs.h>
#include <string.h>
#include <time.h>
#include <vector>

std::atomic<bool> needRestartLauncher{false};
std::atomic<int32_t> respatch_step{0};
std::atomic<int32_t> respatch_step_cnt{0};

namespace
{
// Backs the texts handed out by zvdownload_ret_text. It grows but never shrinks, and growing may
// move it, so a pointer from an earlier call must not be kept.
std::vector<char> ret_buf;
// Tells whether the timer has been started, so that no value of start_time has to mean "unset".
bool start_time_set = false;
time_t start_time = 0;

struct Constant
{
  const char *name;
  SQInteger value;
};
// The registration loop walks this table, so an entry added here reaches scripts with no other
// change in this file.
const Constant constants[] = {
  {"ZV2_STATE_UNKNOWN", ZV2_STATE_UNKNOWN},
  {"ZV2_STATE_CHECKING", ZV2_STATE_CHECKING},
  {"ZV2_STATE_PREPARING", ZV2_STATE_PREPARING},
  {"ZV2_STATE_COPYING", ZV2_STATE_COPYING},
  {"ZV2_STATE_DOWNLOADING", ZV2_STATE_DOWNLOADING},
  {"ZV2_STATE_DONE", ZV2_STATE_DONE},
  {"ZV2_STATE_SEEDING", ZV2_STATE_SEEDING},
  {"ZV2_STATE_DOWNLOADING_ZVP", ZV2_STATE_DOWNLOADING_ZVP},
  {"ZV2_STATE_PATCH_PREPARING", ZV2_STATE_PATCH_PREPARING},
  {"ZV2_STATE_PATCH_GAMERES", ZV2_STATE_PATCH_GAMERES},
  {"ZV2_STATE_PATCH_TEX", ZV2_STATE_PATCH_TEX},
  {"ZV2_STATE_PATCH_FINISHING", ZV2_STATE_PATCH_FINISHING},
  {"ZV2_ERROR_UNKNOWN", ZV2_ERROR_UNKNOWN},
  {"ZV2_ERROR_ACCESS_RIGHTS", ZV2_ERROR_ACCESS_RIGHTS},
  {"ZV2_ERROR_SPACE", ZV2_ERROR_SPACE},
  {"ZV2_ERROR_DISK", ZV2_ERROR_DISK},
  {"ZV2_ERROR_UNPACKING_ARCHIVE", ZV2_ERROR_UNPACKING_ARCHIVE},
  {"ZV2_ERROR_FILE_LOCKED", ZV2_ERROR_FILE_LOCKED},
  {"ZV2_ERROR_ZVP", ZV2_ERROR_ZVP},
  {"ZV2_ERROR_ZVP_ACCESS", ZV2_ERROR_ZVP_ACCESS},
  {"ZV2_ERROR_NO_ZVP_DOWNLOADED", ZV2_ERROR_NO_ZVP_DOWNLOADED},
};

void enable_content_pack(const char *folder, const char *name, const char *pack)
{
  // The pack is tested before the project is looked up, because the lookup would create a project
  // on first use.
  if (!pack || !*pack)
  {
    logdbg("Wrong function parameters");
    return;
  }
  if (DownloaderProject *p = zvdownload_project(folder, name))
    p->enablePack(pack);
}

void enable_content_packs(const char *folder, const char *name)
{
  if (DownloaderProject *p = zvdownload_project(folder, name))
  {
    // The packs always sit in "content" beside the running executable, whatever the game folder.
    ZvPath packs = ZvFs::getCurrentExePath().base();
    packs.append("content");
    p->enablePacks(packs);
  }
}

void set_pack_priority(const char *folder, const char *name, const char *pack, unsigned priority)
{
  if (!pack || !*pack)
  {
    logdbg("Wrong function parameters");
    return;
  }
  if (DownloaderProject *p = zvdownload_project(folder, name))
    p->setPackPriority(pack, priority);
}

int64_t get_pack_files_size(const char *folder, const char *name, const char *pack)
{
  // A wrong argument gives 0, the same answer as a pack whose files add up to nothing; the log
  // line tells them apart.
  if (!pack || !*pack)
  {
    logdbg("Wrong function parameters");
    return 0;
  }
  DownloaderProject *p = zvdownload_project(folder, name);
  return p ? p->getPackFilesSize(pack) : 0;
}

void check_files_fast_script(const char *folder, const char *name, const Sqbind::Object &progress,
  const Sqbind::Object &done, const Sqbind::Object &broken)
{
  logdbg("Fast files check");
  if (DownloaderProject *p = zvdownload_project(folder, name))
    p->checkFast(progress, done, broken);
}

void update_game_version(const char *folder, const char *name, const Sqbind::Object &cbs)
{
  logdbg("Update files");
  DownloaderProject *p = zvdownload_project(folder, name);
  if (!p)
    return;
  // A missing member, or a value that is no table, gives null: no callback of that role.
  auto member = [&cbs](const char *key) {
    return cbs.GetType() == OT_TABLE ? cbs.GetSlot(key) : Sqbind::Object(cbs.GetVM());
  };
  // The project takes the callbacks as progress, done, error, state, status, pack, the same order
  // as in download_files.
  p->update(member("progress"), member("done"), member("error"), member("state"), member("status"), member("pack"));
}

bool pause_download(const char *folder, const char *name)
{
  DownloaderProject *p = zvdownload_project(folder, name);
  // False comes either from a missing project or from the downloader's own pause(), and the script
  // cannot tell which.
  return p && p->getZvdProject()->pause();
}

bool resume_download(const char *folder, const char *name)
{
  DownloaderProject *p = zvdownload_project(folder, name);
  return p && p->getZvdProject()->resume();
}

void stop_download(const char *folder, const char *name)
{
  if (DownloaderProject *p = zvdownload_project(folder, name))
    p->stop();
}

void ignore_file_time(const char *folder, const char *name)
{
  if (DownloaderProject *p = zvdownload_project(folder, name))
    p->ignoreFileTimeInFastCheck();
}

void force_file_time(const char *folder, const char *name)
{
  if (DownloaderProject *p = zvdownload_project(folder, name))
    p->forceFileTimeInFastCheck();
}

// The script's order is progress, state, done, error, status, pack.
void download_files(const char *folder, const char *name, const Sqbind::Object &progress,
  const Sqbind::Object &state, const Sqbind::Object &done, const Sqbind::Object &error,
  const Sqbind::Object &status, const Sqbind::Object &pack)
{
  logdbg("Download files");
  // The project wants done and error before state, so the arguments change places here. All of
  // them have one type, so the compiler would not notice a swap.
  if (DownloaderProject *p = zvdownload_project(folder, name))
    p->download(progress, done, error, state, status, pack);
}

bool zvp_exist(const char *folder, const char *name)
{
  DownloaderProject *p = zvdownload_project(folder, name);
  // Wrong arguments also give false, so false alone does not prove that the manifest is absent.
  return p && p->zvpExist();
}

// Answers an array of two, the step and then the count: counters of 3 and 7 give [3, 7], and [0,
// 0] is seen before anything has written them. Each sq_rawset takes an index and a value and
// leaves the array on top as the result.
SQInteger get_respatch_step(HSRAVODIZVM vm)
{
  sq_newarray(vm, 2);
  sq_pushinteger(vm, 0);
  sq_pushinteger(vm, respatch_step.load());
  sq_rawset(vm, -3);
  sq_pushinteger(vm, 1);
  sq_pushinteger(vm, respatch_step_cnt.load());
  sq_rawset(vm, -3);
  return 1;
}

void reset_fast_check_result(const char *folder, const char *name)
{
  if (DownloaderProject *p = zvdownload_project(folder, name))
    p->resetFastCheckResult();
}

void uninstall_game(const char *folder, const char *name, const Sqbind::Object &progress,
  const Sqbind::Object &done, const Sqbind::Object &error)
{
  logdbg("Uninstall files");
  if (DownloaderProject *p = zvdownload_project(folder, name))
    p->uninstall(progress, done, error);
}

void force_seeding(const char *folder, const char *name, const Sqbind::Object &status)
{
  logdbg("Forced seeding");
  if (DownloaderProject *p = zvdownload_project(folder, name))
    p->seed(status);
}

void set_seeding_on(bool on) { proj_mgr.setSeedAfterDownload(on); }

bool force_add_peer(const char *host, int port)
{
  if (!host || !*host || port == 0)
    return false;
  // True means that the peer was handed over, not that it was reached.
  zvload->addPeer(host, port);
  return true;
}

// The cast wraps a negative number: -1 arrives as 4294967295 with a 32-bit unsigned.
void set_foreign_cdn_timeout(int timeout) { zvload->setBalancerForeignCdnTimeout(unsigned(timeout)); }
void set_download_limit(unsigned limit) { zvload->setDownloadLimit(limit); }
void set_upload_limit(unsigned limit) { zvload->setUploadLimit(limit); }
void set_dht(bool on) { zvload->setDHT(on); }
void set_peer_exchange(bool on) { zvload->setPeerExchange(on); }
void set_utp(bool on) { zvload->setUTP(on); }

const char *get_error_desc(const char *folder, const char *name)
{
  DownloaderProject *p = zvdownload_project(folder, name);
  // The shared buffer turns the null of a missing project into "", so scripts get a string in
  // either case.
  return zvdownload_ret_text(p ? p->getZvdProject()->getErrorDesc() : nullptr);
}

// The first call starts the timer and answers 0, as does a call with reset. Others give the
// seconds since then and leave the start alone: started at 1000, a call at 1042 gives 42. It
// follows the system clock, so setting that back can make the answer negative.
int32_t get_time_diff(bool reset)
{
  const time_t now = time(nullptr);
  if (!start_time_set || reset)
  {
    start_time = now;
    start_time_set = true;
  }
  return int32_t(now - start_time);
}

bool is_launcher_restart_needed() { return needRestartLauncher.load(); }
bool launcher_has_update() { return launcher_update; }
} // namespace

bool zvdownload_args_ok(const char *folder, const char *name)
{
  if (folder && *folder && project_name_ok(name))
    return true;
  logdbg("Wrong function parameters");
  return false;
}

DownloaderProject *zvdownload_project(const char *folder, const char *name)
{
  // proj_mgr takes the name before the folder, the reverse of this module's functions. Both are
  // plain character pointers, so a swap would still compile.
  return zvdownload_args_ok(folder, name) ? proj_mgr.getProject(name, folder) : nullptr;
}

// Null parts count as empty text. The extension is set after the join, so that it lands on the
// name: "/g" and "game" give "/g/game.zvp".
ZvPath getZvpPath(const char *folder, const char *name)
{
  ZvPath path(folder ? folder : "");
  path.append(name ? name : "");
  path.setExt(".zvp");
  return path;
}

const char *zvdownload_ret_text(const char *text)
{
  // One byte more than the text is needed for the terminator: "abc" takes 4, and null or "" takes
  // 1, so ret_buf[n] below exists in each case. The copy is skipped for a length of 0, when text
  // may be null.
  const size_t n = text ? strlen(text) : 0;
  if (ret_buf.size() < n + 1)
    ret_buf.resize(n + 1);
  if (n)
    memcpy(ret_buf.data(), text, n);
  ret_buf[n] = 0;
  return ret_buf.data();
}

unsigned check_files_fast(const char *folder, const char *name, IScriptCall *call)
{
  DownloaderProject *p = zvdownload_project(folder, name);
  if (!p)
  {
    // A receiver learns of a missing project through its callback and the return value stays 0;
    // without one, the 2 is the only sign.
    if (call)
      call->callBool(false, false);
    return call ? 0 : 2;
  }
  if (call)
  {
    p->checkFastScriptCb(call);
    return 0;
  }
  // The receiver lives on this stack frame and the project holds its address, so the function must
  // not return before the answer has come. The loop below has no other exit and no time limit.
  SyncScriptCall sync;
  p->checkFastScriptCb(&sync);
  // The answer comes only from this project's messages, which the main thread itself must deliver.
  const bool main = is_main_thread();
  while (!sync.done.check())
  {
    // Runs the project's messages while act() returns true, and stops as soon as the answer is in,
    // leaving later messages to the usual processing.
    if (main)
      while (p->act() && !sync.done.check())
        ;
    // Checked again, as the inner loop may just have received the answer. The 50 ms limit lets the
    // main thread return to act(); with an endless wait it would block the very delivery it waits
    // for.
    if (!sync.done.check())
      sync.done.wait(50);
  }
  return unsigned(sync.result);
}

void register_launcher_zvdownload_module(SqModules *module_mgr)
{
  HSRAVODIZVM vm = module_mgr->getVM();
  Sqbind::ConstTable consts(vm);
  Sqbind::Table t(vm);
  for (const Constant &c : constants)
  {
    // Each value goes both to the VM's constant table and to the module's own table, so scripts
    // can use it with or without the module. The -1 has the name's length measured from its
    // terminator.
    consts.BindValue(c.name, -1, c.value);
    t.BindValue(c.name, -1, c.value);
  }
  t.Func("setupCDN", &setup_cdn).Func("checkGameVersion", &check_game_version);
  t.Func("enableContentPack", &enable_content_pack)
    .Func("enableContentPacks", &enable_content_packs)
    .Func("setPackPriority", &set_pack_priority)
    .Func("getPackFilesSize", &get_pack_files_size)
    .Func("getPacksFilesSize", &zvdownload_get_packs_files_size);
  // Bound as a raw VM function because it builds its nested result on the stack. The count 3
  // includes the environment object, which "." accepts as anything; "ss" demands two strings,
  // which is why the function reads slots 2 and 3 without checking their types.
  t.SravodizFunc("getZvpFiles", &zvdownload_get_zvp_files, 3, ".ss");
  t.Func("checkFilesFast", &check_files_fast_script)
    .Func("updateZvp", &zvdownload_update_zvp)
    .Func("checkZvpSign", &check_zvp_sign)
    .Func("updateGameVersion", &update_game_version)
    .Func("getLocalGameVersion", &zvdownload_get_local_game_version)
    .Func("pauseDownload", &pause_download)
    .Func("resumeDownload", &resume_download)
    .Func("stopDownload", &stop_download)
    .Func("ignoreFileTimeInFastCheck", &ignore_file_time)
    .Func("forceFileTimeInFastCheck", &force_file_time)
    .Func("downloadFiles", &download_files)
    .Func("overrideZvpmaster", &zvpmaster_override_url)
    .Func("zvpmasterFallbackIp", &zvpmaster_set_fallback_ip)
    .Func("zvpmasterFallbackHosts", &zvpmaster_set_fallback_hosts)
    .Func("zvpExist", &zvp_exist);
  // The declaration text supplies the script name, the empty parameter list and the result type,
  // so no separate count or type mask is given.
  t.SravodizFuncDeclString(&get_respatch_step, "pure getRespatchStep() : array");
  t.Func("resetFastCheckResult", &reset_fast_check_result)
    .Func("uninstallGame", &uninstall_game)
    .Func("forceSeeding", &force_seeding)
    .Func("setSeedingOn", &set_seeding_on)
    .Func("addCleanupMask", &zvdownload_add_cleanup_mask)
    .Func("addCleanupIgnoreMask", &zvdownload_add_cleanup_ignore_mask)
    .Func("purifyGame", &zvdownload_purify_game)
    .Func("forceHttpSeed", &zvdownload_force_http_seed)
    .Func("forceAddPeer", &force_add_peer)
    .Func("setForeignCdnTimeout", &set_foreign_cdn_timeout)
    .Func("setDownloadLimit", &set_download_limit)
    .Func("setUploadLimit", &set_upload_limit)
    .Func("setDHT", &set_dht)
    .Func("setPeerExchange", &set_peer_exchange)
    .Func("setUTP", &set_utp)
    .Func("getErrorDesc", &get_error_desc)
    .Func("getTimeDiff", &get_time_diff)
    .Func("isLauncherRestartNeeded", &is_launcher_restart_needed)
    .Func("launcherHasUpdate", &launcher_has_update);
  // Published last, once the table holds every function and constant.
  module_mgr->addNativeModule("launcher.zvdownload", t);
}
