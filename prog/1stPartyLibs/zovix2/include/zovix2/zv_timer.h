// Periodic timer whose expiries arrive on a thread of the timer's own.
#pragma once
#include <atomic>
#include <mutex>
#include <pthread.h>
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

private:
  static void *threadProc(void *self);
  void run();
  void arm(unsigned ms);

  std::atomic<int32_t> aliveMark{0};
  unsigned periodMs = 0;
  mutable bool fired = false;
  mutable pthread_cond_t cond;  // expiry signal to the waiters
  mutable pthread_mutex_t mutex; // guards every field below as well as fired
  pthread_cond_t rearmed;        // wakes the timer thread when it is re-armed or told to end
  timespec due = {};             // next expiry on the monotonic clock, while armed
  bool armed = false;
  bool quit = false;
  uint64_t signals = 0; // expiry signals so far, so that a spurious wake-up is not taken for one

  std::mutex control; // start, stop and reset one at a time, so the thread is made and joined once
  pthread_t thread = {};
  bool hasThread = false;
};
