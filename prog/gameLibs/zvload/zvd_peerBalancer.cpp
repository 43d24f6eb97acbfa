/*
 * Every downloading second feeds one sample into sliding speed windows; every 15th and 60th tick
 * reads their averages to decide which HTTP seeds go and how many to ask the pool for. The
 * seedSpeeds map is both the set of ordinary seeds and their history, so a change at the torrent
 * is matched there. The high-band seed is kept out of that map and runs on its own counter,
 * started by low speed. Removals come before additions within a tick, so that the room they make
 * is counted.
 */
#include "zvd_peerBalancer.h"
#include "zvd_ltAlertPump.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_str.h>
#include <libtorrent/torrent_status.hpp>
#include <algorithm>
#include <stdlib.h>

namespace lt = libtorrent;
using Balancer = ZvdProject::Download::PeerBalancer;

static zv::string speed_text(uint64_t v) { return ZvStr::bytesString(int64_t(v), "GB/s", "MB/s", "KB/s", "B/s"); }

static zv::string hidden(const zv::string &url) { return zvd_hidden_url(url); }

Balancer::PeerBalancer(IZvdTorrentSeeds &torrent, const zv::string &project, const zv::string &version,
  ZvdHttpSeeds &seeds, uint64_t minSpeed, uint64_t desiredSpeed, uint64_t foreignCdnTimeout,
  uint64_t firstForeignCheckTimeout, ZvdDownloadStats *stats, Clock clock) :
  stats(stats),
  torrent(torrent),
  seeds(seeds),
  project(project),
  version(version),
  minSpeed(minSpeed),
  desiredSpeed(desiredSpeed),
  foreignCdnTimeout(foreignCdnTimeout),
  firstForeignCheckTimeout(firstForeignCheckTimeout),
  clock(clock ? std::move(clock) : Clock([] { return time(nullptr); }))
{
}

size_t Balancer::manageSpeedsAndHttpSeeds(const ZvdPeerSpeeds &peers, zv::string *slowest, zv::vector<zv::string> *dead)
{
  size_t connected = 0;
  uint64_t p2p = 0, http = 0;
  zv::map<zv::string, uint64_t> ordinary;
  for (const ZvdPeerSpeed &p : peers)
  {
    if (!p.urlSeed)
    {
      p2p += p.downSpeed;
      continue;
    }
    http += p.downSpeed;
    ++connected;
    // A connection whose address matches no seed counts in the sums only.
    if (!p.url.empty() && !seeds.isHighSeed(p.url))
      ordinary[p.url] = p.downSpeed;
  }
  totalSpeed.push(p2p, http);
  // A known seed missing from this sample gets a zero, which is how silence ages into death. One
  // added at tick 15 that never connects has 15 zeros at tick 30, too few to judge, and 30 at tick
  // 45, where it is dead.
  for (auto &s : seedSpeeds)
    if (!ordinary.count(s.first))
      s.second.push(0, 0);
  for (const auto &o : ordinary)
    seedSpeeds.emplace(o.first, SpeedStats(60)).first->second.push(0, o.second);
  if (!slowest && !dead)
    return connected;

  uint64_t minimum = ~uint64_t(0);
  for (const auto &s : seedSpeeds)
  {
    const size_t n = s.second.size();
    const uint64_t a = s.second.avg().second;
    // A full window condemns a seed that merely crawls, while 20 samples are enough for one that
    // gives next to nothing.
    if (dead && ((n >= 60 && a <= 10240) || (n >= 20 && a <= 1023)))
    {
      dead->push_back(s.first);
      // The caller works out the free room from this count, so a connected seed about to be
      // removed must not take a place.
      if (ordinary.count(s.first) && connected > 0)
        --connected;
    }
    // The 30 samples spare a seed that was added a moment ago and has had no time to speed up.
    if (slowest && n >= 30 && a < minimum)
    {
      *slowest = s.first;
      minimum = a;
    }
  }
  // A seed that is dead as well is removed once, as a dead seed.
  if (slowest && dead && std::find(dead->begin(), dead->end(), *slowest) != dead->end())
    slowest->clear();
  return connected;
}

void Balancer::tick(int state, const ZvdPeerSpeeds &peers)
{
  if (state != lt::torrent_status::downloading)
    return;
  if (ticks == 0)
    srand(unsigned(clock()));
  const uint32_t t = ++ticks;
  // The equality makes this fire once per low spell, as lowTicks returns to 0 only when the speed
  // recovers. Zeroing highbandTicks makes the rotation below happen in this same tick.
  if (minSpeed != 0 && lowSpeed && ++lowTicks == foreignCdnTimeout)
  {
    highbandOn = true;
    highbandTicks = 0;
    ZvDebug::out("Couldn't reach average %s and turned on highband HTTP seed", speed_text(minSpeed).c_str());
  }

  const bool deadStep = t % 15 == 0, slowestStep = t % 60 == 0;
  zv::string slowest;
  zv::vector<zv::string> dead;
  const size_t connected =
    manageSpeedsAndHttpSeeds(peers, slowestStep ? &slowest : nullptr, deadStep ? &dead : nullptr);

  bool rotationDone = false;
  // An early verdict, taken only when it falls before the first 60-tick step. It judges by peaks,
  // not averages: pairs of 500 + 100 and 200 + 600 give a total of 800.
  if (t == firstForeignCheckTimeout && firstForeignCheckTimeout < 60)
  {
    const SpeedStats::Pair p = totalSpeed.maxP2p(), h = totalSpeed.maxHttp();
    const SpeedStats::Pair best = h.first + h.second > p.first + p.second ? h : p;
    const uint64_t total = best.first + best.second;
    const bool enough = minSpeed == 0 || total > minSpeed;
    ZvDebug::out("After %zd sec downloading max p2p: %s; http: %s; total: %s that is %s than minimal %s", size_t(t),
      speed_text(best.first).c_str(), speed_text(best.second).c_str(), speed_text(total).c_str(),
      enough ? "more" : "less", speed_text(minSpeed).c_str());
    if (!enough)
    {
      ZvDebug::out("Turned on highband HTTP seed usage");
      lowSpeed = highbandOn = true;
      highbandTicks = 0;
      rotateHighBand();
      ++highbandTicks;
      // Without this flag the block below would count the same tick again and the next rotation
      // would come one second early.
      rotationDone = true;
    }
  }
  if (!rotationDone && highbandOn)
  {
    // True at 0 and at each multiple of 300, so a recovered speed ends the high-band seed only at
    // the next such tick, not at once.
    if (highbandTicks % 300 == 0)
    {
      if (lowSpeed)
        rotateHighBand();
      else
        stopHighBand();
    }
    if (highbandOn)
      ++highbandTicks;
  }

  size_t toAdd = 0;
  if (deadStep && !dead.empty())
  {
    ZvDebug::out("%zd dead seeds", dead.size());
    for (const zv::string &url : dead)
      disconnectSlowestHttpSeed(url);
    // Dead seeds are replaced one for one up to the cap: with 6 live connections and 3 dead seeds,
    // 2 are added.
    toAdd = connected >= MAX_SEEDS ? 0 : std::min(dead.size(), MAX_SEEDS - connected);
  }

  if (slowestStep)
  {
    const SpeedStats::Pair a = totalSpeed.avg();
    const uint64_t total = a.first + a.second;
    ZvDebug::out("Avg speed: p2p: %s; http: %s; total: %s. Desired speed: %s", speed_text(a.first).c_str(),
      speed_text(a.second).c_str(), speed_text(total).c_str(),
      desiredSpeed ? speed_text(desiredSpeed).c_str() : "n/a");
    if (minSpeed != 0)
    {
      // The two thresholds keep the flag from flapping. With a minimum of 1000 and a desired speed
      // of 5000, an average of 1000 sets it, 3000 leaves it set and 5000 clears it.
      if (!lowSpeed)
        lowSpeed = total <= minSpeed;
      else
        lowSpeed = total < (desiredSpeed ? desiredSpeed : minSpeed);
      if (!lowSpeed)
        lowTicks = 0;
    }
    if (desiredSpeed != 0)
    {
      if (total < desiredSpeed)
      {
        if (connected + toAdd < MAX_SEEDS)
          ++toAdd;
        else if (slowest.empty())
        {
          if (total <= 1024)
            ++toAdd;
        }
        else
        {
          // At exactly the cap the slowest seed is swapped for a new one. Above it, say with 9,
          // the seed is only removed, which brings the count back towards the cap.
          const bool atMax = connected + toAdd == MAX_SEEDS;
          disconnectSlowestHttpSeed(slowest);
          if (atMax)
            ++toAdd;
        }
      }
      else if (!slowest.empty())
        disconnectSlowestHttpSeed(slowest);
    }
  }

  for (size_t i = 0; i < toAdd; ++i)
  {
    const zv::string url = seeds.getSeed(project, version);
    if (url.empty())
      break; // the pool has none free now; a later step asks again
    torrent.addUrlSeed(url);
    seedSpeeds.emplace(url, SpeedStats(60));
    ZvDebug::out("HTTP seed %s added", hidden(url).c_str());
  }
}

// Serves dead seeds as well as slow ones. The url must not be a reference to the map's own key,
// because it is read again after the entry is erased.
void Balancer::disconnectSlowestHttpSeed(const zv::string &url)
{
  auto it = seedSpeeds.find(url);
  const uint64_t a = it == seedSpeeds.end() ? 0 : it->second.avg().second;
  ZvDebug::out("Slowest HTTP seed %s with average speed %s", hidden(url).c_str(), speed_text(a).c_str());
  torrent.removeUrlSeed(url);
  ZvDebug::out("HTTP seed %s removed", hidden(url).c_str());
  if (it != seedSpeeds.end())
    seedSpeeds.erase(it);
  if (stats)
    stats->gauge(("slowest_" + zvd_metric_host(zvd_url_metric_host(url))).c_str(), long(a / 1024));
}

void Balancer::addKnownSeed(const zv::string &url)
{
  if (!url.empty() && !seeds.isHighSeed(url))
    seedSpeeds.emplace(url, SpeedStats(60));
}

void Balancer::rotateHighBand()
{
  const zv::string old = highbandSeed;
  if (!old.empty())
    seeds.recall(old);
  // An empty answer leaves highbandOn set with no seed, so the next rotation asks again. When the
  // old address comes back, the torrent is left alone.
  highbandSeed = seeds.getHighSeed(project, version);
  if (highbandSeed == old)
    return;
  ZvDebug::out("Current highband HTTP seed changed from %s to %s", hidden(old).c_str(), hidden(highbandSeed).c_str());
  if (!old.empty())
    torrent.removeUrlSeed(old);
  if (!highbandSeed.empty())
    torrent.addUrlSeed(highbandSeed);
}

void Balancer::stopHighBand()
{
  if (!highbandOn)
    return;
  ZvDebug::out("Highband HTTP seed %s removed", hidden(highbandSeed).c_str());
  if (!highbandSeed.empty())
    torrent.removeUrlSeed(highbandSeed);
  highbandOn = false;
  seeds.recall(highbandSeed);
  highbandSeed.clear();
}
