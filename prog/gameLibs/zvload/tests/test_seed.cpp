// Seeding an installed game: a plain libtorrent session leeches hash-correct files from the project.
#include "zvd_checkTestUtil.h"
#include "zvd_loader.h"
#include <gtest/gtest.h>
#include <libtorrent/torrent_status.hpp>
#include <zvd_callbackPrinter.h>
#include <zvd_ltSeed.h>
#include <zvd_testUtil.h>
#include <atomic>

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

TEST(ZvdSeed, TheTestHostSeedsUntilSeeding)
{
  Installed g;
  const zvdtest::HostRun r = zvdtest::host_run({"--until", "onProjectState:5", "seed", "game", g.dir / "game"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("onProjectState 1 "), std::string::npos) << r.out;
}
