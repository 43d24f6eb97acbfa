// A hostile BitTorrent peer for tests: it speaks the wire protocol itself (plain TCP, the fast extension) on a
// loopback address of its own, on a thread of its own, poisons the blocks it is asked for, floods messages or
// holds connections the way a hostile leecher does, and counts what happened.
#pragma once
#include <array>
#include <atomic>
#include <memory>
#include <stdint.h>
#include <string>
#include <thread>

namespace hostile_peer
{
enum class Mode
{
  Poison,           // has every piece, unchokes, answers every request with wrong bytes of the right length
  PoisonUnasked,    // the same, and also sends piece messages for blocks it was never asked for
  FloodInterest,    // interested / not interested in turn, as fast as the socket takes them
  FloodKeepAlive,   // keep-alive messages
  FloodAllowedFast, // allowed-fast messages (random piece indexes)
  FloodPort,        // port messages
  FloodMixed,       // all the flood kinds above and haves, in turn
  // The leecher's modes, meant for leech connections to a seeding session:
  RequestNoRead,        // interested; once unchoked, requests for valid blocks (every block in turn), never reading
  FloodMetadata,        // BEP 10 and ut_metadata requests for the metadata's pieces in turn, never reading
  FloodInvalidRequests, // interested, then requests past the last piece, past a piece's end, of 2^31-1 bytes
  Idle,                 // holds the connection: a keep-alive every 20 s, never interested
  // Not hostile: a leecher as fast as the other side serves it, for measuring what an honest one gets.
  FastLeech, // interested; once unchoked keeps 64 requests for valid blocks (every block in turn, the whole
             // game over and over) outstanding (setOutstanding), reads every message and throws the blocks away
  // Half-open: sends its handshake one byte a second (each byte counted as a message), so that the connection
  // never gets past it before the other side's handshake timeout.
  SlowHandshake,
};

struct Torrent
{
  std::array<uint8_t, 20> infoHash;
  int pieces;
  int pieceLength;
  int64_t totalSize;
};

struct Counters
{
  std::atomic<int> handshakes{0}, cut{0}, open{0};
  std::atomic<uint64_t> bytes{0}, messages{0}, blocks{0}, received{0};
};

class Peer
{
public:
  // address: an IPv4 loopback address, 127.0.0.2 and up for a peer of its own beside the sessions on 127.0.0.1.
  // leech: the peer claims no piece (have-none) and its floods' haves and allowed-fasts name the first piece alone,
  // so that a seeding session keeps it instead of dropping it as a fellow seed.
  Peer(const Torrent &torrent, Mode mode, std::string address = "127.0.0.2", bool leech = false);
  ~Peer(); // stop()
  Peer(const Peer &) = delete;
  Peer &operator=(const Peer &) = delete;

  // Binds address:0 and accepts every connection that comes (the downloader connects to it); false when the
  // address cannot be bound.
  bool listen();
  uint16_t port() const { return listenPort; }
  // Outgoing connections to a session that accepts peers (a seeding downloader), made from the peer's address.
  // With reconnect, a connection that the other side cut is made again (at most once a 100 ms), as an attacker
  // would.
  bool connect(const std::string &address, uint16_t port, int connections = 1, bool reconnect = false);
  // Flood messages a second on each connection, spread over 10 ms turns (call before listen/connect); 0, the
  // default: as fast as the socket takes them.
  void setMessageRate(int messagesPerSecond) { messageRate = messagesPerSecond > 0 ? messagesPerSecond : 0; }
  // The fast leech's requests kept outstanding on each connection (call before connect); 64 by default.
  void setOutstanding(int requests) { outstanding = requests > 0 ? requests : 1; }
  void stop(); // closes everything and joins the thread

  // Counted facts, safe to read from any thread.
  int handshakes() const { return counters.handshakes.load(); }   // handshakes completed
  int cutByOtherSide() const { return counters.cut.load(); }      // connections the other side closed or reset
  int openConnections() const { return counters.open.load(); }
  uint64_t bytesSent() const { return counters.bytes.load(); }
  uint64_t messagesSent() const { return counters.messages.load(); } // whole messages written to the socket
  uint64_t blocksSent() const { return counters.blocks.load(); }     // piece messages sent
  uint64_t bytesReceived() const { return counters.received.load(); } // bytes read from all connections

private:
  struct Loop;
  bool start();

  Torrent torrent;
  Mode mode;
  std::string address;
  bool leech;
  uint16_t listenPort = 0;
  std::atomic<int> messageRate{0};
  std::atomic<int> outstanding{64};
  Counters counters;
  std::unique_ptr<Loop> loop;
  std::thread thread;
};
} // namespace hostile_peer
