// The session's guard against peers that flood, stall or crowd it: a libtorrent extension, added before the
// others so that it sees every message first.
#pragma once
#include <libtorrent/extensions.hpp>
#include <atomic>
#include <memory>

// Session settings the guard relies on, set by the session as it is made.
// Block data libtorrent keeps queued for a peer: up to a second of its rate within these (the guard lowers the
// upper one while many peers are uploaded to, so that their queues together stay within its budget).
inline constexpr int ZVD_SEND_BUFFER_LOW_WATERMARK = 2 << 20;
inline constexpr int ZVD_SEND_BUFFER_WATERMARK = 8 << 20;
// Requests a peer may have outstanding; libtorrent rejects those beyond.
inline constexpr int ZVD_REQUEST_QUEUE = 5000;
// Seconds a connection has for its handshake before libtorrent closes it.
inline constexpr int ZVD_HANDSHAKE_TIMEOUT = 7;

// What the guard takes from the session's settings while it runs.
struct ZvdFloodGuardSettings
{
  std::atomic<int> connectionsLimit{50};
};

// Cuts a BitTorrent connection whose message rate, chatter, invalid requests or unread buffers pass limits that no
// honest client reaches, keeps the answers queued for all peers together within a budget (holding block data back
// while peers read, cutting peers that do not), allows a few connections from one address from the moment they are
// accepted and keeps slots free by cutting idle connections while the slots are nearly full; one log line
// (limited a peer) names the peer and why.
std::shared_ptr<libtorrent::plugin> zvd_flood_guard(std::shared_ptr<const ZvdFloodGuardSettings> settings);
