// The download's statsd metrics: per-second speed samples of BitTorrent peers and HTTP-seed hosts reported
// every 60 downloading seconds, the seeder trackers and the "seeder" count while seeding, and the counters
// and gauges the download action and the peer balancer send. Driven by the download action's status tick
// and called on its thread only.
#pragma once
#include "zvd_downloader.h"
#include "zvd_seedPeers.h"
#include "zvd_speedStats.h"
#include <zovix2/zv_types.h>

class ZvdDownloadStats
{
public:
  // The sink is read anew at every send; null sends nothing.
  ZvdDownloadStats(IZovix2DownloaderStats *const &sink, const zv::set<zv::string> &seederTrackers,
    IZvdTorrentSeeds &torrent);
  virtual ~ZvdDownloadStats() = default;

  // Value 1, with the one tag when tagName is given.
  void counter(const char *name, const char *tagName, const char *tagValue);
  void gauge(const char *name, long value);
  // The "error" counter of a download error, tagged with the error's metric name ("metric_lost", logged, for
  // a code without one).
  void countError(int code);
  void sendStats();

  // One second: state is libtorrent's torrent state, peers the torrent's connections now.
  void tick(int state, const ZvdPeerSpeeds &peers);

  // Readers for tests.
  int32_t getTicks() const { return ticks; }
  uint32_t getSeedTicks() const { return seedTicks; }
  size_t hostCount() const { return hostSpeeds.size(); }

private:
  int32_t ticks = 0;
  zv::map<zv::string, SpeedStats> hostSpeeds;
  SpeedStats totalSpeed{60};
  IZovix2DownloaderStats *const &sink;
  IZvdTorrentSeeds &torrent;
  zv::set<zv::string> seederTrackers;
  bool trackersAdded = false;
  uint32_t seedTicks = 0;
};

// A host name made safe for a metric name: every '.' and then every '-' becomes '_'.
zv::string zvd_metric_host(const zv::string &host);
