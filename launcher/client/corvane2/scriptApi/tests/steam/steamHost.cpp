// Runs the Steam loader the way the launcher does and prints what happened: "init 0|1", "redraw 0|1", then every
// log line as "log <text>". With the argument "early" the top-right position is asked for twice before the
// initialisation can have ended, with "late" once after it.
#include <steamLoader.h>
#include <script/scriptHost.h>
#include <debug/tmv_logCapture.h>
#include <osApiWrappers/tmv_threads.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
  init_main_thread_id();
  const char *mode = argc > 1 ? argv[1] : "";
  LogCapture log;
  const bool started = SteamPopupAsync::init();
  if (strcmp(mode, "early") == 0)
  {
    SteamPopupAsync::setTopRight();
    SteamPopupAsync::setTopRight();
  }
  const bool ended = SteamPopupAsync::waitInitEnded(20000);
  if (strcmp(mode, "late") == 0)
    SteamPopupAsync::setTopRight();
  const bool redraw = SteamPopupAsync::overlayNeedRedraw();
  SteamPopupAsync::shutdown();
  SteamPopupAsync::shutdown();
  running_threads.clear();
  printf("init %d\nended %d\nredraw %d\n", int(started), int(ended), int(redraw));
  for (const LogCapture::Line &l : log.lines())
    printf("log %s\n", l.text.c_str());
  return 0;
}
