// The hostile peer's thread: one poll loop over its listening socket, its connections and a wake-up pipe.
#include "hostile_loop.h"
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace hostile_peer
{
namespace
{
bool loopback_address(const std::string &address, uint16_t port, sockaddr_in &a)
{
  a = sockaddr_in{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  return inet_pton(AF_INET, address.c_str(), &a.sin_addr) == 1 && (ntohl(a.sin_addr.s_addr) >> 24) == 127;
}
} // namespace

Peer::Loop::Loop(Peer &p) : peer(p), c(p.counters)
{
  random.state = std::random_device{}() | uint64_t(std::random_device{}()) << 32 | 1;
}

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
    for (Conn &k : conns)
    {
      short ev = POLLRDHUP;
      if (k.connecting || k.out.size() || floodsNow(k, now, next))
        ev |= POLLOUT;
      if (!k.connecting && reads(k))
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
