/*
 * Repeats passes on the main thread until continueLoop turns false. A pass drains script callbacks
 * and project messages before it handles GTK events, and pings between the steps so that a long
 * one is not added to the next. The flag is read only between passes, so a stop requested inside
 * one still lets it finish.
 */
#include "mainLoop.h"
#include "launcherGlobals.h"
#include "launcherSeams.h"
#include <debug/tmv_log.h>
#include <util/tmv_delayedAction.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_system.h>
#include <zovix2/zv_timer.h>
#include <gtk/gtk.h>

void stopLoop()
{
  if (launcher_seams.script.uiHasListeners("onApplicationExit"))
  {
    launcher_seams.script.uiSendEvent("onApplicationExit");
    // Lets the bus process the event now, because no later pass will run once the flag is cleared.
    act_script();
  }
  else
  {
    bool result = false;
    if (run_script_func("onApplicationExit", &result, false) && !result)
      logmessage(LOGLEVEL_DEBUG, "onApplicationExit() returned false");
  }
  continueLoop = false;
  logmessage(LOGLEVEL_DEBUG, "Stop GTK loop");
}

void exit_launcher()
{
  GtkWidget *w = static_cast<GtkWidget *>(launcher_seams.window.getAppWnd());
  GtkWidget *top = w ? gtk_widget_get_toplevel(w) : nullptr;
  if (top && GTK_IS_WINDOW(top))
  {
    // GTK drops a close request for a window not yet realized (an exit from onWindowCreated, before the window
    // is shown): realized first, the close is kept and ends the loop once it runs.
    if (!gtk_widget_get_realized(top))
      gtk_widget_realize(top);
    gtk_window_close(GTK_WINDOW(top));
    return;
  }
  logmessage(LOGLEVEL_DEBUG, "No application window, force exit");
  stopLoop();
}

void init_restart_marker_timer(ZvTimer &timer)
{
  if (!selfupdate_fallback)
    timer.start(LAUNCHER_TICK_MS);
}

void main_loop_pass(ZvTimer &tick, ZvTimer &restart_timer, const ZvPath &restart_marker)
{
  act_script();
  perform_delayed_actions();
  launcher_ping();
  for (bool busy = true; busy;)
  {
    busy = launcher_seams.script.callbackQueueAct();
    launcher_ping();
    // The call stands left of the "or" so that the projects are served even while callbacks are
    // still waiting.
    busy = launcher_seams.projects.act() || busy;
    launcher_ping();
  }
  launcher_ping();
  while (gtk_events_pending())
    gtk_main_iteration();
  launcher_ping();
  if (tick.check())
    run_script_func("on3SecTick", nullptr, false);
  launcher_ping();
  // The flags and the timer are tested first, so the disk is touched only when the timer check
  // passes. Once launcher_update is set, the marker is not looked for again.
  if (!selfupdate_fallback && !launcher_update && restart_timer.check() && ZvFs::fileExists(restart_marker))
  {
    launcher_update = true;
    restart_timer.stop();
    logmessage(LOGLEVEL_DEBUG, "Launcher restart request found");
  }
  launcher_seams.window.actSlides();
  launcher_ping();
  ZvSystem::sleep(LAUNCHER_PASS_SLEEP_MS);
}

void run_main_loop(ZvTimer &tick, ZvTimer &restart_timer, const ZvPath &restart_marker)
{
  while (continueLoop)
    main_loop_pass(tick, restart_timer, restart_marker);
}
