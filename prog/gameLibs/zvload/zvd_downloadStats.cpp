/*
 * Turns one-second peer samples into metrics for the host's sink. tick() goes by the torrent
 * state: downloading feeds the total and per-host speed windows and lets sendStats() report them,
 * finished and seeding advance a separate counter, and other states clear both counters. Leaving
 * the downloading state restarts the 60-tick reporting period but keeps the samples already taken.
 */
#include "zvd_downloadStats.h"
#include "zvd_ltAlertPump.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_str.h>
#include <libtorrent/torrent_status.hpp>

namespace lt = libtorrent;

zv::string zvd_metric_host(const zv::string &host) { return ZvStr::replace(ZvStr::replace(host, '.', '_'), '-', '_'); }

ZvdDownloadStats::ZvdDownloadStats(IZovix2DownloaderStats *const &sink, const zv::set<zv::string> &seederTrackers,
  IZvdTorrentSeeds &torrent) :
  sink(sink), torrent(torrent), seederTrackers(seederTrackers)
{
}

void ZvdDownloadStats::counter(const char *name, const char *tagName, const char *tagValue)
{
  // Copied once, so the null test and the call below use the same pointer.
  IZovix2DownloaderStats *s = sink;
  if (!s)
    return;
  const ZvdStatTag tag{tagName, tagValue ? tagValue : ""};
  s->counter(name, 1, tagName ? &tag : nullptr, tagName ? 1 : 0);
}

void ZvdDownloadStats::gauge(const char *name, long value)
{
  if (IZovix2DownloaderStats *s = sink)
    s->gauge(name, value, nullptr, 0);
}

void ZvdDownloadStats::countError(int code)
{
  // Indexed by the error code, so the order is fixed: 2 is "space", 5 is "disk", and 9 or 10 falls
  // past the end.
  static const char *const names[] = {"unknown", "access", "space", "running", "zvp", "disk", "unzip", "locked",
    "network"};
  if (code >= 0 && code < int(sizeof(names) / sizeof(names[0])))
    return counter("error", "error", names[code]);
  ZvDebug::out("Error code %d is out of metrics name range", code);
  counter("error", "error", "metric_lost");
}

void ZvdDownloadStats::tick(int state, const ZvdPeerSpeeds &peers)
{
  if (state == lt::torrent_status::finished || state == lt::torrent_status::seeding)
  {
    ++seedTicks;
    // Nothing happens before 300 seeding ticks in a row, about five minutes. Then the trackers are
    // added once, and "seeder" is counted at ticks 300, 360, 420 and so on.
    if (seedTicks >= 300)
    {
      if (!trackersAdded)
      {
        for (const zv::string &url : seederTrackers)
        {
          ZvDebug::out("Using seed tracker %s", zvd_hidden_url(url).c_str());
          torrent.addTracker(url);
        }
        trackersAdded = true;
      }
      if (seedTicks % 60 == 0)
        counter("seeder", nullptr, nullptr);
    }
    ticks = 0;
    return;
  }
  seedTicks = 0;
  if (state != lt::torrent_status::downloading)
  {
    ticks = 0;
    return;
  }
  ++ticks;
  uint32_t p2p = 0, http = 0;
  zv::map<zv::string, uint64_t> hosts;
  for (const ZvdPeerSpeed &p : peers)
  {
    (p.urlSeed ? http : p2p) += uint32_t(p.downSpeed);
    if (p.urlSeed && !p.url.empty())
      hosts[zvd_url_metric_host(p.url)] += p.downSpeed;
  }
  totalSpeed.push(p2p, http);
  for (const auto &h : hosts)
    hostSpeeds.emplace(h.first, SpeedStats(60));
  // A known host with no connection this second gets a 0 sample. Without it the old average would
  // stand and sendStats() couldn't drop the host.
  for (auto &h : hostSpeeds)
  {
    auto now = hosts.find(h.first);
    h.second.push(0, now == hosts.end() ? 0 : now->second);
  }
  sendStats();
}

void ZvdDownloadStats::sendStats()
{
  for (auto it = hostSpeeds.begin(); it != hostSpeeds.end();)
    if (it->second.full() && it->second.avg().second == 0)
      it = hostSpeeds.erase(it);
    else
      ++it;
  if (!sink || ticks % 60 != 0)
    return;
  const SpeedStats::Pair a = totalSpeed.avg();
  const uint64_t total = a.first + a.second;
  // The averages are in bytes per second: a total below 1024 counts as stuck, and 1536 is reported
  // as 1 after the shift to KiB.
  if (total < 1024)
    counter("error", "error", "stuck");
  gauge("download_kbs", long(total >> 10));
  gauge("download_p2p_kbs", long(a.first >> 10));
  gauge("download_http_kbs", long(a.second >> 10));
  for (const auto &h : hostSpeeds)
    gauge(("http_" + zvd_metric_host(h.first)).c_str(), long(h.second.avg().second >> 10));
}
