// The hostile peer's thread: one poll loop over its listening socket, its connections and a wake-up pipe.
#include "hostile_wire.h"
#include <arpa/inet.h>
#include <chrono>
#include <errno.h>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace hostile_peer
{
namespace
{
using Clock = std::chrono::steady_clock;
constexpr uint32_t BLOCK = 16384;
constexpr uint32_t MAX_REQUEST = 128 * 1024; // what libtorrent and every other client ask at most
constexpr size_t MAX_QUEUED = 4u << 20;      // answers queued before the peer stops reading requests
constexpr size_t MAX_UNREAD = 64 * 1024;     // requests taken in before they are answered
constexpr uint32_t MAX_MESSAGE = 1u << 20;
constexpr size_t FLOOD_LOW = 64 * 1024, FLOOD_FILL = 128 * 1024;
constexpr auto RECONNECT_PAUSE = std::chrono::milliseconds(100);

bool is_flood(Mode m) { return m != Mode::Poison && m != Mode::PoisonUnasked; }

bool loopback_address(const std::string &address, uint16_t port, sockaddr_in &a)
{
  a = sockaddr_in{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  return inet_pton(AF_INET, address.c_str(), &a.sin_addr) == 1 && (ntohl(a.sin_addr.s_addr) >> 24) == 127;
}

// An outgoing connection's target, kept to make the connection again after the other side cut it.
struct Slot
{
  sockaddr_in to;
  bool reconnect;
  bool connected = false;
  Clock::time_point nextTry;
};

struct Conn
{
  int fd = -1;
  int slot = -1; // outgoing: its slot; accepted: -1
  bool connecting = false, live = false, fast = false;
  std::string in;
  size_t inAt = 0;
  OutQueue out;
  uint64_t turn = 0;
};
} // namespace

struct Peer::Loop
{
  Loop(Peer &p) : peer(p), c(p.counters), flooded(p.torrent)
  {
    random.state = std::random_device{}() | uint64_t(std::random_device{}()) << 32 | 1;
    if (p.leech)
      flooded.pieces = 1;
  }

  Peer &peer;
  Counters &c;
  Torrent flooded; // the pieces the floods name
  Random random;
  int wake[2] = {-1, -1};
  std::atomic<bool> stopping{false};
  std::mutex lock; // guards the three below, handed over from the caller's thread
  int newListenFd = -1, newUtpFd = -1;
  std::vector<Slot> newSlots;

  int listenFd = -1, utpFd = -1;
  std::vector<Slot> slots;
  std::vector<Conn> conns;

  void run();
  void takeNew();
  void dial(size_t slot);
  void accept();
  void refuseUtp();
  // Closes the connection; cut: the other side closed or reset it. An outgoing one's slot tries again if it may.
  void drop(Conn &k, bool cut);
  bool serve(Conn &k, short events);
  bool readSome(Conn &k);
  bool onHandshake(Conn &k);
  void answer(Conn &k);
  bool writeSome(Conn &k);
  uint32_t pieceSize(uint32_t index) const
  {
    const Torrent &t = peer.torrent;
    return index + 1 < uint32_t(t.pieces) ? uint32_t(t.pieceLength) : uint32_t(t.totalSize - int64_t(t.pieceLength) * index);
  }
};

void Peer::Loop::takeNew()
{
  std::lock_guard<std::mutex> g(lock);
  if (newListenFd >= 0)
    listenFd = newListenFd, newListenFd = -1;
  if (newUtpFd >= 0)
    utpFd = newUtpFd, newUtpFd = -1;
  for (Slot &s : newSlots)
    slots.push_back(s);
  newSlots.clear();
}

void Peer::Loop::dial(size_t slot)
{
  Slot &s = slots[slot];
  s.nextTry = Clock::now() + RECONNECT_PAUSE;
  sockaddr_in from;
  loopback_address(peer.address, 0, from);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return;
  const int r = bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof(from)) == 0
    ? ::connect(fd, reinterpret_cast<sockaddr *>(&s.to), sizeof(s.to))
    : -1;
  if (r != 0 && errno != EINPROGRESS)
  {
    close(fd);
    if (!s.reconnect)
      s.nextTry = Clock::time_point::max();
    return;
  }
  Conn k;
  k.fd = fd;
  k.slot = int(slot);
  k.connecting = true;
  s.connected = true;
  conns.push_back(std::move(k));
}

void Peer::Loop::accept()
{
  for (;;)
  {
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
      return;
    Conn k;
    k.fd = fd;
    ++c.open;
    conns.push_back(std::move(k));
  }
}

// The peer speaks TCP only: a uTP connection's SYN on its port gets a reset at once, so that the other side
// turns to TCP straight away instead of after its uTP connect times out.
void Peer::Loop::refuseUtp()
{
  uint8_t p[1500];
  sockaddr_in from{};
  socklen_t len = sizeof(from);
  const ssize_t n = recvfrom(utpFd, p, sizeof(p), 0, reinterpret_cast<sockaddr *>(&from), &len);
  constexpr uint8_t ST_SYN = 4, ST_RESET = 3, VERSION = 1;
  if (n < 20 || p[0] != (ST_SYN << 4 | VERSION))
    return;
  uint8_t reset[20] = {ST_RESET << 4 | VERSION, 0, p[2], p[3]}; // to the connection id the SYN came with
  reset[18] = p[16], reset[19] = p[17];                           // acknowledging the SYN's sequence number
  (void)!sendto(utpFd, reset, sizeof(reset), 0, reinterpret_cast<sockaddr *>(&from), len);
}

void Peer::Loop::drop(Conn &k, bool cut)
{
  close(k.fd);
  k.fd = -1;
  if (!k.connecting)
    --c.open;
  if (cut)
    ++c.cut;
  if (k.slot >= 0)
  {
    Slot &s = slots[size_t(k.slot)];
    s.connected = false;
    if (!s.reconnect || !cut)
      s.nextTry = Clock::time_point::max();
  }
}

bool Peer::Loop::onHandshake(Conn &k)
{
  if (!wire_handshake_ok(peer.torrent, k.in.data(), k.fast))
    return false;
  ++c.handshakes;
  k.in.erase(0, HANDSHAKE_SIZE);
  if (k.slot < 0) // an accepted connection answers the handshake it got
    k.out.add(wire_handshake(peer.torrent, wire_peer_id(random)));
  if (!peer.leech)
    k.out.allPieces(peer.torrent, k.fast);
  else if (k.fast)
    k.out.simple(MSG_HAVE_NONE); // without the fast extension no bitfield at all says the same
  k.live = true;
  if (is_flood(peer.mode))
    k.in.clear(); // whatever came with the handshake stays unread like the rest
  else
    k.out.simple(MSG_UNCHOKE);
  return true;
}

void Peer::Loop::answer(Conn &k)
{
  const Torrent &t = peer.torrent;
  while (k.in.size() - k.inAt >= 4 && k.out.size() < MAX_QUEUED)
  {
    const char *m = k.in.data() + k.inAt;
    const uint32_t length = wire_read32(m);
    if (k.in.size() - k.inAt < 4 + size_t(length))
      break;
    k.inAt += 4 + size_t(length);
    if (length != 13 || uint8_t(m[4]) != MSG_REQUEST)
      continue; // every other message is taken and left alone
    const uint32_t index = wire_read32(m + 5), begin = wire_read32(m + 9), size = wire_read32(m + 13);
    if (index >= uint32_t(t.pieces) || size == 0 || size > MAX_REQUEST || begin >= pieceSize(index) ||
        size > pieceSize(index) - begin)
      continue;
    k.out.wrongBlock(index, begin, size, random);
    if (peer.mode != Mode::PoisonUnasked)
      continue;
    // The block after the asked one, which the other side has not asked of this peer.
    uint32_t next = index, at = begin + size;
    if (at >= pieceSize(index))
      next = index + 1, at = 0;
    if (next < uint32_t(t.pieces))
      k.out.wrongBlock(next, at, std::min(BLOCK, pieceSize(next) - at), random);
  }
  k.in.erase(0, k.inAt);
  k.inAt = 0;
  // No message of the other side is longer than a bitfield: a longer one announced is junk that would only
  // grow the buffer.
  if (k.in.size() >= 4 && wire_read32(k.in.data()) > MAX_MESSAGE)
    drop(k, false);
}

bool Peer::Loop::readSome(Conn &k)
{
  // Before the handshake only its bytes are taken: a flood reads nothing after it.
  const size_t want = k.live ? 65536 : HANDSHAKE_SIZE - k.in.size();
  char buf[65536];
  const ssize_t n = recv(k.fd, buf, want, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR))
    return true;
  if (n <= 0)
    return false;
  k.in.append(buf, size_t(n));
  if (!k.live && k.in.size() == HANDSHAKE_SIZE && !onHandshake(k))
  {
    drop(k, false); // not a plain handshake for this torrent (an encrypted one, say): this side ends it
    return true;
  }
  if (k.live && !is_flood(peer.mode))
    answer(k);
  return true;
}

bool Peer::Loop::writeSome(Conn &k)
{
  if (k.live && is_flood(peer.mode) && k.out.size() < FLOOD_LOW)
    k.out.flood(peer.mode, flooded, k.fast, peer.listenPort ? peer.listenPort : 6881, k.turn, random, FLOOD_FILL);
  while (k.out.size())
  {
    const ssize_t n = send(k.fd, k.out.data(), k.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0)
      return errno == EAGAIN || errno == EINTR;
    k.out.written(size_t(n), c);
  }
  // Requests left unanswered while the queue was full are answered now.
  if (k.live && !is_flood(peer.mode) && !k.in.empty())
    answer(k);
  return true;
}

bool Peer::Loop::serve(Conn &k, short ev)
{
  if (k.connecting)
  {
    int err = 0;
    socklen_t len = sizeof(err);
    if (!(ev & (POLLOUT | POLLERR | POLLHUP)))
      return true;
    if (getsockopt(k.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
    {
      drop(k, false);
      if (k.slot >= 0 && slots[size_t(k.slot)].reconnect) // a refused connection is tried again too
        slots[size_t(k.slot)].nextTry = Clock::now() + RECONNECT_PAUSE;
      return true;
    }
    k.connecting = false;
    ++c.open;
    k.out.add(wire_handshake(peer.torrent, wire_peer_id(random)));
  }
  if ((ev & POLLIN) && !readSome(k))
    return false;
  if (k.fd < 0)
    return true;
  if (ev & (POLLERR | POLLHUP | POLLRDHUP))
    return false;
  return writeSome(k);
}

void Peer::Loop::run()
{
  std::vector<pollfd> fds;
  while (!stopping)
  {
    takeNew();
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (size_t i = 0; i < slots.size(); ++i)
      if (!slots[i].connected && slots[i].nextTry <= now)
        dial(i);
      else if (!slots[i].connected)
        next = std::min(next, slots[i].nextTry);
    fds.assign({{wake[0], POLLIN, 0}, {listenFd, short(listenFd >= 0 ? POLLIN : 0), 0}, {utpFd, short(utpFd >= 0 ? POLLIN : 0), 0}});
    for (const Conn &k : conns)
    {
      short ev = POLLRDHUP;
      if (k.connecting || k.out.size() || (k.live && is_flood(peer.mode)))
        ev |= POLLOUT;
      if (!k.connecting && (!k.live || (!is_flood(peer.mode) && k.out.size() < MAX_QUEUED && k.in.size() < MAX_UNREAD)))
        ev |= POLLIN;
      fds.push_back({k.fd, ev, 0});
    }
    int timeout = -1;
    if (next != Clock::time_point::max())
      timeout = int(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1;
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
      break;
    if (fds[0].revents & POLLIN)
    {
      char drain[64];
      (void)!read(wake[0], drain, sizeof(drain));
    }
    const size_t known = conns.size();
    if (fds[1].revents & POLLIN)
      accept();
    if (fds[2].revents & POLLIN)
      refuseUtp();
    for (size_t i = 0; i < known; ++i)
      if (fds[3 + i].revents && conns[i].fd >= 0 && !serve(conns[i], fds[3 + i].revents))
        drop(conns[i], true);
    std::erase_if(conns, [](const Conn &k) { return k.fd < 0; });
  }
  for (Conn &k : conns)
  {
    close(k.fd);
    if (!k.connecting)
      --c.open;
  }
  conns.clear();
  for (int *fd : {&listenFd, &utpFd})
    if (*fd >= 0)
      close(*fd), *fd = -1;
}

Peer::Peer(const Torrent &t, Mode m, std::string a, bool l) : torrent(t), mode(m), address(std::move(a)), leech(l) {}

Peer::~Peer() { stop(); }

bool Peer::start()
{
  if (thread.joinable())
    return true;
  loop = std::make_unique<Loop>(*this);
  if (pipe2(loop->wake, O_CLOEXEC | O_NONBLOCK) != 0)
    return false;
  thread = std::thread([this] { loop->run(); });
  return true;
}

bool Peer::listen()
{
  sockaddr_in a;
  if (listenPort || !loopback_address(address, 0, a))
    return false;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  socklen_t len = sizeof(a);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || ::listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0 || !start())
  {
    if (fd >= 0)
      close(fd);
    return false;
  }
  listenPort = ntohs(a.sin_port);
  // The same port for uTP, only to refuse it; without it the other side's uTP attempt times out instead.
  int utp = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (utp >= 0 && bind(utp, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0)
    close(utp), utp = -1;
  {
    std::lock_guard<std::mutex> g(loop->lock);
    loop->newListenFd = fd;
    loop->newUtpFd = utp;
  }
  (void)!write(loop->wake[1], "", 1);
  return true;
}

bool Peer::connect(const std::string &to, uint16_t port, int connections, bool reconnect)
{
  sockaddr_in a, self;
  if (!loopback_address(to, port, a) || !loopback_address(address, 0, self) || connections < 1 || !start())
    return false;
  {
    std::lock_guard<std::mutex> g(loop->lock);
    for (int i = 0; i < connections; ++i)
      loop->newSlots.push_back({a, reconnect, false, Clock::time_point::min()});
  }
  (void)!write(loop->wake[1], "", 1);
  return true;
}

void Peer::stop()
{
  if (!thread.joinable())
    return;
  loop->stopping = true;
  (void)!write(loop->wake[1], "", 1);
  thread.join();
  close(loop->wake[0]);
  close(loop->wake[1]);
  loop.reset();
}
} // namespace hostile_peer
