// The flood guard: counts each connection's messages and reads its buffers once a second, and cuts the connection
// when they pass limits far above what an honest client reaches.
#include "zvd_floodGuard.h"
#include <zovix2/zv_debug.h>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_info.hpp>
#include <boost/asio/error.hpp>
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <stdarg.h>
#include <stdio.h>

namespace lt = libtorrent;

namespace
{
// libtorrent answers every interested and not-interested with an unchoke or a choke and queues the answer whether
// or not the peer reads it, and grows a connection's receive buffer while the socket holds more than it parsed:
// a peer that floods small messages and reads nothing grows both without end. The limits below are far above
// honest traffic.
// Choke, unchoke, interest, allowed-fast, suggest, have-all, have-none, bitfield and extension messages: an
// honest peer sends a few a second.
constexpr int CONTROL_PER_SECOND = 1000;
// Haves, requests, cancels and rejects: honest peers send haves in bursts of a few hundred and a leecher on a
// fast link requests several thousand blocks a second (16 KiB blocks at 100 MB/s are 6,400 a second).
constexpr int BULK_PER_SECOND = 100000;
// Received bytes other than block data (keep-alives and port messages have no hook of their own): an honest
// leecher's requests and haves come to about 100 KB a second at several thousand requests a second, and a
// seed's piece headers and the IP overhead stay at a few per cent of its data. A connection is cut only when
// its chatter passes this and also outweighs its data.
constexpr int CHATTER_BYTES_PER_SECOND = 1 << 20;
// Block data waits in the send buffer up to the session's watermark (8 MiB); the rest is queued answers.
constexpr int SEND_BUFFER_BYTES = 24 << 20;

// A cut peer that connects again at once would flood again until it is cut again, and a line would be logged for
// each cut: its address is refused for a while, without a log line. The list is bounded too.
constexpr std::chrono::minutes REFUSE_FOR{5};
constexpr size_t MAX_REFUSED = 1024;

using Clock = std::chrono::steady_clock;

// The addresses of the peers cut lately, shared by every torrent of the session.
class CutList
{
public:
  void add(const lt::address &a, Clock::time_point now)
  {
    std::lock_guard<std::mutex> guard(mutex);
    for (auto it = until.begin(); it != until.end();)
      it = it->second <= now ? until.erase(it) : std::next(it);
    if (until.size() >= MAX_REFUSED && !until.count(a))
      until.erase(std::min_element(until.begin(), until.end(),
        [](const auto &x, const auto &y) { return x.second < y.second; }));
    until[a] = now + REFUSE_FOR;
  }
  bool refused(const lt::address &a, Clock::time_point now) const
  {
    std::lock_guard<std::mutex> guard(mutex);
    auto it = until.find(a);
    return it != until.end() && it->second > now;
  }

private:
  mutable std::mutex mutex;
  std::map<lt::address, Clock::time_point> until;
};

class FloodPeer final : public lt::peer_plugin
{
public:
  FloodPeer(const lt::peer_connection_handle &pc, std::shared_ptr<CutList> cuts, bool refused) :
    pc(pc), cuts(std::move(cuts)), windowStart(Clock::now()), cut(refused)
  {
  }

  lt::string_view type() const override { return "zvd_flood_guard"; }

  bool on_handshake(lt::span<const char>) override
  {
    if (cut)
      disconnect();
    return true;
  }

  bool on_choke() override { return control(); }
  bool on_unchoke() override { return control(); }
  bool on_interested() override { return control(); }
  bool on_not_interested() override { return control(); }
  bool on_allowed_fast(lt::piece_index_t) override { return control(); }
  bool on_suggest(lt::piece_index_t) override { return control(); }
  bool on_have_all() override { return control(); }
  bool on_have_none() override { return control(); }
  bool on_bitfield(const lt::bitfield &) override { return control(); }
  // Called again as an extension message comes in; the last call holds its whole body.
  bool on_extended(int length, int, lt::span<const char> body) override
  {
    return body.size() == length ? control() : cut;
  }
  bool on_unknown_message(int length, int, lt::span<const char> body) override
  {
    return body.size() == length ? control() : cut;
  }
  bool on_have(lt::piece_index_t) override { return bulk(); }
  bool on_dont_have(lt::piece_index_t) override { return bulk(); }
  bool on_request(const lt::peer_request &) override { return bulk(); }
  bool on_cancel(const lt::peer_request &) override { return bulk(); }
  bool on_reject(const lt::peer_request &) override { return bulk(); }

  void tick() override
  {
    if (cut)
      return;
    lt::peer_info info;
    pc.get_peer_info(info);
    const int chatter = info.down_speed - info.payload_down_speed;
    if (chatter > CHATTER_BYTES_PER_SECOND && chatter > info.payload_down_speed)
      cutPeer("%d bytes a second of messages other than data", chatter);
    else if (info.used_send_buffer > SEND_BUFFER_BYTES)
      cutPeer("%d bytes queued for it unread", info.used_send_buffer);
  }

private:
  // True tells libtorrent the message is handled: a cut peer's messages are dropped unanswered.
  bool control() { return count(controlCount, CONTROL_PER_SECOND, "control"); }
  bool bulk() { return count(bulkCount, BULK_PER_SECOND, "have, request, cancel and reject"); }

  bool count(int &counter, int limit, const char *what)
  {
    if (cut)
      return true;
    const Clock::time_point now = Clock::now();
    if (now - windowStart >= std::chrono::seconds(1))
    {
      windowStart = now;
      controlCount = bulkCount = 0;
    }
    if (++counter <= limit)
      return false;
    cutPeer("more than %d %s messages in a second", limit, what);
    return true;
  }

  void cutPeer(const char *fmt, ...)
  {
    char why[128];
    va_list args;
    va_start(args, fmt);
    vsnprintf(why, sizeof(why), fmt, args);
    va_end(args);
    cut = true;
    const lt::tcp::endpoint &remote = pc.remote();
    ZvDebug::out("Flood guard: peer %s:%u cut: %s", remote.address().to_string().c_str(), unsigned(remote.port()),
      why);
    cuts->add(remote.address(), Clock::now());
    disconnect();
  }

  void disconnect()
  {
    pc.disconnect(boost::asio::error::no_buffer_space, lt::operation_t::bittorrent,
      lt::peer_connection_interface::peer_error);
  }

  lt::peer_connection_handle pc;
  std::shared_ptr<CutList> cuts;
  Clock::time_point windowStart;
  int controlCount = 0;
  int bulkCount = 0;
  bool cut = false;
};

class FloodTorrent final : public lt::torrent_plugin
{
public:
  explicit FloodTorrent(std::shared_ptr<CutList> cuts) : cuts(std::move(cuts)) {}

  std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle &pc) override
  {
    // HTTP seeds speak no wire protocol: their replies are bounded by max_http_recv_buffer_size.
    if (pc.type() != lt::connection_type::bittorrent)
      return nullptr;
    return std::make_shared<FloodPeer>(pc, cuts, cuts->refused(pc.remote().address(), Clock::now()));
  }

private:
  std::shared_ptr<CutList> cuts;
};

class FloodGuard final : public lt::plugin
{
public:
  std::shared_ptr<lt::torrent_plugin> new_torrent(const lt::torrent_handle &, lt::client_data_t) override
  {
    return std::make_shared<FloodTorrent>(cuts);
  }

private:
  std::shared_ptr<CutList> cuts = std::make_shared<CutList>();
};
} // namespace

std::shared_ptr<lt::plugin> zvd_flood_guard() { return std::make_shared<FloodGuard>(); }
