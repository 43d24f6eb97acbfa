// The script module "launcher.zvdownload": the project states and error codes, and the native functions
// through which scripts install, check, update, repair, seed and remove games and tune the downloader. What
// its functions share lives here, for the files that bind the rest of them.
#pragma once
#include <zovix2/zv_path.h>
#include <atomic>
#include <stdint.h>

class DownloaderProject;
class IScriptCall;
class SqModules;

// Set by the periodic game version check when the game has an update; never cleared.
extern std::atomic<bool> needRestartLauncher;
// The resource patch's current step (from 1) and the number of steps, written by the manifest update job.
extern std::atomic<int32_t> respatch_step;
extern std::atomic<int32_t> respatch_step_cnt;

// The game's project for a function's folder and name, made on first use. An empty folder or name, or a name
// that is not one plain path component, logs "Wrong function parameters" and gives null.
DownloaderProject *zvdownload_project(const char *folder, const char *name);
// The same check without a project.
bool zvdownload_args_ok(const char *folder, const char *name);
// <folder>/<name> with the extension ".zvp".
ZvPath getZvpPath(const char *folder, const char *name);
// Copies the text into the module's result buffer and answers it ("" for null); valid until the next call.
const char *zvdownload_ret_text(const char *text);
// The fast check with a native receiver: 0 at once with a call; without one it waits for the answer, polling
// the project every 50 ms on the main thread, and gives 0, 1, or 2 when the check failed.
unsigned check_files_fast(const char *folder, const char *name, IScriptCall *call);

void register_launcher_zvdownload_module(SqModules *module_mgr);
