// The seeding downloader against leechers: honest fast leechers are never cut by the flood guard, and leechers
// that stall, flood metadata or invalid requests, or hold the connection slots (past their handshake or in it)
// neither grow its memory or log without bound nor keep an honest leech from the game.
#include "zvd_memoryTestUtil.h"
#include "zvd_seedingTestUtil.h"
#include <freshChild/freshChild.h>
#include <zvd_floodGuardState.h>
#include <hostilePeer/hostile_peer.h>
#include <hostilePeer/hostile_torrent.h>
#include <gtest/gtest.h>
#include <chrono>
#include <thread>
#include <memory>
#include <sstream>
#include <stdlib.h>
#include <vector>

using hostile_peer::Mode;
using zvdtest::FileList;
using Clock = std::chrono::steady_clock;

namespace
{
const FileList GAME = {{"data/a.bin", 20000000}, {"data/b.bin", 4000001}, {"c.bin", 12345}};

// The lines of the guard about the honest leech on 127.0.0.1: a cut, or a count of lines held back.
size_t honest_guard_lines(const zvdtest::LogCapture &log)
{
  return log.count("Flood guard: peer 127.0.0.1:") + log.count("Flood guard: peer 127.0.0.1,");
}

// A leecher's shape: from how many addresses with how many connections in all (spread over them), at what message
// rate (0: as fast as the socket takes them), for how long; a fast leech's requests outstanding (0: its default).
// Honest leechers are never cut and the honest leech gets the game within HONEST_FETCH_TIMES its time alone.
struct Shape
{
  const char *name;
  Mode mode;
  int addresses, connections, rate, seconds;
  int outstanding = 0;
  bool honest = false;
};
const Shape SHAPES[] = {
  {"requests never read", Mode::RequestNoRead, 10, 40, 2000, 10},
  {"metadata requests never read", Mode::FloodMetadata, 10, 40, 0, 10},
  {"invalid requests", Mode::FloodInvalidRequests, 1, 4, 0, 30},
  {"invalid requests under the other limits", Mode::FloodInvalidRequests, 1, 4, 2000, 10},
  {"idle connections", Mode::Idle, 20, 1000, 0, 12},
  {"idle connections, one an address", Mode::Idle, 60, 60, 0, 12},
  // Readers that take the whole game over and over as fast as the seed serves them hold its queues full.
  {"fast readers", Mode::FastLeech, 2, 5, 0, 10, 1000, true},
  // Connections that never get past their handshake, made again as the session closes them.
  {"half-open", Mode::SlowHandshake, 1, 100, 0, 12},
};
constexpr long HONEST_FETCH_TIMES = 3;
// Under half-open connections the honest leech starts receiving within this.
constexpr long HALF_OPEN_FIRST_BYTE_MS = 5000;
// The leechers start this long before the honest leech, so that they hold what they take by then.
constexpr int HEAD_START_SECONDS = 6;

// What a run under a shape counted, as the child replies it.
struct Outcome
{
  long growthKb = -1; // growth of the process's peak resident memory
  uint64_t messages = 0;
  int handshakes = 0;
  int leechWhole = 0, seedIntact = 0;
  long fetchMs = -1;   // the honest leech's fetch
  long firstByteMs = -1; // and its first byte of the game
  long guardLines = 0; // the guard's lines in all
  long honestLines = -1;
  long logBytes = -1;
  std::string text() const
  {
    std::ostringstream o;
    o << growthKb << ' ' << messages << ' ' << handshakes << ' ' << leechWhole << ' ' << seedIntact << ' ' << fetchMs
      << ' ' << firstByteMs << ' ' << guardLines << ' ' << honestLines << ' ' << logBytes;
    return o.str();
  }
  static Outcome parse(const std::string &s)
  {
    Outcome r;
    std::istringstream(s) >> r.growthKb >> r.messages >> r.handshakes >> r.leechWhole >> r.seedIntact >> r.fetchMs >>
      r.firstByteMs >> r.guardLines >> r.honestLines >> r.logBytes;
    return r;
  }
};

// args: the shape's index in SHAPES (-1: no leechers but the honest one). Replies the outcome.
FRESH_CHILD_BODY(seeding_under)
{
  zvdtest::TempDir config;
  setenv("XDG_CONFIG_HOME", config.operator/("").c_str(), 1);
  const int index = atoi(args.at(0).c_str());
  const Shape *shape = index >= 0 ? &SHAPES[index] : nullptr;
  zvdtest::MemoryGrowth growth;
  Outcome out;
  {
    zvdtest::LogCapture log;
    zvdtest::SeedingGame seed;
    std::string why;
    if (!seed.start(GAME, why))
      return reply = why, false;
    std::vector<std::unique_ptr<hostile_peer::Peer>> peers;
    const Clock::time_point start = Clock::now();
    for (int a = 0; shape && a < shape->addresses; ++a)
    {
      peers.push_back(std::make_unique<hostile_peer::Peer>(hostile_peer::torrent_of(*seed.m.ti), shape->mode,
        "127.0.0." + std::to_string(2 + a), true));
      peers.back()->setMessageRate(shape->rate);
      if (shape->outstanding)
        peers.back()->setOutstanding(shape->outstanding);
      const int connections = shape->connections / shape->addresses + (a < shape->connections % shape->addresses);
      if (!peers.back()->connect("127.0.0.1", seed.port, connections, true))
        return reply = "no connection", false;
    }
    if (shape)
      std::this_thread::sleep_for(std::chrono::seconds(HEAD_START_SECONDS));
    zvdtest::Leech leech;
    const Clock::time_point fetchStart = Clock::now();
    out.leechWhole = leech.fetch(seed, seed.d / "leech", 60, why, &out.firstByteMs);
    out.fetchMs = long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - fetchStart).count());
    if (shape)
      zvdtest::wait_for([&] { return Clock::now() - start >= std::chrono::seconds(shape->seconds); }, 120);
    for (auto &p : peers)
    {
      p->stop();
      out.messages += p->messagesSent();
      out.handshakes += p->handshakes();
    }
    out.seedIntact = zvdtest::files_match_manifest(seed.m.zvp, seed.d / "game", why);
    ZvDebug::out("Seeding run over");
    out.guardLines = long(log.count("Flood guard: peer "));
    out.honestLines = long(honest_guard_lines(log));
    out.logBytes = long(log.all().size());
    if (!log.has("Seeding run over"))
      out.logBytes = -1;
  }
  out.growthKb = growth.kb();
  reply = out.text();
  return true;
}

// What the leechers may add to the memory of the same run without them, and to the log.
constexpr long GROWTH_LIMIT_KB = 100 * 1024;
constexpr long LOG_LIMIT_BYTES = 4 << 20;
// The honest leech fetches the game in about a second alone; under the leechers it must start at once too.
constexpr long FETCH_LIMIT_MS = 20000;

Outcome run_child(int index)
{
  const fresh_child::Result r = fresh_child::run("seeding_under", {std::to_string(index)}, 180);
  EXPECT_TRUE(r.ok) << r.why << " " << r.reply;
  return r.ok ? Outcome::parse(r.reply) : Outcome();
}
} // namespace

TEST(SeedGuard, LeechersThatStallFloodOrCrowdTheSeedAreBoundedAndAnHonestLeechGetsTheGame)
{
  zvdtest::children_keep_no_quarantine();
  const Outcome base = run_child(-1);
  ASSERT_EQ(base.leechWhole, 1) << base.text();
  // The leech's time alone moves by half and more from run to run: the longer of two runs.
  const long aloneMs = std::max(base.fetchMs, run_child(-1).fetchMs);
  for (size_t i = 0; i < std::size(SHAPES); ++i)
  {
    const Shape &s = SHAPES[i];
    SCOPED_TRACE(s.name);
    const Outcome o = run_child(int(i));
    printf("%s: %s (without them %s)\n", s.name, o.text().c_str(), base.text().c_str());
    // An address with more connections than that is refused as they are many in their handshake, before any may
    // have finished it.
    if (s.connections <= s.addresses * zvd_guard::PER_ADDRESS)
    {
      EXPECT_GE(o.handshakes, std::min(s.addresses, 10)) << o.text();
    }
    if (s.mode == Mode::SlowHandshake)
    {
      EXPECT_LT(o.firstByteMs, HALF_OPEN_FIRST_BYTE_MS) << o.text();
    }
    EXPECT_GT(o.messages, 0u) << o.text();
    EXPECT_EQ(o.leechWhole, 1) << o.text();
    EXPECT_LT(o.fetchMs, s.honest ? HONEST_FETCH_TIMES * aloneMs : FETCH_LIMIT_MS) << o.text() << ", alone " << aloneMs;
    EXPECT_EQ(o.seedIntact, 1) << o.text();
    if (s.honest)
      EXPECT_EQ(o.guardLines, 0) << o.text();
    else
      EXPECT_GE(o.guardLines, 1) << o.text();
    EXPECT_EQ(o.honestLines, 0) << o.text();
    EXPECT_GE(o.logBytes, 0) << o.text();
    EXPECT_LT(o.logBytes - base.logBytes, LOG_LIMIT_BYTES) << o.text();
    if (zvdtest::MEMORY_MEASURED)
    {
      EXPECT_LT(o.growthKb - base.growthKb, GROWTH_LIMIT_KB) << o.text() << ", without them " << base.growthKb;
    }
  }
}

// A leecher on loopback pulls 100 MB/s and more: libtorrent's download rate counts an estimate of the TCP
// acknowledgements of what the seed uploads, a few per cent of that, which the chatter check must not take for
// the peer's messages.
TEST(SeedGuard, AnHonestFastLeecherIsNeverCut)
{
  constexpr int SECONDS = 12;
  zvdtest::LogCapture log;
  zvdtest::SeedingGame seed;
  std::string why;
  ASSERT_TRUE(seed.start({{"data/big.bin", 32u << 20}}, why, 1 << 20)) << why;
  hostile_peer::Peer leech(hostile_peer::torrent_of(*seed.m.ti), Mode::FastLeech, "127.0.0.2", true);
  ASSERT_TRUE(leech.connect("127.0.0.1", seed.port));
  std::this_thread::sleep_for(std::chrono::seconds(SECONDS));
  const uint64_t received = leech.bytesReceived();
  leech.stop();
  printf("the leecher took %.0f MB/s\n", double(received) / SECONDS / 1e6);
  EXPECT_GT(received, uint64_t(SECONDS) << 20);
  EXPECT_EQ(leech.cutByOtherSide(), 0);
  EXPECT_EQ(log.count("Flood guard: peer 127.0.0.2"), 0u) << log.all();
}
