// The flood guard: a hostile peer floods each kind of small message on four connections, against a download from
// a slow HTTP seed and against a seeding session; the flooders are cut, the game arrives whole and the peak
// memory of a fresh process stays far under what the floods reach unbounded.
#include "zvd_downloadTestUtil.h"
#include "zvd_memoryTestUtil.h"
#include "zvd_seedingTestUtil.h"
#include <freshChild/freshChild.h>
#include <hostilePeer/hostile_peer.h>
#include <hostilePeer/hostile_torrent.h>
#include <loopbackServer/loopback_server.h>
#include <zvd_ltSeed.h>
#include <zvd_testUtil.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sstream>
#include <thread>

using hostile_peer::Mode;
using zvdtest::FileList;
using zvdtest::TempDir;

namespace
{
constexpr int CONNECTIONS = 4;
const FileList GAME = {{"data/a.bin", 2500000}, {"data/b.bin", 900001}, {"c.bin", 12345}};
// Unbounded floods slow a download many times over; a run ends after this at the latest.
constexpr int DOWNLOAD_SECONDS = 60;

// What a flooded run counted, as the child replies it.
struct Outcome
{
  long growthKb = -1; // growth of the process's peak resident memory
  int handshakes = 0, cut = 0;
  uint64_t messages = 0;
  int gameWhole = 0;   // the game arrived with every file right
  int guardCuts = 0;   // the guard's lines for the flooder's address
  int honestCuts = -1; // the guard's lines for any other address
  std::string text() const
  {
    std::ostringstream o;
    o << growthKb << ' ' << handshakes << ' ' << cut << ' ' << messages << ' ' << gameWhole << ' ' << guardCuts << ' '
      << honestCuts;
    return o.str();
  }
  static Outcome parse(const std::string &s)
  {
    Outcome r;
    std::istringstream(s) >> r.growthKb >> r.handshakes >> r.cut >> r.messages >> r.gameWhole >> r.guardCuts >>
      r.honestCuts;
    return r;
  }
  void countGuardLines(const zvdtest::LogCapture &log)
  {
    guardCuts = int(log.count("Flood guard: peer 127.0.0.2:"));
    honestCuts = int(log.count("Flood guard: peer ")) - guardCuts;
  }
};

// A download of the game from an HTTP seed that serves it in about the given seconds, with four flooding peers
// handed to the downloader (none without a mode).
bool flooded_download(const Mode *mode, int seconds, Outcome &out)
{
  TempDir d;
  zvdtest::LtManifest m;
  std::string why;
  if (!zvdtest::make_lt_manifest(d, "src/game", GAME, 7, m, why, 65536))
    return false;
  // The torrent takes the name of the folder it downloads into: the peers' handshakes name the same info-hash.
  d.write("dst/game/game.zvp", d.read("game.zvp"));
  loopback::Server server;
  if (!server.start())
    return false;
  uint64_t bytes = 0;
  for (const auto &f : GAME)
    bytes += f.second;
  server.setFileRate(bytes / uint64_t(seconds));
  server.routeFolder("/cdn/game/1/", d / "src");

  std::vector<std::unique_ptr<hostile_peer::Peer>> peers;
  zvdtest::LogCapture log;
  zvdtest::RecordingHost host;
  ZvdLoader *loader = zvdtest::local_loader();
  // The peers speak TCP only: with uTP on, a forced peer is tried over uTP first and reached over TCP only after
  // that try is refused, seconds into a download of a few seconds.
  loader->setUTP(false);
  loader->addHttpSeed(server.url("/cdn").c_str(), 1);
  for (int i = 0; i < CONNECTIONS && mode; i++)
  {
    peers.push_back(std::make_unique<hostile_peer::Peer>(hostile_peer::torrent_of(*m.ti), *mode));
    if (!peers.back()->listen())
      return false;
    loader->addPeer("127.0.0.2", peers.back()->port());
  }
  IZovix2DownloaderProject *project = loader->registerProject("game", (d / "dst/game").c_str(), &host);
  if (project)
  {
    project->download();
    zvdtest::wait_for([&] { return host.done.load() || host.error >= 0; }, DOWNLOAD_SECONDS);
    project->stop();
  }
  loader->free();
  for (auto &p : peers)
  {
    p->stop();
    out.handshakes += p->handshakes();
    out.cut += p->cutByOtherSide();
    out.messages += p->messagesSent();
  }
  out.gameWhole = host.done && zvdtest::files_match_manifest(m.zvp, d / "dst/game", why);
  out.countGuardLines(log);
  return project != nullptr;
}

// The installed game seeded while four connections flood the session for the given seconds (none without a mode)
// and a plain session leeches the game.
bool flooded_seeding(const Mode *mode, int seconds, Outcome &out)
{
  zvdtest::LogCapture log;
  zvdtest::SeedingGame seed;
  std::string why;
  if (!seed.start(GAME, why))
    return false;
  // A flooder with every piece would be dropped by the seeding session as a fellow seed: this one has none.
  hostile_peer::Peer peer(hostile_peer::torrent_of(*seed.m.ti), mode ? *mode : Mode::FloodInterest, "127.0.0.2", true);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  if (mode)
    peer.connect("127.0.0.1", seed.port, CONNECTIONS, true);
  zvdtest::Leech leech;
  out.gameWhole = leech.fetch(seed, seed.d / "leech", DOWNLOAD_SECONDS, why);
  std::this_thread::sleep_until(until); // the flood goes on for its seconds
  peer.stop();
  out.handshakes = peer.handshakes();
  out.cut = peer.cutByOtherSide();
  out.messages = peer.messagesSent();
  out.countGuardLines(log);
  return true;
}

// args: "download" or "seeding", the flood mode (-1: no flood) and its seconds. Replies the outcome; its own
// install records stay in a folder of the run.
FRESH_CHILD_BODY(flooded_run)
{
  TempDir config;
  setenv("XDG_CONFIG_HOME", config.operator/("").c_str(), 1);
  const Mode flood = Mode(atoi(args.at(1).c_str()));
  const Mode *mode = atoi(args.at(1).c_str()) >= 0 ? &flood : nullptr;
  const int seconds = atoi(args.at(2).c_str());
  Outcome out;
  zvdtest::MemoryGrowth growth;
  const bool ran =
    args.at(0) == "download" ? flooded_download(mode, seconds, out) : flooded_seeding(mode, seconds, out);
  out.growthKb = growth.kb();
  reply = out.text();
  return ran;
}

// Each flood lasts its seconds: a download from the seed takes about as long. Floods with a message hook are cut
// at once and grow hundreds of MB a second unbounded; keep-alives and port messages are cut at the guard's second
// look, and unbounded they grow the receive buffers step by step to tens of MB each.
struct Flood
{
  Mode mode;
  const char *name;
  int seconds;
};
const Flood FLOODS[] = {
  {Mode::FloodInterest, "interest", 4},
  {Mode::FloodKeepAlive, "keep-alive", 16},
  {Mode::FloodAllowedFast, "allowed-fast", 4},
  {Mode::FloodPort, "port", 16},
  {Mode::FloodMixed, "mixed", 4},
};
// The growth a flood may add to that of the same run without it: bounded, every kind stays within a few receive
// buffers of about 8 MB (the socket's 4 MiB read at once, twice).
constexpr long GROWTH_LIMIT_KB = 64 * 1024;

Outcome run_child(const char *kind, int mode, int seconds)
{
  const fresh_child::Result r =
    fresh_child::run("flooded_run", {kind, std::to_string(mode), std::to_string(seconds)}, 2 * DOWNLOAD_SECONDS);
  EXPECT_TRUE(r.ok) << r.why << " " << r.reply;
  return r.ok ? Outcome::parse(r.reply) : Outcome();
}

void expect_bounded(const char *kind)
{
  zvdtest::children_keep_no_quarantine();
  // The sanitizers' own memory makes the same run's growth without a flood the base.
  const Outcome base = run_child(kind, -1, 4);
  ASSERT_EQ(base.gameWhole, 1) << base.text();
  for (const Flood &f : FLOODS)
  {
    SCOPED_TRACE(std::string(kind) + " under a flood of " + f.name);
    const Outcome o = run_child(kind, int(f.mode), f.seconds);
    EXPECT_GE(o.handshakes, 1) << o.text();
    EXPECT_GT(o.messages, 1000u) << o.text();
    // The guard cut the flooder, and each of its connections was cut: once the first is cut, the address is
    // refused, and a connection that had not finished its handshake by then gets none.
    EXPECT_GE(o.guardCuts, 1) << o.text();
    EXPECT_GE(o.cut, CONNECTIONS) << o.text();
    EXPECT_EQ(o.gameWhole, 1) << o.text();
    EXPECT_EQ(o.honestCuts, 0) << o.text();
    if (zvdtest::MEMORY_MEASURED)
    {
      EXPECT_LT(o.growthKb - base.growthKb, GROWTH_LIMIT_KB) << o.text() << ", without a flood " << base.growthKb;
    }
  }
}
} // namespace

TEST(FloodGuard, FloodingPeersOfADownloadAreCutAndTheGameArrivesWhole) { expect_bounded("download"); }

TEST(FloodGuard, PeersFloodingASeedingSessionAreCutAndAnHonestLeechGetsTheGame) { expect_bounded("seeding"); }
