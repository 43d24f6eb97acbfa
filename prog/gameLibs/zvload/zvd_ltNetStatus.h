// The network status of a running download, read from its torrent.
#pragma once
#include "zvd_downloader.h"
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

// The share of a download done, 0 to 1: the part of the bytes it had to download when it started (toDownload)
// that libtorrent no longer counts as wanted and missing (wanted - wantedDone). Its counters may pass each other
// for a moment, and what is missing may grow past the start's count: the share stays within 0..1 whatever they
// say, 1 when there was nothing to download or nothing is left.
float zvd_download_share(int64_t toDownload, int64_t wanted, int64_t wantedDone);

// False, with the status untouched, while the torrent has no metadata.
bool zvd_fill_lt_network_status(const libtorrent::torrent_handle &handle, const libtorrent::torrent_status &st,
  Zovix2DownloaderNetStatus &out, int64_t total);
