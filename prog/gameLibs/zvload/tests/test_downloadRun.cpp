#include "zvd_downloadTestUtil.h"
#include "zvd_download.h"
#include "zvd_loader.h"
#include <gtest/gtest.h>
#include <zvd_callbackPrinter.h>
#include <zvd_ltSeed.h>
#include <zvd_testUtil.h>
#include <zvd_zvpMaker.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace lt = libtorrent;
using zvdtest::FileList;
using zvdtest::local_loader;
using zvdtest::TempDir;
using zvdtest::Downloaded;
using zvdtest::RecordingHost;
using zvdtest::wait_for;

TEST(DownloadRun, DownloadsAGameFromAPlainSeedIntoAnEmptyFolder)
{
  TempDir d;
  const FileList files = {{"a.bin", 40000}, {"sub/b.bin", 100000}, {"sub/deep/c.bin", 5}, {"d.bin", 16384}};
  zvdtest::LtManifest m;
  std::string why;
  ASSERT_TRUE(zvdtest::make_lt_manifest(d, "src/game", files, 0, m, why)) << why;
  zvdtest::PlainSeed seed(m.ti, d / "src");
  ASSERT_TRUE(wait_for([&] { return seed.handle.status().is_seeding; }, 10));
  d.write("dst/game.zvp", d.read("game.zvp"));

  RecordingHost host;
  ZvdLoader *loader = local_loader();
  loader->addPeer("127.0.0.1", seed.port());
  IZovix2DownloaderProject *project = loader->registerProject("game", (d / "dst").c_str(), &host);
  ASSERT_NE(project, nullptr);
  project->download();
  EXPECT_TRUE(wait_for([&] { return host.done.load(); }, 30));
  EXPECT_TRUE(wait_for([&] { return project->getState() == ZV2_STATE_SEEDING; }, 10));
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_TRUE(d.read("dst/" + files[i].first) == zvdtest::pattern_bytes(files[i].second, int(i)))
      << files[i].first;
  EXPECT_TRUE(host.sawState(ZV2_STATE_PREPARING));
  EXPECT_TRUE(host.sawState(ZV2_STATE_DONE));
  EXPECT_TRUE(host.sawState(ZV2_STATE_SEEDING));
  EXPECT_EQ(host.lastProgress.load(), 100.0f);
  EXPECT_EQ(host.filesComplete.load(), int(files.size()));
  EXPECT_EQ(host.error.load(), -1);
  EXPECT_FALSE(d.exists("dst/game.zvp.resume"));
  project->stop();
  loader->free();
}

// Two peers added on one host, the one of the higher port seeding another game: the download comes from the
// other one all the same.
TEST(DownloadRun, EachPeerAddedOnOneHostIsTried)
{
  TempDir d;
  const FileList files = {{"a.bin", 40000}, {"sub/b.bin", 30000}};
  zvdtest::LtManifest m, other;
  std::string why;
  ASSERT_TRUE(zvdtest::make_lt_manifest(d, "src/game", files, 0, m, why)) << why;
  d.write("dst/game.zvp", d.read("game.zvp"));
  ASSERT_TRUE(zvdtest::make_lt_manifest(d, "other/game", files, 7, other, why)) << why;
  zvdtest::PlainSeed seed(m.ti, d / "src");
  // The port is chosen: the order of ports the system hands out is its own.
  std::unique_ptr<zvdtest::PlainSeed> stranger;
  for (int port = seed.port() + 1; port <= std::min(seed.port() + 200, 65535); port++)
  {
    stranger = std::make_unique<zvdtest::PlainSeed>(other.ti, d / "other", port);
    if (stranger->port() == port)
      break;
  }
  ASSERT_TRUE(stranger && stranger->port() > seed.port());
  ASSERT_TRUE(wait_for([&] { return seed.handle.status().is_seeding; }, 10));

  Downloaded r;
  r.loader->addPeer("127.0.0.1", seed.port());
  r.loader->addPeer("127.0.0.1", stranger->port());
  r.project = r.loader->registerProject("game", (d / "dst").c_str(), &r.host);
  ASSERT_NE(r.project, nullptr);
  r.project->download();
  EXPECT_TRUE(wait_for([&] { return r.host.done.load(); }, 30));
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_TRUE(d.read("dst/" + files[i].first) == zvdtest::pattern_bytes(files[i].second, int(i)))
      << files[i].first;
}


TEST(DownloadRun, APackCompletesThroughTheFlushAndGetsItsVersionFile)
{
  TempDir d;
  d.write("src/game/a.txt", zvdtest::pattern_bytes(20000, 1));
  d.write("src/game/hd/t1.bin", zvdtest::pattern_bytes(30000, 2));
  d.write("src/game/hd/t2.bin", zvdtest::pattern_bytes(7, 3));
  ZvdZvpMakeOptions o;
  o.project = "game";
  o.version = "7.1";
  o.tags = {{"pack_hd", "", "hd/*"}};
  zv::string why;
  ASSERT_TRUE(zvd_make_zvp_file(ZvPath(d / "src/game"), o, ZvPath(d / "game.zvp"), why)) << why;
  const std::string bytes = d.read("game.zvp");
  auto ti = std::make_shared<lt::torrent_info>(lt::span<char const>(bytes.data(), long(bytes.size())), lt::from_span);
  zvdtest::PlainSeed seed(ti, d / "src");
  ASSERT_TRUE(wait_for([&] { return seed.handle.status().is_seeding; }, 10));
  d.write("dst/game.zvp", bytes);
  d.write("packs/.keep", "");

  zvdtest::LogCapture log;
  Downloaded r;
  r.loader->addPeer("127.0.0.1", seed.port());
  r.project = r.loader->registerProject("game", (d / "dst").c_str(), &r.host);
  ASSERT_NE(r.project, nullptr);
  // Files complete one by one (and so packs) where the storage moves them out of a cache folder.
  r.project->setCacheFolder(".cache");
  r.project->setPacksFolder((d / "packs").c_str());
  r.project->enableAllPacks();
  r.project->download();
  EXPECT_TRUE(wait_for([&] { return r.host.done.load() && r.host.has("onPackComplete \"hd\""); }, 30)) << log.all();
  EXPECT_TRUE(d.read("dst/hd/t1.bin") == zvdtest::pattern_bytes(30000, 2));
  EXPECT_TRUE(d.read("dst/hd/t2.bin") == zvdtest::pattern_bytes(7, 3));
  EXPECT_TRUE(d.read("dst/a.txt") == zvdtest::pattern_bytes(20000, 1));
  EXPECT_EQ(d.read("packs/hd.ver"), "7.1");
  EXPECT_FALSE(d.exists("dst/.cache/hd/t1.bin"));
  EXPECT_TRUE(log.has("Pack hd complete")) << log.all();
}

TEST(DownloadRun, ADownloadedFolderPassesTheFastCheckAndSeedsAgainWithoutPeers)
{
  TempDir d;
  const FileList files = {{"a.bin", 40000}, {"sub/b.bin", 70000}};
  zvdtest::LtManifest m;
  std::string why;
  ASSERT_TRUE(zvdtest::make_lt_manifest(d, "src/game", files, 0, m, why)) << why;
  d.write("dst/game.zvp", d.read("game.zvp"));
  {
    zvdtest::PlainSeed seed(m.ti, d / "src");
    ASSERT_TRUE(wait_for([&] { return seed.handle.status().is_seeding; }, 10));
    Downloaded r;
    r.loader->addPeer("127.0.0.1", seed.port());
    r.project = r.loader->registerProject("game", (d / "dst").c_str(), &r.host);
    r.project->download();
    ASSERT_TRUE(wait_for([&] { return r.host.done.load(); }, 30));
  }
  // Every file carries the manifest's time, so the fast check finds nothing to fetch.
  {
    Downloaded r;
    r.project = r.loader->registerProject("game", (d / "dst").c_str(), &r.host);
    r.project->checkFilesFast();
    ASSERT_TRUE(wait_for([&] { return r.host.has("onFilesCheckDone"); }, 10));
    for (const std::string &line : r.host.lines)
      EXPECT_NE(line.rfind("onBrokenFiles", 0) == 0 && line != "onBrokenFiles []", true) << line;
  }
  // With no seed at all the torrent checks its pieces, finishes at once and seeds.
  Downloaded r;
  r.project = r.loader->registerProject("game", (d / "dst").c_str(), &r.host);
  r.project->download();
  EXPECT_TRUE(wait_for([&] { return r.project->getState() == ZV2_STATE_SEEDING && r.host.done.load(); }, 20));
  EXPECT_EQ(r.host.error.load(), -1);
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_TRUE(d.read("dst/" + files[i].first) == zvdtest::pattern_bytes(files[i].second, int(i))) << files[i].first;
}
