/*
 * Samples sit in a list, newest first, with a separate counter that push keeps in step with it.
 * The nine public queries only choose a part and a direction; avg and extreme do the work by
 * walking from the front.
 */
#include "downloadStats.h"

void DownloadStats::push(unsigned long p2p, unsigned long http)
{
  if (sampleCount >= MAX_SAMPLES)
  {
    samples.pop_back();
    sampleCount--;
  }
  samples.push_front(Sample{p2p, http});
  sampleCount++;
}

uint64_t DownloadStats::avg(unsigned long n, Part p) const
{
  if (!sampleCount)
    return 0;
  // With samples 100, 300 and 0, n = 6 gives 400 / 6 = 66, while n = 0 divides by the three held
  // and gives 133.
  const uint64_t divisor = n ? n : sampleCount;
  unsigned __int128 sum = 0; // 43200 samples near the top of the range do not wrap
  uint64_t taken = 0;
  for (auto it = samples.begin(); it != samples.end() && taken < divisor; ++it, ++taken)
    sum += part(*it, p);
  return uint64_t(sum / divisor);
}

uint64_t DownloadStats::extreme(unsigned long n, Part p, bool largest) const
{
  if (!sampleCount)
    return 0;
  const uint64_t limit = n ? n : sampleCount;
  // Starts from a real sample rather than 0, which would win every search for a minimum. The check
  // above ensures that there is a first sample.
  uint64_t best = part(samples.front(), p), taken = 0;
  for (auto it = samples.begin(); it != samples.end() && taken < limit; ++it, ++taken)
  {
    const uint64_t v = part(*it, p);
    if (largest ? v > best : v < best)
      best = v;
  }
  return best;
}

uint64_t DownloadStats::p2pAvg(unsigned long n) const { return avg(n, P2P); }
uint64_t DownloadStats::httpAvg(unsigned long n) const { return avg(n, HTTP); }
uint64_t DownloadStats::totalAvg(unsigned long n) const { return avg(n, TOTAL); }
uint64_t DownloadStats::p2pMin(unsigned long n) const { return extreme(n, P2P, false); }
uint64_t DownloadStats::httpMin(unsigned long n) const { return extreme(n, HTTP, false); }
uint64_t DownloadStats::totalMin(unsigned long n) const { return extreme(n, TOTAL, false); }
uint64_t DownloadStats::p2pMax(unsigned long n) const { return extreme(n, P2P, true); }
uint64_t DownloadStats::httpMax(unsigned long n) const { return extreme(n, HTTP, true); }
uint64_t DownloadStats::totalMax(unsigned long n) const { return extreme(n, TOTAL, true); }
