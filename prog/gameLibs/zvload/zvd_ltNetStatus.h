// The network status of a running download, read from its torrent.
#pragma once
#include "zvd_downloader.h"
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

// False, with the status untouched, while the torrent has no metadata.
bool zvd_fill_lt_network_status(const libtorrent::torrent_handle &handle, const libtorrent::torrent_status &st,
  Zovix2DownloaderNetStatus &out, int64_t total);
