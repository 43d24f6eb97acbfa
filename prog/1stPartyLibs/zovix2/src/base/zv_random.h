// Random numbers for file names: from the kernel's generator, never from the unseeded rand().
#pragma once
#include <stdint.h>
#include <sys/random.h>
#include <time.h>
#include <atomic>

namespace zv
{
inline uint32_t random_u32()
{
  uint32_t v = 0;
  if (getrandom(&v, sizeof(v), GRND_NONBLOCK) == ssize_t(sizeof(v)))
    return v;
  // The kernel generator is not ready yet (early boot): a mixed clock and counter is still unique per call.
  static std::atomic<uint64_t> counter{0};
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t x = uint64_t(ts.tv_nsec) ^ (uint64_t(ts.tv_sec) << 20) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  return uint32_t(x);
}
} // namespace zv
