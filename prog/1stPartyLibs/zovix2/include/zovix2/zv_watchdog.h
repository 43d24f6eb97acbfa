// Ends the process when its owner stops pinging it for longer than the allowed silence.
#pragma once
#include <zovix2/zv_event.h>
#include <zovix2/zv_thread.h>
#include <atomic>
#include <stdint.h>

class ZvWatchdog : public ZvBetterThread
{
public:
  using Hook = void (*)();

  explicit ZvWatchdog(unsigned seconds);
  ~ZvWatchdog() override;

  // The owner drives the watchdog through its members: ping = pingEvent.set(); suspend = activeEvent.reset();
  // resume = ping() then activeEvent.set(), so that the suspended time does not count.
  void ping() { pingEvent.set(); }
  void suspend() { activeEvent.reset(); }
  void resume()
  {
    pingEvent.set();
    activeEvent.set();
  }

  void action() override;

  std::atomic<uint32_t> timeoutMs;
  ZvEvent firedEvent;
  ZvEvent activeEvent;
  std::atomic<uint32_t> lastPingMs;
  ZvEvent pingEvent;
  // With onTerminate set, firing calls it and exits with code 100; otherwise onCrash (when set) runs and the
  // process ends as by a crash (illegal instruction), so that a crash handler sees it.
  std::atomic<Hook> onTerminate{nullptr};
  std::atomic<Hook> onCrash{nullptr};
};
