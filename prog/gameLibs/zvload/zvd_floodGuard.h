// The session's guard against a peer that floods small messages: a libtorrent extension, added beside smart ban.
#pragma once
#include <libtorrent/extensions.hpp>
#include <memory>

// Cuts a BitTorrent connection whose message rate, chatter or buffers pass limits that no honest client reaches,
// with one log line naming the peer and why.
std::shared_ptr<libtorrent::plugin> zvd_flood_guard();
