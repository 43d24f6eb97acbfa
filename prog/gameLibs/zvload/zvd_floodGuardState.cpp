// The flood guard's session-wide checks: the refused addresses, the unread budget and the free slots.
#include "zvd_floodGuardState.h"
#include <zovix2/zv_debug.h>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/settings_pack.hpp>
#include <boost/asio/post.hpp>
#include <algorithm>
#include <malloc.h>
#include <stdarg.h>
#include <stdio.h>

namespace zvd_guard
{
namespace
{
// Refused addresses kept at most: the one whose time ends first goes.
constexpr size_t MAX_REFUSED = 1024;
// Connections in their handshake kept at most: the session accepts connections at a rate the guard refuses.
constexpr size_t MAX_IN_HANDSHAKE = 4096;
// The watermark is set in steps of this, so that peers coming and going set it again only now and then.
constexpr int WATERMARK_STEP = 64 << 10;
// The buffers of cut connections are freed a moment after the cut; glibc keeps freed memory in its arenas, so
// it is handed back to the system once they are gone.
constexpr std::chrono::seconds TRIM_AFTER_CUT{2};
} // namespace

void GuardState::attach(const libtorrent::session_handle &s)
{
  std::lock_guard<std::mutex> g(mutex);
  session = s;
}

libtorrent::session_handle GuardState::attachedSession() const
{
  std::lock_guard<std::mutex> g(mutex);
  return session;
}

void GuardState::refuse(const libtorrent::address &a, Clock::time_point now, std::chrono::seconds refuseFor)
{
  std::lock_guard<std::mutex> g(mutex);
  if (refusedUntil.size() >= MAX_REFUSED && !refusedUntil.count(a))
    refusedUntil.erase(std::min_element(refusedUntil.begin(), refusedUntil.end(),
      [](const auto &x, const auto &y) { return x.second < y.second; }));
  refusedUntil[a] = std::max(refusedUntil[a], now + refuseFor);
  filterChanged = true;
}

std::string GuardState::connected(const libtorrent::tcp::endpoint &from, Clock::time_point now)
{
  const libtorrent::address &a = from.address();
  char why[96];
  {
    std::lock_guard<std::mutex> g(mutex);
    if (refusedLocked(a, now))
      return {}; // refused already: the IP filter ends its connections as they come
    if (connects.size() >= MAX_REFUSED && !connects.count(a))
      connects.clear(); // counts of a second: losing them only delays a refusal
    Connects &c = connects[a];
    if (now - c.start >= std::chrono::seconds(1))
      c = Connects{now, 0};
    if (++c.count > CONNECTS_PER_SECOND)
    {
      connects.erase(a);
      snprintf(why, sizeof(why), "more than %d connections a second from its address", CONNECTS_PER_SECOND);
    }
    else
    {
      if (inHandshake.size() >= MAX_IN_HANDSHAKE)
        forgetPastHandshakesLocked(now);
      if (inHandshake.size() >= MAX_IN_HANDSHAKE)
        inHandshake.erase(std::min_element(inHandshake.begin(), inHandshake.end(),
          [](const auto &x, const auto &y) { return x.second < y.second; }));
      inHandshake[from] = now;
      if (inHandshakeLocked(a, now) <= PER_ADDRESS)
        return {};
      snprintf(why, sizeof(why), "more than %d connections from its address in their handshake", PER_ADDRESS);
    }
  }
  refuse(a, now);
  // Soon rather than on the next tick, so that the address's next connections take no slot; posted, as the
  // session is in the middle of accepting this one and of posting its alert.
  if (libtorrent::session_handle s = attachedSession(); s.is_valid())
    boost::asio::post(s.get_context(), [w = weak_from_this()] {
      if (auto state = w.lock())
        state->applyFilter(Clock::now());
    });
  return why;
}

void GuardState::attached(const libtorrent::tcp::endpoint &from)
{
  std::lock_guard<std::mutex> g(mutex);
  inHandshake.erase(from);
}

void GuardState::forgetPastHandshakesLocked(Clock::time_point now)
{
  std::erase_if(inHandshake, [&](const auto &e) { return now - e.second >= IN_HANDSHAKE_FOR; });
}

int GuardState::inHandshakeLocked(const libtorrent::address &a, Clock::time_point now)
{
  int n = 0;
  // Endpoints sort by address first: the address's entries lie together.
  for (auto it = inHandshake.lower_bound(libtorrent::tcp::endpoint(a, 0)); it != inHandshake.end() &&
       it->first.address() == a;)
    if (now - it->second >= IN_HANDSHAKE_FOR)
      it = inHandshake.erase(it);
    else
      ++n, ++it;
  return n;
}

void GuardState::makeRoom()
{
  std::lock_guard<std::mutex> g(mutex);
  roomWanted = true;
}

int GuardState::slotsKept() const { return std::max(1, settings->connectionsLimit.load() - FREE_SLOTS); }

// The refused addresses go into the session's IP filter: a refused peer's connection then ends as it is accepted
// and takes no slot, and the session drops the address's other connections.
void GuardState::applyFilter(Clock::time_point now)
{
  libtorrent::ip_filter filter;
  libtorrent::session_handle s;
  {
    std::lock_guard<std::mutex> g(mutex);
    for (auto it = refusedUntil.begin(); it != refusedUntil.end();)
      if (it->second <= now)
        it = refusedUntil.erase(it), filterChanged = true;
      else
        ++it;
    if (!filterChanged || !session.is_valid())
      return;
    filterChanged = false;
    for (const auto &r : refusedUntil)
      filter.add_rule(r.first, r.first, libtorrent::ip_filter::blocked);
    s = session;
  }
  s.set_ip_filter(filter);
}

bool GuardState::refusedLocked(const libtorrent::address &a, Clock::time_point now) const
{
  auto it = refusedUntil.find(a);
  return it != refusedUntil.end() && it->second > now;
}

bool GuardState::refused(const libtorrent::address &a, Clock::time_point now) const
{
  std::lock_guard<std::mutex> g(mutex);
  return refusedLocked(a, now);
}

void GuardState::add(const std::shared_ptr<IGuardedPeer> &p)
{
  std::lock_guard<std::mutex> g(mutex);
  std::erase_if(peers, [](const std::weak_ptr<IGuardedPeer> &w) { return w.expired(); });
  peers.push_back(p);
}

std::vector<std::shared_ptr<IGuardedPeer>> GuardState::live(int64_t *heldByCut)
{
  std::vector<std::shared_ptr<IGuardedPeer>> out;
  std::lock_guard<std::mutex> g(mutex);
  std::erase_if(peers, [](const std::weak_ptr<IGuardedPeer> &w) { return w.expired(); });
  if (heldByCut)
    *heldByCut = 0;
  for (const auto &w : peers)
    if (auto p = w.lock(); p && !p->isCut())
      out.push_back(std::move(p));
    else if (p && heldByCut)
      *heldByCut += p->unreadBytes();
  return out;
}

int GuardState::countFrom(const libtorrent::address &a, int &all)
{
  int n = 0;
  all = 0;
  for (const auto &p : live())
  {
    n += p->address() == a;
    ++all;
  }
  std::lock_guard<std::mutex> g(mutex);
  const Clock::time_point now = Clock::now();
  forgetPastHandshakesLocked(now);
  n += inHandshakeLocked(a, now);
  all += int(inHandshake.size());
  return n;
}

void GuardState::noteCut(Clock::time_point now)
{
  std::lock_guard<std::mutex> g(mutex);
  trimAt = std::min(trimAt, now + TRIM_AFTER_CUT);
}

void GuardState::log(const libtorrent::tcp::endpoint &peer, const char *kind, const char *fmt, ...)
{
  char text[256];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  std::string report;
  const bool admitted = lines.admit("Flood guard: peer " + peer.address().to_string() + ", " + kind, report);
  if (!report.empty())
    ZvDebug::out("%s", report.c_str());
  if (admitted)
    ZvDebug::out("Flood guard: peer %s:%u %s", peer.address().to_string().c_str(), unsigned(peer.port()), text);
}

void GuardState::queued(int bytes)
{
  queuedSinceCheck += bytes;
  if (queuedSinceCheck < CHECK_AFTER_QUEUED || checkPosted)
    return;
  libtorrent::session_handle s = attachedSession();
  if (!s.is_valid())
    return;
  // Posted: the peer that queues the block is inside its own write, where it is not cut safely.
  checkPosted = true;
  boost::asio::post(s.get_context(), [w = weak_from_this()] {
    if (auto state = w.lock())
    {
      state->checkPosted = false;
      state->lookAtBudget();
    }
  });
}

std::vector<std::shared_ptr<IGuardedPeer>> GuardState::lookAtBudget()
{
  queuedSinceCheck = 0;
  int64_t heldByCut = 0;
  std::vector<std::shared_ptr<IGuardedPeer>> peers = live(&heldByCut);
  holdBack(peers);
  keepUnreadBudget(peers, heldByCut);
  return peers;
}

// libtorrent reads a peer's requested blocks from the disk while its queue is under its watermark: a second of
// what the peer took, between the low watermark and the upper one. With the upper one at the budget shared by the
// peers uploaded to, the block data queued for peers that read stays within the budget whatever their number
// and speed, and each still gets its answers as fast as it reads them, in its share.
void GuardState::holdBack(const std::vector<std::shared_ptr<IGuardedPeer>> &peers)
{
  int uploadedTo = 0;
  for (const auto &p : peers)
    uploadedTo += p->uploadedTo();
  int64_t share = SESSION_UNREAD_BYTES / std::max(uploadedTo, 1);
  share = std::clamp<int64_t>(share / WATERMARK_STEP * WATERMARK_STEP, WATERMARK_MIN, ZVD_SEND_BUFFER_WATERMARK);
  if (share == watermark)
    return;
  libtorrent::session_handle s = attachedSession();
  if (!s.is_valid())
    return;
  watermark = int(share);
  libtorrent::settings_pack pack;
  pack.set_int(libtorrent::settings_pack::send_buffer_watermark, watermark);
  pack.set_int(libtorrent::settings_pack::send_buffer_low_watermark, std::min(watermark, ZVD_SEND_BUFFER_LOW_WATERMARK));
  s.apply_settings(std::move(pack));
}

void GuardState::keepUnreadBudget(std::vector<std::shared_ptr<IGuardedPeer>> &peers, int64_t heldByCut)
{
  struct Queue
  {
    IGuardedPeer *peer;
    int64_t unread;
  };
  std::vector<Queue> stalled;
  // A cut connection's queue is freed only as the session drops the connection, on its next tick: while it is
  // held, cutting the next peer in line makes room for one more that the session unchokes, not for the budget.
  int64_t total = heldByCut;
  for (const auto &p : peers)
  {
    const int64_t unread = p->unreadBytes();
    total += unread;
    if (unread > 0 && p->notReading())
      stalled.push_back({p.get(), unread});
  }
  if (total <= CUT_NON_READERS_PAST)
    return;
  std::sort(stalled.begin(), stalled.end(), [](const Queue &a, const Queue &b) { return a.unread > b.unread; });
  for (const Queue &q : stalled)
  {
    if (total <= CUT_NON_READERS_PAST)
      break;
    char why[160];
    snprintf(why, sizeof(why), "%lld bytes queued for it unread for %d seconds while all peers' queues hold %lld",
      (long long)q.unread, READ_WINDOW_SECONDS, (long long)total);
    q.peer->cutFor(why, FLOOD_REFUSE_FOR);
    total -= q.unread;
  }
}

void GuardState::keepFreeSlots(std::vector<std::shared_ptr<IGuardedPeer>> &peers, Clock::time_point now)
{
  bool wanted = false;
  {
    std::lock_guard<std::mutex> g(mutex);
    std::swap(wanted, roomWanted);
  }
  if (!wanted && int(peers.size()) <= slotsKept())
    return;
  for (const auto &p : peers)
    if (!p->isCut() && p->isIncoming() && now - p->lastActive() >= IDLE_AFTER)
      p->cutFor("idle while the connection slots are full", IDLE_REFUSE_FOR);
}

void GuardState::tick(Clock::time_point now)
{
  std::vector<std::shared_ptr<IGuardedPeer>> peers = lookAtBudget();
  keepFreeSlots(peers, now);
  applyFilter(now);
  bool trim = false;
  {
    std::lock_guard<std::mutex> g(mutex);
    if (now >= trimAt)
    {
      trimAt = Clock::time_point::max();
      trim = true;
    }
  }
  if (trim)
    malloc_trim(0);
  if (now - linesFlushed >= std::chrono::seconds(1))
  {
    linesFlushed = now;
    lines.flush([](const std::string &line) { ZvDebug::out("%s", line.c_str()); }, now);
  }
}
} // namespace zvd_guard
