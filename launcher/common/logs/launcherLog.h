// The launcher's log files: a folder beside the executable (or the one named by the option "log_dir"), one file
// per start named after the moment of start and the process id, and the removal of such files after 30 days.
#pragma once
#include <zovix2/zv_path.h>
#include <time.h>

// The full path of the launcher's log file, once launcher_init_log_system has run.
extern ZvPath logPath;
// The browser log path, once launcher_get_browser_log_path has made it.
extern ZvPath cefLogPath;

constexpr int LAUNCHER_LOG_KEEP_DAYS = 30;

// Chooses the folder, starts the engine log on a new timed file in it and cleans the folder; the file's path, or
// null when the folder cannot be made (then no log file is started).
const char *launcher_init_log_system(const char *folder_name, const char *ext);
// A second timed file name beside the launcher's log ("browser_" prefix), made once and kept.
const char *launcher_get_browser_log_path(const char *ext);

// "<prefix>YYYY_MM_DD_hh_mm_ss_<pid>.<ext>" for the local time `t`.
zv::string launcher_timed_fname(const char *ext, const char *prefix, time_t t, int pid);
// True for a name of that form, with an empty or the "browser_" prefix.
bool launcher_is_timed_fname(const char *name);
// Removes the timed files directly in the folder whose status changed more than 30 days before `now`; other files
// are kept.
void launcher_clean_log_folder(const ZvPath &folder, time_t now);
