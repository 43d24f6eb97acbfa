// A project's stop at exit: a busy downloader project is given the shutdown limit to become idle, after which
// the launcher neither runs its program at exit nor restarts unless the user asks for it.
#include "downloaderProject.h"
#include <launcherGlobals.h>
#include <startApp.h>
#include <appWnd/appWindow.h>
#include <script/scriptHost.h>
#include <zvloadStatsd.h>
#include <zovix2/zv_watchdog.h>
#include <chrono>
#include <mutex>

namespace
{
void watchdog_suspend()
{
  if (watchdog)
    watchdog->suspend();
}

void watchdog_resume()
{
  if (watchdog)
    watchdog->resume();
}
} // namespace

void DownloaderProject::askAfterShutdownTimeout()
{
  run_path_on_exit.clear();
  run_params_on_exit.clear();
  const ZvdStatTag tag{"error", "timeout_shutdown"};
  stat_sender.counter("error", 1, &tag, 1);
  watchdog_suspend();
  const bool restart = AppWindow::questMessage(loc_text_or_key("zovix/err_torrent_stop_timeout"),
    loc_text_or_key("zovix/err_torrent_stop_timeout_caption"));
  watchdog_resume();
  if (restart)
    request_restart_application();
}

void DownloaderProject::shutdown()
{
  if (zvdProject->getState() != IZovix2DownloaderProject::ZV2_STATE_UNKNOWN)
  {
    idleEvent.reset();
    stopAsyncAction();
    zvdProject->stop();
    watchdog_suspend();
    const auto start = std::chrono::steady_clock::now();
    while (!idleEvent.check())
    {
      const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      if (ms >= (long long)shutdownLimitMs)
        break;
      zvdProject->poll();
      // The idle state arrives through poll; between polls the thread waits instead of spinning.
      if (!idleEvent.check())
        idleEvent.wait(50);
    }
    watchdog_resume();
    if (!idleEvent.check())
      askAfterShutdownTimeout();
  }
  else
  {
    stopAsyncAction();
    zvdProject->stop();
  }
  resetCallbacks();
  {
    std::lock_guard<ZvCriticalSection> guard(zipSectionsLock);
    for (auto &[section, record] : zipSections)
      delete record;
    zipSections.clear();
  }
  jobPool.clear();
}
