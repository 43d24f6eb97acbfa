/*
 * Condenses libtorrent's torrent status and peer list into the downloader's own status record.
 * Byte counts and times come from the status passed in, while speeds and the split into peers and
 * web seeds are summed from a peer list fetched here, so the two can be from slightly different
 * moments.
 */
#include "zvd_ltNetStatus.h"
#include <zovix2/zv_debug.h>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_info.hpp>
#include <chrono>

namespace lt = libtorrent;

static int64_t seconds(std::chrono::seconds s) { return int64_t(s.count()); }

float zvd_download_share(int64_t toDownload, int64_t wanted, int64_t wantedDone)
{
  const int64_t rest = wanted - wantedDone;
  if (toDownload <= 0 || rest <= 0)
    return 1.0f;
  if (rest >= toDownload)
    return 0.0f;
  // With 100 bytes to fetch at the start and 240 of 300 wanted bytes done, 60 are missing and the
  // share is (100 - 60) / 100 = 0.4.
  return float(double(toDownload - rest) / double(toDownload));
}

bool zvd_fill_lt_network_status(const lt::torrent_handle &handle, const lt::torrent_status &st,
  Zovix2DownloaderNetStatus &out, int64_t total)
{
  const std::shared_ptr<const lt::torrent_info> info = handle.torrent_file();
  if (!info)
  {
    ZvDebug::out("No torrent info found");
    return false;
  }
  const int64_t rest = st.total_wanted - st.total_wanted_done;
  out.rest = rest;
  // The share is measured against what this download had to fetch, as bytes already on disk would
  // inflate libtorrent's own figure. In other states, such as checking, that figure is used as it
  // is.
  if (st.state == lt::torrent_status::downloading)
    out.progress = zvd_download_share(total, st.total_wanted, st.total_wanted_done);
  else
    out.progress = st.progress;
  out.paused = bool(st.flags & lt::torrent_flags::paused);
  out.torrentSize = info->total_size();
  out.total = st.total_wanted;
  out.downloaded = st.total_payload_download;
  out.uploaded = st.total_payload_upload;
  out.numPeers = st.num_peers;
  out.activeTime = seconds(st.active_duration);
  out.finishedTime = seconds(st.finished_duration);
  out.seedingTime = seconds(st.seeding_duration);

  std::vector<lt::peer_info> peers;
  handle.get_peer_info(peers);
  int32_t p2p = 0, web = 0;
  int64_t up = 0, p2pSpeed = 0, webSpeed = 0;
  for (const lt::peer_info &p : peers)
  {
    up += p.payload_up_speed;
    if (p.connection_type & (lt::peer_info::web_seed | lt::peer_info::http_seed))
    {
      ++web;
      webSpeed += p.payload_down_speed;
    }
    else
    {
      ++p2p;
      p2pSpeed += p.payload_down_speed;
    }
  }
  out.p2pPeers = p2p;
  out.webSeeds = web;
  out.uploadSpeed = up;
  out.p2pSpeed = p2pSpeed;
  out.webSpeed = webSpeed;
  const uint64_t speed = uint64_t(p2pSpeed + webSpeed);
  // Seconds left, or -1 without peers: 600 bytes at 200 a second give 3.
  out.eta = peers.empty() || uint32_t(speed) == 0 ? -1 : int64_t(uint64_t(rest) / speed);
  return true;
}
