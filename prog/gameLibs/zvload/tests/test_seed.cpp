// Seeding an installed game: a plain libtorrent session leeches hash-correct files from the project.
#include "zvd_checkTestUtil.h"
#include "zvd_loader.h"
#include <gtest/gtest.h>
#include <libtorrent/torrent_status.hpp>
#include <zvd_callbackPrinter.h>
#include <zvd_ltSeed.h>
#include <zvd_testUtil.h>
#include <atomic>
#include <unistd.h>

namespace lt = libtorrent;
using zvdtest::FileList;
using zvdtest::TempDir;

namespace
{
class StateHost final : public ZvdCallbackPrinter
{
public:
  StateHost() : ZvdCallbackPrinter([](const std::string &) {}) {}
  void onProjectState(int s, int prev) override
  {
    state = s;
    ZvdCallbackPrinter::onProjectState(s, prev);
  }
  std::atomic<int> state{-1};
};

// An installed game below dir/game with its manifest game/game.zvp.
struct Installed
{
  Installed()
  {
    std::string why;
    EXPECT_TRUE(zvdtest::make_lt_manifest(dir, "game", files, 3, m, why)) << why;
    dir.write("game/game.zvp", dir.read("game.zvp"));
  }
  const FileList files = {{"a.bin", 70000}, {"sub/b.bin", 40000}, {"c.bin", 9}};
  TempDir dir;
  zvdtest::LtManifest m;
};
// A plain session leeching the installed game into dir/leech from the project's session on the port.
struct Leech
{
  Leech(const Installed &g, int port) : session(zvdtest::local_session_params()), port(port)
  {
    lt::add_torrent_params p;
    p.ti = g.m.ti;
    p.save_path = g.dir / "leech";
    handle = session.add_torrent(p);
  }
  void connect()
  {
    if (handle.status().num_peers == 0)
      handle.connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"), uint16_t(port)));
  }
  lt::session session;
  lt::torrent_handle handle;
  int port;
};
} // namespace

TEST(ZvdSeed, APlainSessionLeechesTheInstalledFiles)
{
  Installed g;
  zvdtest::LogCapture log;
  StateHost host;
  ZvdLoader *loader = zvdtest::local_loader();
  IZovix2DownloaderProject *project = loader->registerProject("game", (g.dir / "game").c_str(), &host);
  ASSERT_NE(project, nullptr);
  project->seed();
  ASSERT_TRUE(zvdtest::wait_until([&] { return host.state == ZV2_STATE_SEEDING; }, 30)) << log.all();
  EXPECT_TRUE(log.has("Creating resume info for forced seeding..."));

  Leech leech(g, loader->getSession()->listen_port());
  lt::torrent_handle &h = leech.handle;
  ASSERT_TRUE(zvdtest::wait_until([&] {
    leech.connect();
    return h.status().is_seeding;
  }, 60)) << log.all();
  for (size_t i = 0; i < g.files.size(); ++i)
    EXPECT_TRUE(g.dir.read("leech/game/" + g.files[i].first) == zvdtest::pattern_bytes(g.files[i].second, int(i) + 3))
      << g.files[i].first;
  project->stop();
  loader->free();
}

TEST(ZvdSeed, ADamagedFileIsNotUploadedAsItIs)
{
  Installed g;
  // One byte of a.bin differs: its pieces fail the check and are never offered.
  std::string a = g.dir.read("game/a.bin");
  a[100] ^= 1;
  g.dir.write("game/a.bin", a);
  StateHost host;
  ZvdLoader *loader = zvdtest::local_loader();
  IZovix2DownloaderProject *project = loader->registerProject("game", (g.dir / "game").c_str(), &host);
  project->seed();
  ASSERT_TRUE(zvdtest::wait_until([&] { return loader->hasSession() && loader->getSession()->listen_port() > 0; }, 30));

  Leech leech(g, loader->getSession()->listen_port());
  lt::torrent_handle &h = leech.handle;
  // The leech gets every piece but the damaged one, and nothing it gets fails its hash.
  const int all = g.m.ti->num_pieces();
  EXPECT_TRUE(zvdtest::wait_until([&] {
    leech.connect();
    return h.status().num_pieces == all - 1;
  }, 60)) << h.status().num_pieces << " of " << all;
  EXPECT_FALSE(h.have_piece(lt::piece_index_t(0)));
  EXPECT_EQ(h.status().total_failed_bytes, 0);
  EXPECT_NE(host.state, ZV2_STATE_SEEDING);
  project->stop();
  loader->free();
}

// The files the storage does not know complete are hashed first; what fails is fetched before the game seeds.
TEST(ZvdSeed, AMissingFileIsFetchedBeforeSeedingAndKnownFilesAreNotHashedAgain)
{
  Installed g;
  for (size_t i = 0; i < g.files.size(); ++i)
    g.dir.write("full/game/" + g.files[i].first, g.dir.read("game/" + g.files[i].first));
  ASSERT_EQ(unlink((g.dir / "game/sub/b.bin").c_str()), 0);
  zvdtest::PlainSeed peer(g.m.ti, g.dir / "full");
  ASSERT_TRUE(zvdtest::wait_until([&] { return peer.handle.status().is_seeding; }, 10));
  zvdtest::LogCapture log;
  StateHost host;
  ZvdLoader *loader = zvdtest::local_loader();
  loader->addPeer("127.0.0.1", peer.port());
  IZovix2DownloaderProject *project = loader->registerProject("game", (g.dir / "game").c_str(), &host);
  ASSERT_NE(project, nullptr);
  project->seed();
  ASSERT_TRUE(zvdtest::wait_until([&] { return host.state == ZV2_STATE_SEEDING; }, 60)) << log.all();
  EXPECT_TRUE(log.has("Checking 3 of 3 files...")) << log.all();
  EXPECT_TRUE(log.has("Calculated resume info for updated files")) << log.all();
  EXPECT_TRUE(g.dir.read("game/sub/b.bin") == zvdtest::pattern_bytes(40000, 4));

  // Seeding again: the storage holds every file complete, so nothing is read.
  log.clear();
  host.state = -1;
  project->seed();
  ASSERT_TRUE(zvdtest::wait_until([&] { return host.state == ZV2_STATE_SEEDING; }, 60)) << log.all();
  EXPECT_TRUE(log.has("Checking 0 of 3 files...")) << log.all();
  project->stop();
  loader->free();
}

TEST(ZvdSeed, TheTestHostSeedsUntilSeeding)
{
  Installed g;
  const zvdtest::HostRun r = zvdtest::host_run({"--until", "onProjectState:5", "seed", "game", g.dir / "game"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("onProjectState 1 "), std::string::npos) << r.out;
}

namespace
{
// An install of the files outside packs in dir/dst; the whole game, the pack "hd" included, seeded from
// dir/src/game by a plain session.
struct PackGame
{
  PackGame()
  {
    dir.write("src/game/a.txt", zvdtest::pattern_bytes(20000, 1));
    dir.write("src/game/hd/t1.bin", zvdtest::pattern_bytes(30000, 2));
    dir.write("src/game/hd/t2.bin", zvdtest::pattern_bytes(7000, 3));
    ZvdZvpMakeOptions o;
    o.project = "game";
    o.tags = {{"pack_hd", "", "hd/*"}};
    zv::string why;
    EXPECT_TRUE(zvd_make_zvp_file(ZvPath(dir / "src/game"), o, ZvPath(dir / "game.zvp"), why)) << why;
    const std::string bytes = dir.read("game.zvp");
    ti = std::make_shared<lt::torrent_info>(lt::span<char const>(bytes.data(), long(bytes.size())), lt::from_span);
    dir.write("dst/game.zvp", bytes);
    dir.write("dst/a.txt", dir.read("src/game/a.txt"));
    // The installed copy was written a second after the manifest's: the first start that finds it complete
    // gives it the manifest's time, and the resume record made before must still be taken.
    ZvFs::setFileTime(ZvPath(dir / "dst/a.txt"), ZvFs::getFileTime(ZvPath(dir / "src/game/a.txt")) + 1);
    ZvFs::createTree(ZvPath(dir / "packs"));
  }
  zvdtest::HostRun fetch(const std::vector<std::string> &paths, int seedPort) const
  {
    std::vector<std::string> args = {"--add-peer", "127.0.0.1", std::to_string(seedPort), "--set-packs-folder",
      dir / "packs", "files", "game", dir / "dst"};
    args.insert(args.end(), paths.begin(), paths.end());
    return zvdtest::host_run(args);
  }
  TempDir dir;
  std::shared_ptr<lt::torrent_info> ti;
};
} // namespace

// The named files are missing: the check finds their pieces absent and only they are fetched.
TEST(ZvdPartialDownload, FetchesOnlyTheNamedFilesWithTheirPackRequests)
{
  PackGame g;
  zvdtest::PlainSeed seed(g.ti, g.dir / "src");
  ASSERT_TRUE(zvdtest::wait_until([&] { return seed.handle.status().is_seeding; }, 10));
  const zvdtest::HostRun one = g.fetch({"hd/t1.bin"}, seed.port());
  EXPECT_EQ(one.code, 0) << one.err;
  EXPECT_NE(one.err.find("Additional download hd/t1.bin"), std::string::npos);
  EXPECT_NE(one.err.find("Creating resume info for partial download..."), std::string::npos);
  EXPECT_TRUE(g.dir.read("dst/hd/t1.bin") == zvdtest::pattern_bytes(30000, 2)) << one.err;
  EXPECT_FALSE(g.dir.exists("dst/hd/t2.bin") && g.dir.read("dst/hd/t2.bin") == zvdtest::pattern_bytes(7000, 3));
  EXPECT_EQ(g.dir.read("packs/hd.rqp"), "1");
  EXPECT_FALSE(g.dir.exists("packs/hd.rq2"));

  // Every file of the pack asked for: the full request replaces the partial one.
  const zvdtest::HostRun both = g.fetch({"hd/t1.bin", "hd/t2.bin"}, seed.port());
  EXPECT_EQ(both.code, 0) << both.err;
  EXPECT_TRUE(g.dir.read("dst/hd/t2.bin") == zvdtest::pattern_bytes(7000, 3));
  EXPECT_EQ(g.dir.read("packs/hd.rq2"), "1");
  EXPECT_FALSE(g.dir.exists("packs/hd.rqp"));
  EXPECT_NE(both.err.find("created because all pack files are requested"), std::string::npos);
}

TEST(ZvdPartialDownload, PathsTheManifestDoesNotListFetchNothing)
{
  PackGame g;
  // The action ends without any event, so the host only stops at its time limit.
  const zvdtest::HostRun r = zvdtest::host_run({"--timeout", "2", "files", "game", g.dir / "dst", "nope.bin"});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("Nothing to partial download"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("onDownloadDone"), std::string::npos);
  EXPECT_FALSE(g.dir.exists("packs/hd.rqp"));
}
