// The session's guard against peers that flood, stall or crowd it: a libtorrent extension, added before the
// others so that it sees every message first.
#pragma once
#include <libtorrent/extensions.hpp>
#include <atomic>
#include <memory>

// What the guard takes from the session's settings while it runs.
struct ZvdFloodGuardSettings
{
  std::atomic<int> connectionsLimit{50};
};

// Cuts a BitTorrent connection whose message rate, chatter, invalid requests or unread buffers pass limits that no
// honest client reaches, bounds the answers queued unread for all peers together, allows a few connections from
// one address and keeps slots free by cutting idle connections while the slots are nearly full; one log line
// (limited a peer) names the peer and why.
std::shared_ptr<libtorrent::plugin> zvd_flood_guard(std::shared_ptr<const ZvdFloodGuardSettings> settings);
