// The recent download speeds of one download project: a sample per network-status report while the project
// downloads, split into the peer-to-peer part and the HTTP-seed part, with average, minimum and maximum over the
// newest samples.
#pragma once
#include <list>
#include <stdint.h>

class DownloadStats
{
public:
  static constexpr uint64_t MAX_SAMPLES = 43200;

  // Adds the newest sample (bytes per second); at MAX_SAMPLES the oldest goes first.
  void push(unsigned long p2p, unsigned long http);
  uint64_t count() const { return sampleCount; }

  // Over the newest `n` samples, 0 meaning all; an empty list gives 0. An average divides by `n` even when fewer
  // samples are held, so missing samples count as zero.
  uint64_t p2pAvg(unsigned long n) const;
  uint64_t httpAvg(unsigned long n) const;
  uint64_t totalAvg(unsigned long n) const;
  uint64_t p2pMin(unsigned long n) const;
  uint64_t httpMin(unsigned long n) const;
  uint64_t totalMin(unsigned long n) const;
  uint64_t p2pMax(unsigned long n) const;
  uint64_t httpMax(unsigned long n) const;
  uint64_t totalMax(unsigned long n) const;

private:
  struct Sample
  {
    uint64_t p2p, http;
  };
  enum Part
  {
    P2P,
    HTTP,
    TOTAL,
  };
  static uint64_t part(const Sample &s, Part p) { return p == P2P ? s.p2p : p == HTTP ? s.http : s.p2p + s.http; }
  uint64_t avg(unsigned long n, Part p) const;
  uint64_t extreme(unsigned long n, Part p, bool largest) const;

  std::list<Sample> samples; // newest first
  uint64_t sampleCount = 0;
};
