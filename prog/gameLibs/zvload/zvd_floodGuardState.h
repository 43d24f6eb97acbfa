// The flood guard's state shared by every connection of the session: the addresses refused lately, the
// connections alive, and the session-wide checks run on the session's tick.
#pragma once
#include "zvd_floodGuard.h"
#include "zvd_lineLimit.h"
#include <libtorrent/address.hpp>
#include <libtorrent/session_handle.hpp>
#include <libtorrent/socket.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zvd_guard
{
using Clock = std::chrono::steady_clock;

// The unread answers queued for all peers together (block data, metadata pieces, chokes). While peers read, it
// is kept by holding block data back: the session's send buffer watermark is set so that the peers uploaded to
// fit their queues within it together. Past half of it the peers that do not read are cut, the largest queue
// first.
constexpr int64_t SESSION_UNREAD_BYTES = 32 << 20;
constexpr int64_t CUT_NON_READERS_PAST = SESSION_UNREAD_BYTES / 2;
// The watermark a peer's queue gets at least, however many peers are uploaded to.
constexpr int WATERMARK_MIN = 256 << 10;
// A peer does not read once bytes were queued for it for this many seconds in a row, its socket took fewer than
// READ_FLOOR bytes in each of them and the session waited on its socket (not on an upload rate limit). An honest
// peer on the slowest link reads more than that; a young connection is judged only once it had those seconds.
constexpr int READ_WINDOW_SECONDS = 3;
constexpr int64_t READ_FLOOR = 4 << 10;
// Block data queued for peers since the budget was last checked past which it is checked again at once: the
// peers uploaded to may change between two ticks.
constexpr int64_t CHECK_AFTER_QUEUED = 4 << 20;
// Connections from one address: a few (one host's clients behind a NAT), counted from the moment the session
// accepts them; the downloader's own connections to a host count too, but only incoming ones are refused. An
// address with more than this many connections not past their handshake is refused: an honest client has one in
// its handshake at a time, and such a connection holds a slot until the handshake timeout.
constexpr int PER_ADDRESS = 4;
// A connection accepted counts as in its handshake until its handshake names the torrent or the timeout closed
// it.
constexpr std::chrono::seconds IN_HANDSHAKE_FOR{ZVD_HANDSHAKE_TIMEOUT + 1};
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
  // Bytes queued for the peer that it has not read (disk reads on the way to its queue included).
  virtual int64_t unreadBytes() const = 0;
  // Whether the session uploads to the peer (has unchoked it), and whether the peer does not read what it is sent.
  virtual bool uploadedTo() const = 0;
  virtual bool notReading() const = 0;
  // The address is refused for the time given too, so that it does not come straight back.
  virtual void cutFor(const char *why, std::chrono::seconds refuseFor) = 0;
};

class GuardState : public std::enable_shared_from_this<GuardState>
{
public:
  explicit GuardState(std::shared_ptr<const ZvdFloodGuardSettings> settings) : settings(std::move(settings)) {}

  // The session, whose IP filter refuses the addresses at once, before a connection takes a slot.
  void attach(const libtorrent::session_handle &s);
  libtorrent::session_handle attachedSession() const;
  void refuse(const libtorrent::address &a, Clock::time_point now, std::chrono::seconds refuseFor = FLOOD_REFUSE_FOR);
  bool refused(const libtorrent::address &a, Clock::time_point now) const;
  // An incoming connection as the session accepts it, before its handshake; the reason when its address is
  // refused now (it passed CONNECTS_PER_SECOND, or PER_ADDRESS connections in their handshake), else empty.
  std::string connected(const libtorrent::tcp::endpoint &from, Clock::time_point now);
  // An incoming connection whose handshake named the torrent: no longer in its handshake.
  void attached(const libtorrent::tcp::endpoint &from);
  // A newcomer found the slots full (connections at the limit less FREE_SLOTS): the idle ones are cut on the
  // next tick.
  void makeRoom();

  void add(const std::shared_ptr<IGuardedPeer> &p);
  // Connections alive and not cut from the address and those accepted from it still in their handshake; all:
  // those from every address.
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
  void holdBack(const std::vector<std::shared_ptr<IGuardedPeer>> &peers);
  // Connections from the address in their handshake; drops those whose time is over. Under the mutex.
  int inHandshakeLocked(const libtorrent::address &a, Clock::time_point now);
  // Drops the connections of every address whose time in their handshake is over. Under the mutex.
  void forgetPastHandshakesLocked(Clock::time_point now);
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
  // Incoming connections accepted and not yet past their handshake, with the time they were accepted.
  std::map<libtorrent::tcp::endpoint, Clock::time_point> inHandshake;
  bool roomWanted = false;
  std::vector<std::weak_ptr<IGuardedPeer>> peers;
  ZvdLineLimit lines;
  Clock::time_point trimAt = Clock::time_point::max();
  Clock::time_point linesFlushed;
  // The peers' hooks and the session's tick run on the session's network thread, which alone touches these.
  int64_t queuedSinceCheck = 0;
  bool checkPosted = false;
  int watermark = ZVD_SEND_BUFFER_WATERMARK; // as last set on the session
};
} // namespace zvd_guard
