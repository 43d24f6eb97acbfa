// The hostile peer's view of a libtorrent torrent: its info-hash and sizes (header only, for programs that link
// libtorrent).
#pragma once
#include <hostilePeer/hostile_peer.h>
#include <libtorrent/torrent_info.hpp>
#include <algorithm>

namespace hostile_peer
{
inline Torrent torrent_of(const libtorrent::torrent_info &ti)
{
  Torrent t{};
  const libtorrent::sha1_hash h = ti.info_hashes().v1;
  std::copy(h.begin(), h.end(), t.infoHash.begin());
  t.pieces = ti.num_pieces();
  t.pieceLength = ti.piece_length();
  t.totalSize = ti.total_size();
  return t;
}
} // namespace hostile_peer
