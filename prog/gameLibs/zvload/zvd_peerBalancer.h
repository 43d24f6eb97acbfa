// The HTTP-seed balancer of a download: once a second, while the torrent downloads, it samples the speeds
// of BitTorrent peers and of each HTTP seed, keeps up to eight seeds from the downloader's pool connected,
// drops the dead and the slowest ones and, while the speed stays low, uses one high-band seed that it
// replaces every 300 seconds. Driven by the download action's status tick, on the action's thread.
#pragma once
#include "zvd_download.h"
#include "zvd_downloadStats.h"
#include "zvd_httpSeeds.h"
#include "zvd_seedPeers.h"
#include "zvd_speedStats.h"
#include <zovix2/zv_types.h>
#include <time.h>

class ZvdProject::Download::PeerBalancer
{
public:
  using Clock = zv::function<time_t()>;
  // More seeds than this are added only while the speed is very low.
  static constexpr size_t MAX_SEEDS = 8;

  // The clock seeds the C library's random generator at the first tick (the pool picks seeds with it).
  PeerBalancer(IZvdTorrentSeeds &torrent, const zv::string &project, const zv::string &version, ZvdHttpSeeds &seeds,
    uint64_t minSpeed, uint64_t desiredSpeed, uint64_t foreignCdnTimeout, uint64_t firstForeignCheckTimeout,
    ZvdDownloadStats *stats, Clock clock = Clock());

  // One second: state is libtorrent's torrent state, peers the torrent's connections now.
  void tick(int state, const ZvdPeerSpeeds &peers);
  // Samples the second and, when asked for, classifies the seeds; returns the count of connected HTTP seeds
  // (dead connected ones not counted).
  size_t manageSpeedsAndHttpSeeds(const ZvdPeerSpeeds &peers, zv::string *slowest, zv::vector<zv::string> *dead);
  void disconnectSlowestHttpSeed(const zv::string &url);
  // An ordinary seed the download gave the torrent itself: it gets its window now, so that it is counted
  // dead if it never connects.
  void addKnownSeed(const zv::string &url);
  void rotateHighBand();
  void stopHighBand();

  // Readers for tests.
  uint32_t getTicks() const { return ticks; }
  bool isLowSpeed() const { return lowSpeed; }
  bool isHighbandOn() const { return highbandOn; }
  const zv::string &getHighbandSeed() const { return highbandSeed; }
  const zv::map<zv::string, SpeedStats> &getSeedSpeeds() const { return seedSpeeds; }

private:
  SpeedStats totalSpeed{60};
  zv::map<zv::string, SpeedStats> seedSpeeds;
  ZvdDownloadStats *stats;
  IZvdTorrentSeeds &torrent;
  ZvdHttpSeeds &seeds;
  zv::string project, version;
  uint32_t ticks = 0;
  uint32_t lowTicks = 0;
  uint32_t highbandTicks = 0;
  bool lowSpeed = false;
  bool highbandOn = false;
  zv::string highbandSeed;
  uint64_t minSpeed, desiredSpeed;
  uint64_t foreignCdnTimeout;
  uint64_t firstForeignCheckTimeout;
  Clock clock;
};
