// The flood guard: counts each connection's messages and reads its counters once a second, and cuts the
// connection when they pass limits far above what an honest client reaches; the session-wide checks run on the
// session's tick.
#include "zvd_floodGuard.h"
#include "zvd_floodGuardState.h"
#include <libtorrent/alert_types.hpp>
#include <libtorrent/peer_connection.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent.hpp>
#include <boost/asio/error.hpp>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <algorithm>

namespace lt = libtorrent;
using zvd_guard::Clock;
using zvd_guard::GuardState;

namespace
{
// libtorrent answers every interested and not-interested with an unchoke or a choke and queues the answer whether
// or not the peer reads it, answers each metadata request with a 16 KiB piece, logs each invalid request, and
// grows a connection's receive buffer while the socket holds more than it parsed: a peer that floods small
// messages and reads nothing grows these without end. The limits below are far above honest traffic.
// Choke, unchoke, interest, allowed-fast, suggest, have-all, have-none, bitfield and extension messages: an
// honest peer sends a few a second.
constexpr int CONTROL_PER_SECOND = 1000;
// Metadata requests (extension messages too): an honest peer asks for each 16 KiB piece of the metadata once.
constexpr int METADATA_PER_SECOND = 100;
// Metadata answers queued unread for a peer past which its further metadata requests go unanswered: the
// metadata of the largest game is a few pieces, which an honest peer reads as they come.
constexpr int64_t METADATA_HOLD_BYTES = 512 << 10;
// The messages of the wire protocol that grow what the session holds or does whatever the peer's data rate:
// requests it may not make (while it is choked, which the session answers with a reject, or beyond the requests
// the session allows outstanding), cancels, rejects, don't-haves and haves of pieces it announced already. An
// honest leecher sends a cancel for each block it got elsewhere in its last pieces and a few requests as it is
// choked: hundreds at a time. Requests within the queue are not counted however fast they come: a leecher on
// loopback sends 60,000 and more a second, each answered by a block it reads.
constexpr int BULK_PER_SECOND = 10000;
// Requests outside the torrent (a piece past the end, a block past its piece): an honest client sends none.
constexpr int INVALID_PER_SECOND = 100;
// Bytes of the messages other than block data that a peer sent, less those of the messages counted by the hooks
// above (libtorrent's protocol counter: keep-alives and port messages have no hook of their own, and an honest
// peer sends a few, and piece headers, 13 bytes a block, stay far below its data). A connection is cut only when
// its chatter passes this and also outweighs its data.
constexpr int64_t CHATTER_BYTES_PER_SECOND = 256 << 10;
// Block data waits in the send buffer up to the session's watermark (8 MiB); the rest is queued answers.
constexpr int64_t SEND_BUFFER_BYTES = 24 << 20;
// The longest request any client makes; libtorrent itself serves 16 KiB blocks.
constexpr int MAX_REQUEST = 128 * 1024;

class FloodPeer final : public lt::peer_plugin, public zvd_guard::IGuardedPeer
{
public:
  FloodPeer(const lt::peer_connection_handle &pc, std::shared_ptr<GuardState> state, bool refuse) :
    pc(pc), state(std::move(state)), remote(pc.remote()), addr(remote.address()), incoming(!pc.is_outgoing()),
    windowStart(Clock::now()), active(windowStart), refuseAtHandshake(refuse), cut(refuse)
  {
  }

  lt::string_view type() const override { return "zvd_flood_guard"; }

  bool on_handshake(lt::span<const char>) override
  {
    if (refuseAtHandshake)
      disconnect();
    return true;
  }

  bool on_choke() override { return control(5); }
  bool on_unchoke() override { return control(5); }
  bool on_interested() override
  {
    active = Clock::now();
    return control(5);
  }
  bool on_not_interested() override { return control(5); }
  bool on_allowed_fast(lt::piece_index_t) override { return control(9); }
  bool on_suggest(lt::piece_index_t) override { return control(9); }
  bool on_have_all() override { return control(5); }
  bool on_have_none() override { return control(5); }
  bool on_bitfield(const lt::bitfield &b) override { return control(5 + (b.size() + 7) / 8); }
  // Called again as an extension message comes in; the last call holds its whole body.
  bool on_extended(int length, int, lt::span<const char> body) override
  {
    if (body.size() != length)
      return cut;
    // A metadata request's bencoded keys come sorted: msg_type 0 first.
    static constexpr char REQUEST[] = "d8:msg_typei0e";
    if (body.size() >= lt::span<const char>::difference_type(sizeof(REQUEST) - 1) &&
        memcmp(body.data(), REQUEST, sizeof(REQUEST) - 1) == 0)
    {
      if (count(metadataCount, METADATA_PER_SECOND, "more than %d metadata requests in a second"))
        return true;
      // The answer is queued whether or not the peer reads: held back while earlier ones lie unread.
      auto conn = pc.native_handle();
      if (conn && conn->send_buffer_size() > METADATA_HOLD_BYTES)
      {
        control(6 + length);
        return true;
      }
    }
    return control(6 + length);
  }
  bool on_unknown_message(int length, int, lt::span<const char> body) override
  {
    return body.size() == length ? control(5 + length) : cut;
  }
  bool on_have(lt::piece_index_t piece) override { return bulk(9, announced(piece)); }
  bool on_dont_have(lt::piece_index_t) override { return bulk(9); }
  bool on_request(const lt::peer_request &r) override
  {
    active = Clock::now();
    if (!validRequest(r) && count(invalidCount, INVALID_PER_SECOND, "more than %d invalid requests in a second"))
      return true;
    auto conn = pc.native_handle();
    return bulk(17, conn && (conn->is_choked() || ++queuedRequests > ZVD_REQUEST_QUEUE));
  }
  bool on_piece(const lt::peer_request &, lt::span<const char>) override
  {
    active = Clock::now();
    return cut;
  }
  void sent_piece(const lt::peer_request &r) override
  {
    answered();
    state->queued(r.length);
  }
  void sent_reject_request(const lt::peer_request &) override { answered(); }
  // A choke drops the peer's requests.
  void sent_choke() override { queuedRequests = 0; }
  bool on_cancel(const lt::peer_request &) override
  {
    answered();
    return bulk(17);
  }
  bool on_reject(const lt::peer_request &) override { return bulk(17); }

  void tick() override
  {
    auto conn = pc.native_handle();
    if (cut || !conn)
      return;
    const lt::stat &s = conn->statistics();
    watchReading(*conn, s);
    const int64_t protocol = s.total_protocol_download(), payload = s.total_payload_download();
    // The messages with a hook of their own are bounded by their counts: a leecher on a fast link sends 1 MB a
    // second of requests alone at 1 GB/s.
    const int64_t chatter = protocol - lastProtocol - hookedBytes, data = payload - lastPayload;
    lastProtocol = protocol;
    lastPayload = payload;
    hookedBytes = 0;
    if (chatter > CHATTER_BYTES_PER_SECOND && chatter > data)
      cutPeer(zvd_guard::FLOOD_REFUSE_FOR, "%lld bytes a second of messages other than data", (long long)chatter);
    else if (conn->send_buffer_size() > SEND_BUFFER_BYTES)
      cutPeer(zvd_guard::FLOOD_REFUSE_FOR, "%d bytes queued for it unread", conn->send_buffer_size());
  }

  const lt::address &address() const override { return addr; }
  bool isCut() const override { return cut; }
  bool isIncoming() const override { return incoming; }
  // A peer interested in the session's pieces (waiting to be unchoked, say), or one with pieces the session
  // wants, is not idle.
  Clock::time_point lastActive() const override
  {
    auto conn = pc.native_handle();
    return conn && !cut && (conn->is_peer_interested() || conn->is_interesting()) ? Clock::now() : active;
  }
  int64_t unreadBytes() const override
  {
    auto conn = pc.native_handle();
    return conn ? int64_t(conn->send_buffer_size()) + conn->num_reading_bytes() : 0;
  }
  bool uploadedTo() const override
  {
    auto conn = pc.native_handle();
    return conn && !cut && !conn->is_choked();
  }
  bool notReading() const override { return stalledSeconds >= zvd_guard::READ_WINDOW_SECONDS; }
  void cutFor(const char *why, std::chrono::seconds refuseFor) override { cutPeer(refuseFor, "%s", why); }

private:
  // True tells libtorrent the message is handled: a cut peer's messages are dropped unanswered.
  // bytes: the message's size on the wire, left out of the chatter figure.
  bool control(int64_t bytes)
  {
    hookedBytes += bytes;
    return count(controlCount, CONTROL_PER_SECOND, "more than %d control messages in a second");
  }
  // counted: whether the message is of those that can grow (a request may be within its queue).
  bool bulk(int64_t bytes, bool counted = true)
  {
    hookedBytes += bytes;
    return counted &&
      count(bulkCount, BULK_PER_SECOND, "more than %d cancels, rejects, repeated haves and requests it may not make in a second");
  }

  // Whether the peer announced the piece already (its have is a repeat).
  bool announced(lt::piece_index_t piece) const
  {
    auto conn = pc.native_handle();
    auto t = conn ? conn->associated_torrent().lock() : nullptr;
    return t && t->valid_metadata() && piece >= lt::piece_index_t(0) && piece < t->torrent_file().end_piece() &&
      pc.has_piece(piece);
  }

  // The peer's requests the session holds: each is answered by a block, a reject or the peer's cancel (a
  // request whose block was on its way when the cancel came is answered twice).
  void answered() { queuedRequests = std::max(0, queuedRequests - 1); }

  // Once a second: whether bytes were queued for the peer all that second while its socket took fewer than
  // READ_FLOOR of them and the session waited on the socket, not on an upload rate limit.
  void watchReading(const lt::peer_connection &conn, const lt::stat &s)
  {
    const int64_t sent = s.total_upload(), queued = conn.send_buffer_size();
    bool stalled = queued > 0 && queuedAtTick > 0 && sent - sentAtTick < zvd_guard::READ_FLOOR;
    if (stalled)
    {
      lt::peer_info info;
      pc.get_peer_info(info);
      stalled = bool(info.write_state & lt::peer_info::bw_network);
    }
    stalledSeconds = stalled ? stalledSeconds + 1 : 0;
    sentAtTick = sent;
    queuedAtTick = queued;
  }

  bool validRequest(const lt::peer_request &r) const
  {
    // An incoming connection has its torrent only once its handshake named it, after the guard met it.
    auto conn = pc.native_handle();
    auto t = conn ? conn->associated_torrent().lock() : nullptr;
    if (!t || !t->valid_metadata())
      return true;
    const lt::torrent_info &ti = t->torrent_file();
    if (r.piece < lt::piece_index_t(0) || r.piece >= ti.end_piece())
      return false;
    const int size = ti.piece_size(r.piece);
    return r.start >= 0 && r.start < size && r.length > 0 && r.length <= size - r.start && r.length <= MAX_REQUEST;
  }

  bool count(int &counter, int limit, const char *why)
  {
    if (cut)
      return true;
    const Clock::time_point now = Clock::now();
    if (now - windowStart >= std::chrono::seconds(1))
    {
      windowStart = now;
      controlCount = bulkCount = invalidCount = metadataCount = 0;
    }
    if (++counter <= limit)
      return false;
    cutPeer(zvd_guard::FLOOD_REFUSE_FOR, why, limit);
    return true;
  }

  void cutPeer(std::chrono::seconds refuseFor, const char *fmt, ...) __attribute__((format(printf, 3, 4)))
  {
    char why[160];
    va_list args;
    va_start(args, fmt);
    vsnprintf(why, sizeof(why), fmt, args);
    va_end(args);
    cut = true;
    const Clock::time_point now = Clock::now();
    state->log(remote, "cut", "cut: %s", why);
    state->refuse(remote.address(), now, refuseFor);
    state->noteCut(now);
    disconnect();
  }

  void disconnect()
  {
    if (!pc.native_handle())
      return; // the connection is gone already
    pc.disconnect(boost::asio::error::no_buffer_space, lt::operation_t::bittorrent,
      lt::peer_connection_interface::peer_error);
  }

  lt::peer_connection_handle pc;
  std::shared_ptr<GuardState> state;
  const lt::tcp::endpoint remote;
  const lt::address addr;
  const bool incoming;
  Clock::time_point windowStart, active;
  int controlCount = 0, bulkCount = 0, invalidCount = 0, metadataCount = 0;
  int64_t lastProtocol = 0, lastPayload = 0, hookedBytes = 0;
  int64_t sentAtTick = 0, queuedAtTick = 0;
  int stalledSeconds = 0;
  int queuedRequests = 0;
  bool refuseAtHandshake;
  bool cut = false;
};

class FloodTorrent final : public lt::torrent_plugin
{
public:
  explicit FloodTorrent(std::shared_ptr<GuardState> state) : state(std::move(state)) {}

  std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle &pc) override
  {
    // HTTP seeds speak no wire protocol: their replies are bounded by max_http_recv_buffer_size.
    if (pc.type() != lt::connection_type::bittorrent)
      return nullptr;
    const lt::tcp::endpoint &remote = pc.remote();
    const Clock::time_point now = Clock::now();
    if (!pc.is_outgoing())
      state->attached(remote);
    bool refuse = state->refused(remote.address(), now);
    int all = 0;
    if (!refuse && !pc.is_outgoing())
    {
      if (state->countFrom(remote.address(), all) >= zvd_guard::PER_ADDRESS)
      {
        refuse = true;
        state->log(remote, "per address", "refused: %d connections from its address already", zvd_guard::PER_ADDRESS);
      }
      else if (all >= state->slotsKept())
        state->makeRoom();
    }
    auto peer = std::make_shared<FloodPeer>(pc, state, refuse);
    state->add(peer);
    return peer;
  }

private:
  std::shared_ptr<GuardState> state;
};

class FloodGuard final : public lt::plugin
{
public:
  explicit FloodGuard(std::shared_ptr<const ZvdFloodGuardSettings> settings) :
    state(std::make_shared<GuardState>(std::move(settings)))
  {
  }

  feature_flags_t implemented_features() override { return tick_feature | alert_feature; }
  void on_alert(const lt::alert *a) override
  {
    // Posted as the session accepts a connection, before it has a slot or a torrent.
    if (auto *in = lt::alert_cast<lt::incoming_connection_alert>(a))
    {
      const lt::tcp::endpoint from = in->endpoint;
      const std::string why = state->connected(from, Clock::now());
      if (!why.empty())
        state->log(from, "cut", "cut: %s", why.c_str());
    }
  }
  void added(const lt::session_handle &s) override { state->attach(s); }
  std::shared_ptr<lt::torrent_plugin> new_torrent(const lt::torrent_handle &, lt::client_data_t) override
  {
    return std::make_shared<FloodTorrent>(state);
  }
  void on_tick() override { state->tick(Clock::now()); }

private:
  std::shared_ptr<GuardState> state;
};
} // namespace

std::shared_ptr<lt::plugin> zvd_flood_guard(std::shared_ptr<const ZvdFloodGuardSettings> settings)
{
  return std::make_shared<FloodGuard>(std::move(settings));
}
