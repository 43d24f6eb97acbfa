// The flood guard's state shared by every connection of the session: the addresses refused lately, the
// connections alive, and the session-wide checks run on the session's tick.
#pragma once
#include "zvd_floodGuard.h"
#include "zvd_lineLimit.h"
#include <libtorrent/address.hpp>
#include <libtorrent/session_handle.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace zvd_guard
{
using Clock = std::chrono::steady_clock;

// The unread answers queued for all peers together (block data, metadata pieces, chokes): past this the peers
// whose queues would take longest to drain are cut. An honest leecher's queue holds at most a second of its rate
// (the send buffer watermark, 8 MiB).
constexpr int64_t SESSION_UNREAD_BYTES = 32 << 20;
// A queue that drains within this at the peer's rate is an honest fast peer's, never cut for the budget.
constexpr double DRAINS_WITHIN_SECONDS = 2.0;
// Block data queued for peers since the budget was last checked past which it is checked again at once: peers
// that read nothing are each given up to the send buffer's low watermark (2 MiB) as they are unchoked, and
// libtorrent unchokes others as soon as one is cut, so a check once a tick lets the queues pass the budget by a
// second's worth of disk reads.
constexpr int64_t CHECK_AFTER_QUEUED = 4 << 20;
// Connections from one address: a few (one host's clients behind a NAT); the downloader's own connections to a
// host count too, but only incoming ones are refused.
constexpr int PER_ADDRESS = 4;
// Slots kept free below the session's connection limit (which also counts connections not yet past their
// handshake), so that a newcomer finds one.
constexpr int FREE_SLOTS = 8;
// An incoming connection counts as idle once it sent no request, no piece and no interest for this long. While
// fewer than FREE_SLOTS are free (or a newcomer found them so) the session's tick cuts every idle one, and its
// address is refused for a minute so that the slot stays free: the session refuses new connections at its limit
// before the guard sees them, and an honest client whose connection was refused tries again only a minute later.
constexpr std::chrono::seconds IDLE_AFTER{3};
constexpr std::chrono::seconds IDLE_REFUSE_FOR{60};
// A cut peer that connects again at once would flood again until it is cut again: its address is refused for a
// while, without a log line.
constexpr std::chrono::seconds FLOOD_REFUSE_FOR{300};
// Incoming connections from one address in a second past which the address is refused: a client connects again
// after seconds, not again and again; a peer that does takes the slots that accepting its connections costs.
constexpr int CONNECTS_PER_SECOND = 8;

// One connection as the session-wide checks see it.
class IGuardedPeer
{
public:
  virtual ~IGuardedPeer() = default;
  virtual const libtorrent::address &address() const = 0;
  virtual bool isCut() const = 0;
  virtual bool isIncoming() const = 0;
  virtual Clock::time_point lastActive() const = 0;
  // Bytes queued for the peer that it has not read, and its upload payload rate (bytes a second).
  virtual int64_t unreadBytes() const = 0;
  virtual int uploadRate() const = 0;
  // The address is refused for the time given too, so that it does not come straight back.
  virtual void cutFor(const char *why, std::chrono::seconds refuseFor) = 0;
};

class GuardState : public std::enable_shared_from_this<GuardState>
{
public:
  explicit GuardState(std::shared_ptr<const ZvdFloodGuardSettings> settings) : settings(std::move(settings)) {}

  // The session, whose IP filter refuses the addresses at once, before a connection takes a slot.
  void attach(const libtorrent::session_handle &s);
  void refuse(const libtorrent::address &a, Clock::time_point now, std::chrono::seconds refuseFor = FLOOD_REFUSE_FOR);
  bool refused(const libtorrent::address &a, Clock::time_point now) const;
  // An incoming connection as the session accepts it; true when the address passed CONNECTS_PER_SECOND and is
  // refused now.
  bool connected(const libtorrent::address &a, Clock::time_point now);
  // A newcomer found the slots full (connections at the limit less FREE_SLOTS): the idle ones are cut on the
  // next tick.
  void makeRoom();

  void add(const std::shared_ptr<IGuardedPeer> &p);
  // Connections alive and not cut from the address; all: those from every address.
  int countFrom(const libtorrent::address &a, int &all);
  int slotsKept() const;

  // Block data queued for a peer.
  void queued(int bytes);
  // The session's tick: the unread budget, the free slots and the allocator's trim after cuts.
  void tick(Clock::time_point now);
  // Logs the line unless the peer's lines of this kind passed their limit.
  void log(const libtorrent::tcp::endpoint &peer, const char *kind, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
  void noteCut(Clock::time_point now);

private:
  bool refusedLocked(const libtorrent::address &a, Clock::time_point now) const;
  // heldByCut: the bytes still queued for connections cut but not yet dropped by the session.
  std::vector<std::shared_ptr<IGuardedPeer>> live(int64_t *heldByCut = nullptr);
  // The unread budget's look, on each tick and after CHECK_AFTER_QUEUED bytes queued; the peers alive as it
  // began.
  std::vector<std::shared_ptr<IGuardedPeer>> lookAtBudget();
  void keepUnreadBudget(std::vector<std::shared_ptr<IGuardedPeer>> &peers, int64_t heldByCut);
  void keepFreeSlots(std::vector<std::shared_ptr<IGuardedPeer>> &peers, Clock::time_point now);
  void applyFilter(Clock::time_point now);

  std::shared_ptr<const ZvdFloodGuardSettings> settings;
  mutable std::mutex mutex;
  std::map<libtorrent::address, Clock::time_point> refusedUntil;
  bool filterChanged = false;
  libtorrent::session_handle session;
  struct Connects
  {
    Clock::time_point start;
    int count = 0;
  };
  std::map<libtorrent::address, Connects> connects;
  bool roomWanted = false;
  std::vector<std::weak_ptr<IGuardedPeer>> peers;
  ZvdLineLimit lines;
  Clock::time_point trimAt = Clock::time_point::max();
  Clock::time_point linesFlushed;
  // The peers' hooks and the session's tick run on the session's network thread, which alone touches these.
  int64_t queuedSinceCheck = 0;
  bool checkPosted = false;
};
} // namespace zvd_guard
