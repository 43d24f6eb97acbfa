#include "launcherSeams.h"
#include "appWnd/appWindowSeam.h"
#include <debug/tmv_log.h>
#include <unistd.h>

namespace
{
bool no_script() { return false; }
void nothing() {}
bool no_function(const char *name, bool *, bool report_missing) { return name && *name && !report_missing; }
bool no_listeners(const char *) { return false; }
void no_event(const char *) {}
bool nothing_queued() { return false; }

void no_reconfigure(const char *, const char *) {}
// Without a crash reporter the test crash ends the process as the reporter would after its report.
void test_crash(const char *where)
{
  logmessage(LOGLEVEL_DEBUG, "Test crash %s: no crash reporter installed", where);
  flush_debug_file();
  _exit(1);
}

// Constant-initialised, so that hooks installed by other objects' constructors are never written over.
constexpr LauncherSeams DEFAULT_SEAMS{
  ScriptHostSeam{no_script, nothing, no_function, nothing, nothing, no_listeners, no_event, nothing_queued},
  WindowSeam{app_window_create, app_window_handle, app_window_exit, app_window_act_slides, true},
  ProjectsSeam{nothing_queued, nothing},
  SteamSeam{no_script, nothing, nothing},
  CrashSeam{nothing, no_reconfigure, test_crash},
};
} // namespace

LauncherSeams launcher_default_seams() { return DEFAULT_SEAMS; }

constinit LauncherSeams launcher_seams = DEFAULT_SEAMS;
