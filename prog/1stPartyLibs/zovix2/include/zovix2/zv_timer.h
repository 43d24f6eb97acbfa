// Periodic timer whose expiries arrive on a system notification thread.
#pragma once
#include <atomic>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <time.h>

class ZvTimer
{
public:
  static constexpr int32_t ALIVE_MARK = 0x1234567;

  ZvTimer();
  ~ZvTimer();
  ZvTimer(const ZvTimer &) = delete;
  ZvTimer &operator=(const ZvTimer &) = delete;

  // Arms (or re-arms) a periodic timer; a period of 0 leaves it disarmed and still succeeds.
  bool start(unsigned ms);
  // Whether an expiry came since the previous check; several expiries give one true.
  bool check() const;
  // Waits for the next expiry signal (ms < 0: without limit); false on time-out.
  bool wait(int ms) const;
  void stop();
  // Re-arms a running timer so that the first expiry is one period from now.
  bool reset();

  static void timerProcLinux(sigval value);

private:
  bool arm();
  void deleteSystemTimer();

  std::atomic<int32_t> aliveMark{0};
  unsigned periodMs = 0;
  mutable bool fired = false;
  mutable pthread_cond_t cond;
  mutable pthread_mutex_t mutex;
  timer_t timerId = nullptr;
  // Identifies the timer to its notifications, which find it through a registry and never through a stale pointer.
  uint64_t token = 0;
  uint64_t signals = 0; // expiry signals so far, so that a spurious wake-up is not taken for one
};
