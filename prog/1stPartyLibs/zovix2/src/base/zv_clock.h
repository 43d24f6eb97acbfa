// Monotonic clock helpers shared by the timed waits.
#pragma once
#include <stdint.h>
#include <pthread.h>
#include <time.h>

namespace zv
{
// Milliseconds of the monotonic clock, truncated to 32 bits.
inline uint32_t mono_ms32()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

// Elapsed milliseconds between two 32-bit counts, allowing for one wrap of the counter.
inline uint32_t elapsed_ms32(uint32_t then, uint32_t now) { return now >= then ? now - then : 0xFFFFFFFFu - then + now; }

// Absolute monotonic deadline ms milliseconds from now.
inline timespec mono_deadline(int ms)
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += long(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L)
  {
    ts.tv_sec += ts.tv_nsec / 1000000000L;
    ts.tv_nsec %= 1000000000L;
  }
  return ts;
}

// A condition variable whose timed waits measure against the monotonic clock.
inline void init_mono_cond(pthread_cond_t &cond)
{
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&cond, &attr);
  pthread_condattr_destroy(&attr);
}
} // namespace zv
