// The launcher's process-wide objects and flags, built before main and released after it.
#pragma once
#include <math/tmv_ipoint2.h>
#include <util/tmv_string.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_path.h>
#include <zovix2/zv_types.h>
#include <stdint.h>

class FileManager;
class ZvWatchdog;
class IZovix2Session;
class IZovix2Downloader;

struct AppSettings
{
  IPoint2 size{-1, -1};
  String version;
  String skin;
  String statProject;
  int32_t webStatusPort = 55444;
  bool webStatusLocalhostOnly = true;
  bool enableWebStatus = false;
  // The scripts' HTTP limits ("tamro.http"): the most bytes of a response after decoding, and the free space a
  // download leaves on its disk (settings.blk "scriptHttpMaxResponseSize", "scriptDownloadDiskReserve").
  int64_t scriptHttpMaxResponseSize = int64_t(64) << 20;
  int64_t scriptDownloadDiskReserve = int64_t(128) << 20;
};

constexpr const char *LAUNCHER_EXE_VERSION = "1.0.3.50";
constexpr unsigned LAUNCHER_WATCHDOG_SECONDS = 30;
constexpr unsigned LAUNCHER_SHUTDOWN_WATCHDOG_SECONDS = 60;

extern AppSettings appSettings;
extern zv::string app_id;
extern zv::string release_suffix;
extern ZvPathSet loadFolders;
extern FileManager fileMgr;
extern FileManager *file_manager;

extern ZvWatchdog *watchdog;
// The watchdog's limit during the run (the test build lowers it).
extern unsigned launcher_watchdog_seconds;
extern IZovix2Session *zovix2;
extern IZovix2Downloader *zvload;

extern bool continueLoop;
extern bool enable_mount_dir;
extern bool do_crash_before_sciter;
extern bool do_crash_after_sciter;
extern bool steamEnabled;
extern bool restart_app_request;
extern bool selfupdate_fallback;
extern bool launcher_update;
extern int32_t launcher_return_code;

String get_exe_version();
const String *get_launcher_version();

// Sets the watchdog's ping event: every ping restarts its count.
void launcher_ping();
// Flushes the engine's log files; the watchdog's handlers.
void flushLogs();
// The SDK log's sink: one engine log line per SDK line.
void zvDebug(const char *text);
