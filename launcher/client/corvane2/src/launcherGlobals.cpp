/*
 * Defines the launcher's shared objects and flags, with small functions over them that the
 * watchdog and the SDK log use.
 */
#include "launcherGlobals.h"
#include <fileManager.h>
#include <debug/tmv_log.h>
#include <zovix2/zv_watchdog.h>

AppSettings appSettings;
zv::string app_id;
zv::string release_suffix;
ZvPathSet loadFolders;
// Signatures checked, folders never trusted: every folder mount asks first.
FileManager fileMgr(true, false);
FileManager *file_manager = nullptr;

ZvWatchdog *watchdog = nullptr;
unsigned launcher_watchdog_seconds = LAUNCHER_WATCHDOG_SECONDS;
IZovix2Session *zovix2 = nullptr;
IZovix2Downloader *zvload = nullptr;

bool continueLoop = true;
bool enable_mount_dir = false;
bool do_crash_before_sciter = false;
bool do_crash_after_sciter = false;
bool steamEnabled = false;
bool restart_app_request = false;
bool selfupdate_fallback = false;
bool launcher_update = false;
int32_t launcher_return_code = 0;

String get_exe_version() { return String(LAUNCHER_EXE_VERSION); }

// Points at the live field, so a caller that keeps the pointer sees later changes of the version.
const String *get_launcher_version() { return &appSettings.version; }

void launcher_ping()
{
  // Null before start-up creates the watchdog and after exitAppHandler removes it.
  if (watchdog)
    watchdog->ping();
}

void flushLogs() { debug_flush(false); }

// The text goes in as an argument, so a percent sign in it is not read as a format.
void zvDebug(const char *text) { logmessage(LOGLEVEL_DEBUG, "%s", text); }
