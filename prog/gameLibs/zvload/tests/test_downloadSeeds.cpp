// Downloads whose pieces come from HTTP seeds (the loopback server's folder route) and trackers that fail.
#include "zvd_download.h"
#include "zvd_loader.h"
#include "zvd_ltAlertPump.h"
#include <gtest/gtest.h>
#include <hostilePeer/hostile_peer.h>
#include <hostilePeer/hostile_torrent.h>
#include <loopbackServer/loopback_server.h>
#include <zvd_callbackPrinter.h>
#include <zvd_ltSeed.h>
#include <zvd_testUtil.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

using zvdtest::FileList;
using zvdtest::TempDir;
using zvdtest::wait_for;

TEST(DownloadLogUrls, UserInfoAndQueryAreHidden)
{
  const struct
  {
    const char *in, *out;
  } cases[] = {
    {"http://cdn.example/game/1", "http://cdn.example/game/1"},
    {"http://u:secret@cdn.example:8080/g", "http://<hidden>@cdn.example:8080/g"},
    {"https://cdn.example/announce?token=abc&x=1", "https://cdn.example/announce?<hidden>"},
    {"udp://user@tr.example:6969/a?k=v", "udp://<hidden>@tr.example:6969/a?<hidden>"},
    {"http://cdn.example/a@b", "http://cdn.example/a@b"},
    {"cdn.example/x?y", "cdn.example/x?<hidden>"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(std::string(zvd_hidden_url(c.in).c_str()), c.out) << c.in;
  EXPECT_EQ(std::string(zvd_hidden_urls_in("game (http://a:b@t.example/ann?key=1) error: refused; "
                                           "also \"https://x.example/s?q\" and plain text")
                          .c_str()),
    "game (http://<hidden>@t.example/ann?<hidden>) error: refused; also \"https://x.example/s?<hidden>\" and plain text");
  EXPECT_EQ(std::string(zvd_hidden_urls_in("no address here").c_str()), "no address here");
}

namespace
{
// A game "game" version "1" written below src/game, its manifest in dst, and an HTTP seed of src under
// /cdn/game/1/ (the seed pool appends the project and the version to the base URL).
struct SeededGame
{
  SeededGame(const FileList &list, int64_t pieceLength = 16384) : files(list)
  {
    std::string why;
    ok = zvdtest::make_lt_manifest(d, "src/game", files, 0, m, why, pieceLength);
    EXPECT_TRUE(ok) << why;
    d.write("dst/game.zvp", d.read("game.zvp"));
    ok = ok && server.start();
    server.routeFolder("/cdn/game/1/", d / "src");
  }
  ~SeededGame()
  {
    if (project)
      project->stop();
    loader->free();
  }
  void download()
  {
    project = loader->registerProject("game", (d / "dst").c_str(), &host);
    ASSERT_NE(project, nullptr);
    project->download();
  }
  bool identical() const
  {
    for (size_t i = 0; i < files.size(); ++i)
      if (d.read("dst/" + files[i].first) != zvdtest::pattern_bytes(files[i].second, int(i)))
        return false;
    return true;
  }

  TempDir d;
  FileList files;
  zvdtest::LtManifest m;
  bool ok = false;
  loopback::Server server;
  zvdtest::LogCapture log;
  ZvdCallbackPrinter host;
  ZvdLoader *loader = zvdtest::local_loader();
  IZovix2DownloaderProject *project = nullptr;
};

// A TCP port on 127.0.0.1 that nothing listens on (bound, then closed).
int closed_port()
{
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

const FileList GAME = {{"a.bin", 40000}, {"sub/b.bin", 100000}, {"sub/deep/c.bin", 5}, {"d e.bin", 16384}};

// The lines of the log that hold every one of the texts.
size_t lines_with(const std::string &log, std::initializer_list<std::string> texts)
{
  size_t n = 0;
  for (size_t at = 0; at < log.size();)
  {
    const size_t end = std::min(log.find('\n', at), log.size());
    const std::string line = log.substr(at, end - at);
    bool all = true;
    for (const std::string &t : texts)
      all = all && line.find(t) != std::string::npos;
    n += all;
    at = end + 1;
  }
  return n;
}
} // namespace

TEST(DownloadSeeds, AnHttpSeedWithRangesFillsAnEmptyFolderThenSeeds)
{
  SeededGame g(GAME);
  ASSERT_TRUE(g.ok);
  // User-info in the base URL is the seed's own business; the log shows it hidden.
  const std::string base = "http://cdnuser:cdnsecret@127.0.0.1:" + std::to_string(g.server.port()) + "/cdn";
  g.loader->addHttpSeed(base.c_str(), 1);
  g.download();
  EXPECT_TRUE(wait_for([&] { return g.host.has("onDownloadDone"); }, 60)) << g.log.all();
  EXPECT_TRUE(wait_for([&] { return g.project->getState() == ZV2_STATE_SEEDING; }, 10));
  EXPECT_TRUE(g.identical());
  // The session counts the seed's payload.
  Zovix2DownloaderStats st{};
  ASSERT_TRUE(g.loader->getStats(&st));
  EXPECT_GE(st.downloaded, int64_t(40000 + 100000 + 5 + 16384));
  EXPECT_TRUE(g.host.has("onProjectState 5"));
  EXPECT_TRUE(g.host.has("onProjectState 6"));
  EXPECT_FALSE(g.host.has("onError"));

  bool ranged = false;
  for (const loopback::Request &r : g.server.requests())
  {
    EXPECT_EQ(r.path.compare(0, 12, "/cdn/game/1/"), 0) << r.path;
    ranged = ranged || r.header("Range").compare(0, 6, "bytes=") == 0;
  }
  EXPECT_TRUE(ranged);
  EXPECT_TRUE(wait_for([&] { return g.server.bytesServed() >= 40000u + 100000 + 5 + 16384; }, 5));
  EXPECT_TRUE(g.log.has("HTTP seed http://<hidden>@127.0.0.1:" + std::to_string(g.server.port()) + "/cdn/game/1 added"))
    << g.log.all();
  EXPECT_EQ(g.log.all().find("cdnsecret"), std::string::npos);
}

TEST(DownloadSeeds, SeedsAnsweringErrorsFetchNothing)
{
  for (int status : {404, 500})
  {
    SCOPED_TRACE(status);
    SeededGame g(GAME);
    ASSERT_TRUE(g.ok);
    loopback::Server bad;
    ASSERT_TRUE(bad.start());
    bad.fallback([status](const loopback::Request &) { return loopback::Response::text(status, "no"); });
    g.loader->addHttpSeed(bad.url("/cdn").c_str(), 1);
    g.download();
    // The failure is logged, a replacement is asked for (the pool has only this seed), and the torrent goes on
    // downloading without reporting an error to the host.
    const std::string failed = "url seed (" + bad.url("/cdn/game/1/") + ") failed";
    ASSERT_TRUE(wait_for([&] { return g.log.has(failed); }, 30)) << g.log.all();
    // The replacement is asked for on the alert's thread, so its line may follow the failure's a moment later.
    const std::string readded = "HTTP seed " + bad.url("/cdn/game/1") + " added";
    EXPECT_TRUE(wait_for(
      [&] {
        const std::string all = g.log.all();
        return all.find(readded, all.find(failed)) != std::string::npos;
      },
      10))
      << g.log.all();
    const std::string log = g.log.all();
    const size_t at = log.find(failed);
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find("(" + std::to_string(status) + " "), std::string::npos) << line; // the answer's status
    EXPECT_FALSE(g.host.has("onDownloadDone"));
    EXPECT_FALSE(g.host.has("onError"));
    EXPECT_EQ(g.project->getState(), ZV2_STATE_DOWNLOADING);
    EXPECT_FALSE(g.d.exists("dst/game.zvp.resume"));
  }
}

TEST(DownloadSeeds, AFailingSeedBesideAGoodOneLeavesTheDownloadWhole)
{
  SeededGame g(GAME);
  ASSERT_TRUE(g.ok);
  loopback::Server bad;
  ASSERT_TRUE(bad.start());
  bad.fallback([](const loopback::Request &) { return loopback::Response::text(500, "broken"); });
  g.loader->addHttpSeed(bad.url("/cdn").c_str(), 1);
  g.loader->addHttpSeed(g.server.url("/cdn").c_str(), 2);
  g.download();
  EXPECT_TRUE(wait_for([&] { return g.host.has("onDownloadDone"); }, 60)) << g.log.all();
  EXPECT_TRUE(wait_for([&] { return g.project->getState() == ZV2_STATE_SEEDING; }, 10));
  EXPECT_TRUE(g.identical());
  EXPECT_FALSE(g.host.has("onError"));
  EXPECT_TRUE(g.log.has("HTTP seed " + bad.url("/cdn/game/1") + " added"));
}

TEST(DownloadSeeds, ATrackerOnAClosedPortDoesNotStopTheDownload)
{
  SeededGame g(GAME);
  ASSERT_TRUE(g.ok);
  const std::string tracker = "http://127.0.0.1:" + std::to_string(closed_port()) + "/announce?token=trsecret";
  const char *list[] = {tracker.c_str()};
  g.loader->setTrackers(list, 1);
  g.loader->addHttpSeed(g.server.url("/cdn").c_str(), 1);
  g.download();
  EXPECT_TRUE(wait_for([&] { return g.host.has("onDownloadDone"); }, 60)) << g.log.all();
  EXPECT_TRUE(g.identical());
  EXPECT_FALSE(g.host.has("onError"));
  const std::string hidden = tracker.substr(0, tracker.find('?')) + "?<hidden>";
  EXPECT_TRUE(g.log.has("Using global tracker " + hidden)) << g.log.all();
  EXPECT_TRUE(wait_for([&] { return g.log.has("LT: ") && g.log.all().find(hidden + ")") != std::string::npos; }, 30))
    << g.log.all();
  EXPECT_EQ(g.log.all().find("trsecret"), std::string::npos);
}

TEST(DownloadSeeds, AForcedOrAHighbandSeedAloneServesTheWholeGame)
{
  for (bool highband : {false, true})
  {
    SCOPED_TRACE(highband ? "highband" : "forced");
    SeededGame g(GAME);
    ASSERT_TRUE(g.ok);
    const std::string base = g.server.url("/cdn");
    if (highband)
      g.loader->addHighbandHttpSeed(base.c_str());
    else
      g.loader->forceHttpSeed(base.c_str());
    g.download();
    EXPECT_TRUE(wait_for([&] { return g.host.has("onDownloadDone"); }, 60)) << g.log.all();
    EXPECT_TRUE(g.identical());
    const std::string seed = base + "/game/1";
    EXPECT_TRUE(g.log.has(highband ? "Highband HTTP seed " + seed + " added due to lack of casual seeds"
                                   : "HTTP seed " + seed + " added"))
      << g.log.all();
  }
}

// Peers that answer with wrong bytes beside a slow honest HTTP seed: their blocks meet the seed's in pieces that
// fail their hash. The seed is the maker's own server and is never banned for them; the peers are.
TEST(DownloadSeeds, PoisoningPeersBesideAnHttpSeedAreBannedAndTheSeedIsNot)
{
  for (hostile_peer::Mode mode : {hostile_peer::Mode::Poison, hostile_peer::Mode::PoisonUnasked})
  {
    SCOPED_TRACE(mode == hostile_peer::Mode::Poison ? "asked blocks" : "unasked blocks too");
    // Eight pieces of 16 blocks and a small last one: a piece takes the seed a quarter of a second.
    SeededGame g({{"big.bin", 2 << 20}, {"small.bin", 1000}}, 256 * 1024);
    ASSERT_TRUE(g.ok);
    g.server.setFileRate(1 << 20);
    std::vector<std::unique_ptr<hostile_peer::Peer>> peers;
    for (const char *address : {"127.0.0.2", "127.0.0.3"})
    {
      peers.push_back(std::make_unique<hostile_peer::Peer>(hostile_peer::torrent_of(*g.m.ti), mode, address));
      ASSERT_TRUE(peers.back()->listen());
      g.loader->addPeer(address, peers.back()->port());
    }
    // The seed answers once both peers are in, so that every run meets them in the same pieces.
    auto open = std::make_shared<std::atomic<bool>>(false);
    for (const char *name : {"big.bin", "small.bin"})
      g.server.route(std::string("/cdn/game/1/game/") + name,
        [open, &server = g.server, file = g.d / ("src/game/" + std::string(name))](const loopback::Request &q) {
          while (!*open && !server.stopping())
            usleep(10000);
          return loopback::Response::file(q, file);
        });
    g.loader->addHttpSeed(g.server.url("/cdn").c_str(), 1);
    g.download();
    ASSERT_TRUE(wait_for([&] { return peers[0]->handshakes() > 0 && peers[1]->handshakes() > 0; }, 30)) << g.log.all();
    *open = true;
    ASSERT_TRUE(wait_for([&] { return g.host.has("onDownloadDone"); }, 120)) << g.log.all();
    EXPECT_TRUE(g.identical());
    const std::string log = g.log.all();
    EXPECT_GE(lines_with(log, {"hash for piece", "failed"}), 1u) << log;
    // libtorrent posts its ban alert for the seed's address even when it keeps the seed; the ban is where the
    // seed's connection ends for it (and the seed is added again).
    EXPECT_EQ(lines_with(log, {"url seed (" + g.server.url("/cdn/game/1"), "peer banned"}), 0u) << log;
    for (const auto &p : peers)
    {
      EXPECT_GE(p->blocksSent(), 1u);
      EXPECT_GE(p->cutByOtherSide(), 1);
      EXPECT_GE(lines_with(log, {":" + std::to_string(p->port()) + " client: ", "banned peer"}), 1u) << log;
    }
  }
}
