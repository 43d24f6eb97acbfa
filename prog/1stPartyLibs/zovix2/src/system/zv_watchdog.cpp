/*
 * Runs a thread that ends the process when pings stop for longer than the timeout. A ping is just
 * an event: the loop turns it into a fresh lastPingMs and resets it. While activeEvent is not set,
 * the deadline may pass without firing.
 */
#include <zovix2/zv_watchdog.h>
#include <zovix2/zv_debug.h>
#include <zovix2/zv_system.h>
#include "base/zv_clock.h"
#include <unistd.h>

namespace
{
constexpr int CYCLE_MS = 100;
}

ZvWatchdog::ZvWatchdog(unsigned seconds) : ZvBetterThread("Watchdog thread"), timeoutMs(seconds * 1000u), lastPingMs(zv::mono_ms32())
{
  activeEvent.set();
}

ZvWatchdog::~ZvWatchdog()
{
  // The thread works on this object's members, so destruction waits for doneEvent after asking the
  // loop to stop.
  stopEvent.set();
  doneEvent.wait(-1);
}

void ZvWatchdog::action()
{
  lastPingMs = zv::mono_ms32();
  while (!stopEvent.check())
  {
    if (pingEvent.check())
    {
      lastPingMs = zv::mono_ms32();
      pingEvent.reset();
      ZvSystem::sleep(CYCLE_MS);
      activeEvent.wait(CYCLE_MS);
      continue;
    }
    const uint32_t elapsed = zv::elapsed_ms32(lastPingMs, zv::mono_ms32());
    const uint32_t limit = timeoutMs;
    if (elapsed <= limit)
    {
      ZvSystem::sleep(CYCLE_MS);
      activeEvent.wait(CYCLE_MS);
      continue;
    }
    if (pingEvent.check() || !activeEvent.check())
    {
      activeEvent.wait(CYCLE_MS);
      continue;
    }
    // With a limit of 15000 ms, an elapsed 15100 fires, while 17500 is 2.500 seconds over and
    // counts as a ping.
    const uint32_t over = elapsed - limit;
    if (over > 999)
    {
      // No cycle ran for a whole second past the deadline (the machine slept, or the clock jumped): not a hang.
      ZvDebug::out("Unexpected time wrap in %u.%03u seconds detected", over / 1000, over % 1000);
      pingEvent.set();
      activeEvent.wait(CYCLE_MS);
      continue;
    }
    firedEvent.set();
    ZvDebug::out("Watchdog hasn't been pinged for %u seconds (%u.%03u)", limit / 1000, elapsed / 1000, elapsed % 1000);
    // A terminate hook wins over the crash hook, which then never runs.
    if (Hook term = onTerminate.load())
    {
      ZvDebug::out("Process terminated");
      term();
      _exit(100);
    }
    if (Hook crash = onCrash.load())
      crash();
    __builtin_trap();
  }
}
