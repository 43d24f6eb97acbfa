/*
 * Fills the table of function pointers through which the start-up and the main loop reach the
 * script host, the window, the projects and Steam. One constant holds the defaults: the live table
 * starts as a copy of it, and launcher_default_seams hands out another copy.
 */
#include "launcherSeams.h"
#include "appWnd/appWindowSeam.h"
#include "script/scriptHost.h"
#include <steamLoader.h>
#include <nivlo/sqEventBus/sqEventBus.h>
#include <scriptCb.h>

namespace
{
void nothing() {}
// False tells the main loop that no message was delivered, so its draining ends on the callback
// queue alone.
bool nothing_queued() { return false; }

bool ui_has_listeners(const char *event) { return sqeventbus::has_listeners(event, nullptr); }
void ui_send_event(const char *event) { sqeventbus::send_event(event, nullptr); }
bool callback_queue_act() { return cb_queue.act(); }

// Constant-initialised, so that hooks installed by other objects' constructors are never written over.
constexpr LauncherSeams DEFAULT_SEAMS{
  ScriptHostSeam{launcher_script::init_script, launcher_script::act_script, launcher_script::run_script_func,
    launcher_script::shutdown_script, launcher_script::run_exe_on_exit, ui_has_listeners, ui_send_event,
    callback_queue_act},
  WindowSeam{app_window_create, app_window_handle, app_window_exit, app_window_act_slides, true},
  ProjectsSeam{nothing_queued, nothing},
  SteamSeam{SteamPopupAsync::init, SteamPopupAsync::setTopRight, SteamPopupAsync::shutdown},
};
} // namespace

LauncherSeams launcher_default_seams() { return DEFAULT_SEAMS; }

constinit LauncherSeams launcher_seams = DEFAULT_SEAMS;
