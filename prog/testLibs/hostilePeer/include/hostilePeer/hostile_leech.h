// A flooding leech for tests: the hostile peer's floods from a peer that claims no piece (have-none), so that a
// seeding session keeps it as a leech instead of dropping it as a fellow seed.
#pragma once
#include <hostilePeer/hostile_peer.h>
#include <string>
#include <vector>

namespace hostile_peer
{
class FloodingLeech
{
public:
  // mode: one of the flood modes; address: the leech's own loopback address.
  FloodingLeech(const Torrent &torrent, Mode mode, std::string address = "127.0.0.2");
  ~FloodingLeech(); // stop()
  FloodingLeech(const FloodingLeech &) = delete;
  FloodingLeech &operator=(const FloodingLeech &) = delete;

  // Connections to a session on address:port, each on a thread of its own and made again (after 100 ms) once the
  // other side cut it, as an attacker would; false for an address outside 127.0.0.0/8.
  bool connect(const std::string &address, uint16_t port, int connections);
  void stop(); // closes every connection and joins the threads

  int handshakes() const { return counters.handshakes.load(); }
  int cutByOtherSide() const { return counters.cut.load(); }
  uint64_t messagesSent() const { return counters.messages.load(); }

private:
  void run(const std::string &to, uint16_t port);

  Torrent torrent;
  Mode mode;
  std::string address;
  Counters counters;
  std::atomic<bool> stopping{false};
  std::vector<std::thread> threads;
};
} // namespace hostile_peer
