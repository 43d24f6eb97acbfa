// A bounded window of per-second speed samples (BitTorrent part, HTTP part), newest first.
#pragma once
#include <zovix2/zv_types.h>
#include <stdint.h>

class SpeedStats
{
public:
  struct Speed
  {
    uint64_t p2p = 0;
    uint64_t http = 0;
  };
  using Pair = zv::pair<uint64_t, uint64_t>;

  explicit SpeedStats(int32_t maxSamples = 60) : maxSamples(maxSamples) {}

  // Drops the oldest sample when the window is full.
  void push(uint64_t p2p, uint64_t http);
  // Averages of the newest n samples (0: all); (0, 0) without samples.
  Pair avg(size_t n = 0) const;
  // The newest sample with the largest HTTP (or BitTorrent) part among the newest n (0: all).
  Pair maxHttp(size_t n = 0) const;
  Pair maxP2p(size_t n = 0) const;

  size_t size() const { return samples.size(); }
  bool full() const { return int64_t(samples.size()) >= int64_t(maxSamples); }

private:
  size_t window(size_t n) const { return n == 0 || n > samples.size() ? samples.size() : n; }

  zv::deque<Speed> samples;
  int32_t maxSamples;
};
