// Our downloads and seeds against a plain libtorrent session that keeps its files with libtorrent's own
// storage, on loopback.
#include "zvd_loader.h"
#include <gtest/gtest.h>
#include <zvd_callbackPrinter.h>
#include <zvd_ltSeed.h>
#include <zvd_testUtil.h>
#include <libtorrent/torrent_status.hpp>

namespace lt = libtorrent;
using zvdtest::FileList;
using zvdtest::TempDir;
using zvdtest::wait_for;

namespace
{
// Sizes around the piece length (16 KiB), so that pieces end inside files and pad files follow them.
const FileList GAME = {{"a.bin", 16384}, {"b.bin", 16385}, {"sub/c.bin", 1}, {"sub/d.bin", 70000}, {"e.bin", 16383}};

struct Project
{
  ~Project()
  {
    if (project)
      project->stop();
    loader->free();
  }
  zvdtest::LogCapture log;
  ZvdCallbackPrinter host;
  ZvdLoader *loader = zvdtest::local_loader();
  IZovix2DownloaderProject *project = nullptr;
};
} // namespace

TEST(Interop, OurDownloadFromAPlainSessionIsHashCorrect)
{
  TempDir d;
  zvdtest::LtManifest m;
  std::string why;
  ASSERT_TRUE(zvdtest::make_lt_manifest(d, "src/game", GAME, 3, m, why)) << why;
  zvdtest::PlainSeed seed(m.ti, d / "src");
  ASSERT_TRUE(wait_for([&] { return seed.handle.status().is_seeding; }, 10));
  d.write("dst/game.zvp", d.read("game.zvp"));

  Project p;
  p.loader->addPeer("127.0.0.1", seed.port());
  p.project = p.loader->registerProject("game", (d / "dst").c_str(), &p.host);
  ASSERT_NE(p.project, nullptr);
  p.project->download();
  ASSERT_TRUE(wait_for([&] { return p.host.has("onDownloadDone"); }, 60)) << p.log.all();
  EXPECT_TRUE(zvdtest::files_match_manifest(m.zvp, d / "dst", why)) << why;
  EXPECT_GE(seed.handle.status().total_payload_upload, int64_t(16384 + 16385 + 1 + 70000 + 16383));
  EXPECT_FALSE(p.host.has("onError"));
  // The loader's totals are the session's: what came from the peer, nothing sent.
  Zovix2DownloaderStats st{};
  ASSERT_TRUE(p.loader->getStats(&st));
  EXPECT_GE(st.downloaded, int64_t(16384 + 16385 + 1 + 70000 + 16383));
  EXPECT_EQ(st.uploaded, 0);
}

TEST(Interop, APlainSessionLeechesFromOurSeedingProjectHashCorrect)
{
  TempDir d;
  zvdtest::LtManifest m;
  std::string why;
  // The game folder already holds the whole game: the project checks it and seeds.
  ASSERT_TRUE(zvdtest::make_lt_manifest(d, "game", GAME, 5, m, why)) << why;
  d.write("game/game.zvp", d.read("game.zvp"));
  Project p;
  p.project = p.loader->registerProject("game", (d / "game").c_str(), &p.host);
  ASSERT_NE(p.project, nullptr);
  p.project->download();
  ASSERT_TRUE(wait_for([&] { return p.project->getState() == ZV2_STATE_SEEDING; }, 30)) << p.log.all();

  lt::session leech(zvdtest::local_session_params());
  lt::add_torrent_params params;
  params.ti = m.ti;
  params.save_path = d / "leech";
  const lt::torrent_handle h = leech.add_torrent(params);
  const int port = p.loader->getSession()->listen_port();
  EXPECT_TRUE(wait_for([&] {
    const lt::torrent_status s = h.status();
    if (s.state == lt::torrent_status::downloading && s.num_peers == 0)
      h.connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"), std::uint16_t(port)));
    return s.is_seeding;
  }, 60)) << p.log.all();
  // libtorrent checked every piece it took; the files under its own storage match the manifest too.
  EXPECT_TRUE(zvdtest::files_match_manifest(m.zvp, d / "leech/game", why)) << why;
  EXPECT_EQ(h.status().num_pieces, m.ti->num_pieces());
  Zovix2DownloaderStats st{};
  ASSERT_TRUE(p.loader->getStats(&st));
  EXPECT_GE(st.uploaded, int64_t(16384 + 16385 + 1 + 70000 + 16383));
  leech.remove_torrent(h);
}
