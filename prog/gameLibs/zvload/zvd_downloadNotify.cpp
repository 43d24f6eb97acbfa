// The download's report to the host: the files still to fetch (and the wait for the host's confirmation),
// the network status and the connected peers.
#include "zvd_download.h"
#include "zvd_fileUtils.h"
#include "zvd_ltDisk.h"
#include "zvd_ltNetStatus.h"
#include "zvd_peersInfo.h"
#include <zovix2/zv_debug.h>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_status.hpp>

namespace lt = libtorrent;

// Compares the wanted files of the torrent with the pieces the storage holds, tells the host what
// is still to fetch, and waits for its confirmation or a stop. notifyDownload drives this: it
// takes the list from getBrokenFiles, saves it, hands it to the host and then blocks. A null list
// means the action is stopping; an invalid handle gives an empty list. The remaining methods
// translate libtorrent's status and peers into the host's structures, with netStatus shared with
// the run loop under netStatusMutex.
ZvdStrings *ZvdProject::Download::getBrokenFiles(int64_t &total, int64_t &missing)
{
  total = 0;
  missing = 0;
  ZvdStrings *list = new ZvdStrings;
  const std::vector<lt::download_priority_t> prio =
    handle.is_valid() ? handle.get_file_priorities() : std::vector<lt::download_priority_t>();
  LtDisk &disk = project.getStorage();
  const ZvdZvp &zvp = project.getModel();
  uint32_t m = 0;
  for (int i = 0; i < torrentLayout.num_files(); ++i)
  {
    const lt::file_index_t f(i);
    if (torrentLayout.pad_file_at(f))
      continue;
    // Counts the files that aren't padding, which gives the manifest index: in a layout of file,
    // pad, file, i = 2 has idx 1. The count has to move before the skips below, or an unwanted
    // file would shift all later indices.
    const uint32_t idx = m++;
    if (size_t(i) >= prio.size() || prio[size_t(i)] == lt::dont_download || idx >= zvp.files.size())
      continue;
    if (stopEvent.check())
    {
      list->free();
      return nullptr;
    }
    total += zvp.files[idx].size;
    if (disk.isFileComplete(idx))
      fileCompleteAction(i, true);
    else
    {
      ZvDebug::out("Update file %s", zvp.files[idx].path.c_str());
      list->add(zvp.files[idx].path.str());
      project.setFileStatus(idx, IZovix2ZvpFile::STATUS_BROKEN);
      const int64_t size = torrentLayout.file_size(f);
      // An empty file has no last byte to map, as size - 1 would be -1; it is listed as broken but
      // adds no pieces.
      if (size > 0)
      {
        const int first = int(torrentLayout.map_file(f, 0, 1).piece);
        const int last = int(torrentLayout.map_file(f, size - 1, 1).piece);
        // Missing data is counted in whole pieces, since a piece is verified as a unit. With 1 MiB
        // pieces, a file of 3 full pieces that lacks the second adds 1 MiB here and 3 MiB to the
        // total.
        for (int p = first; p <= last; ++p)
          if (!disk.isPieceComplete(p))
            missing += torrentLayout.piece_size(lt::piece_index_t(p));
      }
    }
    if (stopEvent.check())
    {
      list->free();
      return nullptr;
    }
  }
  if (list->count())
  {
    ZvDebug::out("Total %u files to update", list->count());
    ZvDebug::out("Will download %s of total %s", ZvStr::bytesString(missing, "GB", "MB", "KB", "B").c_str(),
      ZvStr::bytesString(total, "GB", "MB", "KB", "B").c_str());
  }
  return list;
}

void ZvdProject::Download::notifyDownload()
{
  int64_t total = 0, toDownload = 0;
  ZvdStrings *list = getBrokenFiles(total, toDownload);
  if (stopEvent.check())
  {
    if (list)
      list->free();
    return;
  }
  if (!list)
    return;
  const ZvPath zvpPath(project.getZvpPath());
  zvd_save_file_list(zvpPath, *list);
  if (stopEvent.check())
  {
    list->free();
    return;
  }
  // On the stop paths above the list is freed here; once it has gone to the host this method
  // doesn't touch it again.
  project.onFilesToDownload(list, toDownload, total);
  if (!confirmationEvent.check())
  {
    ZvDebug::out("Waiting for download confirmation...");
    // The wait has no time limit, so the stop event must be part of it, or an unanswered host
    // would keep the action from ending.
    ZvEvent::waitMultiple(confirmationEvent, stopEvent, -1);
  }
}

// Marks every piece in the storage without looking at any data, so the caller must already know
// that the content is there.
void ZvdProject::Download::setAllPiecesComplete()
{
  if (!handle.is_valid() || !torrentInfo)
    return;
  for (int p = 0; p < torrentInfo->num_pieces(); ++p)
    project.getStorage().pieceComplete(p);
}

void ZvdProject::Download::getNetStatus(Zovix2DownloaderNetStatus &out)
{
  std::lock_guard<std::mutex> g(netStatusMutex);
  if (handle.is_valid())
  {
    const lt::torrent_status st = handle.status(lt::torrent_handle::query_accurate_download_counters);
    // Covers downloading, finished and seeding. In the checking states, or without a handle, the
    // caller gets the last values that were stored.
    if (st.state >= lt::torrent_status::downloading && st.state <= lt::torrent_status::seeding)
      zvd_fill_lt_network_status(handle, st, netStatus, bytesToDownload);
  }
  out = netStatus;
}

// Returns a new object for the caller to release. Null means there is no torrent, while a torrent
// without peers gives an empty list.
ZvdPeersInfo *ZvdProject::Download::getPeersInfo() const
{
  if (!handle.is_valid())
    return nullptr;
  std::vector<lt::peer_info> peers;
  handle.get_peer_info(peers);
  ZvdPeersInfo *out = new ZvdPeersInfo;
  for (const lt::peer_info &p : peers)
  {
    Zovix2DownloaderPeerInfo &r = out->add(p.ip.address().to_string(), p.client);
    r.port = p.ip.port();
    r.downloadSpeed = p.payload_down_speed;
    r.uploadSpeed = p.payload_up_speed;
    r.totalDownloaded = p.total_download;
    r.totalUploaded = p.total_upload;
    r.fromTracker = bool(p.source & lt::peer_info::tracker);
    r.fromDht = bool(p.source & lt::peer_info::dht);
    r.fromPex = bool(p.source & lt::peer_info::pex);
    r.fromLsd = bool(p.source & lt::peer_info::lsd);
    r.fromResumeData = bool(p.source & lt::peer_info::resume_data);
    r.choked = bool(p.flags & lt::peer_info::choked);
    r.remoteChoked = bool(p.flags & lt::peer_info::remote_choked);
    r.localConnection = bool(p.flags & lt::peer_info::outgoing_connection);
    r.queued = false;
    r.connecting = bool(p.flags & lt::peer_info::connecting);
    r.handshake = bool(p.flags & lt::peer_info::handshake);
    r.onParole = bool(p.flags & lt::peer_info::on_parole);
    r.snubbed = bool(p.flags & lt::peer_info::snubbed);
    r.holepunched = bool(p.flags & lt::peer_info::holepunched);
    r.seed = bool(p.flags & lt::peer_info::seed);
    r.failCount = p.failcount;
    // The kinds are 0 for a plain TCP peer, 1 for uTP, 2 for a web seed and 3 for an HTTP seed.
    // The seed types are tested first, as the uTP flag matters for ordinary peers alone.
    if (p.connection_type & lt::peer_info::web_seed)
      r.connectionKind = 2;
    else if (p.connection_type & lt::peer_info::http_seed)
      r.connectionKind = 3;
    else
      r.connectionKind = (p.flags & lt::peer_info::utp_socket) ? 1 : 0;
    r.sendQuota = p.send_quota;
    r.downloadRatePeak = p.download_rate_peak;
    r.rtt = p.rtt;
  }
  return out;
}
