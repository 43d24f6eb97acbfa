/*
 * Keeps recent speed samples with the newest at the front, so a window of n samples is simply the
 * first n entries for both averages and maxima.
 */
#include "zvd_speedStats.h"

void SpeedStats::push(uint64_t p2p, uint64_t http)
{
  // Without this return the loop below would pop from an empty deque when the limit is zero.
  if (maxSamples <= 0)
    return;
  while (int64_t(samples.size()) >= int64_t(maxSamples))
    samples.pop_back();
  samples.push_front(Speed{p2p, http});
}

SpeedStats::Pair SpeedStats::avg(size_t n) const
{
  const size_t k = window(n);
  if (k == 0)
    return {0, 0};
  uint64_t p2p = 0, http = 0;
  for (size_t i = 0; i < k; ++i)
  {
    p2p += samples[i].p2p;
    http += samples[i].http;
  }
  // Integer division rounds down: samples of 10 and 5 average 7.
  return {p2p / k, http / k};
}

// Walking from the newest, only a strictly larger value replaces the best, so the newest wins a tie.
static SpeedStats::Pair newest_max(const zv::deque<SpeedStats::Speed> &samples, size_t k,
  uint64_t SpeedStats::Speed::*part)
{
  if (k == 0)
    return {0, 0};
  size_t best = 0;
  for (size_t i = 1; i < k; ++i)
    if (samples[i].*part > samples[best].*part)
      best = i;
  return {samples[best].p2p, samples[best].http};
}

SpeedStats::Pair SpeedStats::maxHttp(size_t n) const { return newest_max(samples, window(n), &Speed::http); }

SpeedStats::Pair SpeedStats::maxP2p(size_t n) const { return newest_max(samples, window(n), &Speed::p2p); }
