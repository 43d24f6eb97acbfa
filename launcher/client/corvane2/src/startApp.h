// The start app (the self-updater beside the executable) and its marker files, the launcher's own restart, the
// exit that applies a launcher update, the remount of the resource files and the desktop entry.
#pragma once
#include <zovix2/zv_path.h>
#include <zovix2/zv_types.h>

constexpr const char *START_APP_NAME = "orvik_selfupdater";
constexpr const char *START_APP_FAILED_MARKER = "startapp.failed";
constexpr const char *RESTART_MARKER = "launcher_restart.rq";
constexpr const char *DESKTOP_ENTRY_NAME = "skyrend-launcher.desktop";

// Each path that is not null receives the executable's folder joined with the start app, the failure marker and
// the restart marker.
void get_startapp_paths(ZvPath *start_app, ZvPath *failed_marker, ZvPath *restart_marker);
// The start-up's check: runs the start app unless it is missing or failed last time; sets selfupdate_fallback.
void check_and_run_start_app();
// Starts the start app in the background; true when it was started.
bool launchStartApp(const ZvPath &start_app, const ZvPath &restart_marker);
// The start app's argument vector (its path first).
zv::string_vector start_app_argv(const ZvPath &start_app);

bool run_new_app_instance();
void request_restart_application();
void exit_to_update_launcher();
void reload_files();

// The user's home folder: HOME when it names an absolute folder, else the user database's entry.
ZvPath launcher_home_dir();
// The desktop entry for an executable and its icon; false (nothing to write) when a path holds a control character.
bool desktop_entry_text(const zv::string &exe, const zv::string &icon, zv::string &out);
void createApplicationLink();
