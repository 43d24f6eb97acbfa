// Games installed, checked, updated, seeded, purified and removed by scripts against the real downloader, with a
// plain libtorrent peer and an HTTP seed of the loopback server; the manifest update job asks the session for
// the new manifest at the web-service fake.
#include "downloaderProjectMgr.h"
#include "versionTestKit.h"
#include "testKit/dialogRecorder.h"
#include "testKit/headlessScript.h"
#include "testKit/sampleGame.h"
#include "testKit/statsListener.h"
#include "testKit/testLoader.h"
#include <gtest/gtest.h>
#include <script/scriptHost.h>
#include <ioSys/tmv_dataBlock.h>
#include <zvd_zvpParse.h>
#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using launchertest::HeadlessScript;
using launchertest::SampleGame;

namespace
{

std::string read_file(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file of the manifest at path has its size and SHA-1 below folder; else the first that has not in why.
bool matches_manifest(const std::string &path, const std::string &folder, std::string &why)
{
  ZvdZvp zvp;
  if (!zvd_parse_zvp(ZvPath(path.c_str()), zvp, 0))
  {
    why = "manifest " + path + " not read";
    return false;
  }
  return zvdtest::files_match_manifest(zvp, folder, why);
}

// The regular files below folder, relative to it; none when the folder does not exist.
std::vector<std::string> files_below(const std::string &folder)
{
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file())
      out.push_back(fs::relative(it->path(), folder).string());
  return out;
}

// Both versions of the sample game built and seeded, the script started, and the first version installed by
// its download.
class GameLifecycle : public ::testing::Test
{
protected:
  void SetUp() override
  {
    launchertest::use_local_loader();
    ASSERT_TRUE(stats.started());
    root = run.folder() + "/../games";
    folder = run.folder() + "/../installed";
    ASSERT_TRUE(v1.build(root, "demo", 1, why)) << why;
    ASSERT_TRUE(v2.build(root, "demo", 2, why)) << why;
    ASSERT_TRUE(seeds.add(v1));
    ASSERT_TRUE(seeds.add(v2));
    ASSERT_TRUE(v1.placeManifest(folder));

    ASSERT_TRUE(run.copy(LAUNCHER_NUT_DIR "/game_lifecycle.nut"));
    run.setParam("folder", folder);
    run.setParam("name", "demo");
    run.setParam("peer", std::to_string(seeds.peerPort(0)));
    run.setParam("seed", seeds.httpSeedBase());
    ASSERT_TRUE(run.run("game_lifecycle.nut")) << run.report();

    // Slow enough for the downloader to report its network status on the way.
    seeds.throttle(40000);
    ASSERT_TRUE(run.step("install")) << run.report();
    seeds.throttle(0);
    EXPECT_TRUE(v1.installedIn(folder, why)) << why;
  }

  // The second version is installed whole and nothing of it is left in the cache folder.
  void expectSecondVersion()
  {
    EXPECT_TRUE(v2.installedIn(folder, why)) << why << "\n" << run.report();
    EXPECT_TRUE(matches_manifest(v2.zvpPath, folder, why)) << why;
    EXPECT_EQ(files_below(folder + "/demo_zvpcache"), std::vector<std::string>{});
  }

  launchertest::StatsListener stats;
  HeadlessScript run;
  std::string root, folder, why;
  SampleGame v1, v2;
  launchertest::GameSeeds seeds;
};
} // namespace

TEST_F(GameLifecycle, InstallCheckUpdateSeedPurifyAndUninstall)
{
  // The files-status file lists the installed files and loads as DataBlock text.
  DataBlock status;
  ASSERT_TRUE(status.load((folder + "/content/demo.blk").c_str())) << read_file(folder + "/content/demo.blk");
  EXPECT_EQ(status.blockCount(), int(v1.files.size()));

  ASSERT_TRUE(run.step("checkClean")) << run.report();
  {
    std::fstream f(folder + "/data/levels/l1.bin", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    f.put('\x7f');
    f.put('\x01');
  }
  fs::last_write_time(folder + "/data/levels/l1.bin", fs::file_time_type::clock::now() + std::chrono::hours(1));
  ASSERT_TRUE(run.step("checkDamaged")) << run.report();

  ASSERT_TRUE(v2.placeManifest(folder));
  ASSERT_TRUE(run.step("update")) << run.report();
  expectSecondVersion();

  ASSERT_TRUE(run.step("seed")) << run.report();

  std::ofstream(folder + "/stray.tmp") << "stray";
  std::ofstream(folder + "/keep.tmp") << "kept";
  ASSERT_TRUE(run.step("purify")) << run.report();
  EXPECT_FALSE(fs::exists(folder + "/stray.tmp"));
  EXPECT_TRUE(fs::exists(folder + "/keep.tmp"));

  ASSERT_TRUE(run.step("stopAndUninstall")) << run.report();
  for (const auto &[path, bytes] : v2.files)
    EXPECT_FALSE(fs::exists(folder + "/" + path)) << path;

  run.shutdown();
  const std::vector<std::string> lines = stats.drain();
  EXPECT_GE(launchertest::StatsListener::countCounter(lines, "download_start"), 1);
  EXPECT_GE(launchertest::StatsListener::countCounter(lines, "download_finished"), 1);
  EXPECT_EQ(launchertest::StatsListener::countCounter(lines, "exit"), 1);
}

TEST_F(GameLifecycle, TheManifestJobThenTheUpdateInstallAddedGrownAndShrunkFiles)
{
  // The service's current manifest is the second version: one file added in a new folder, one grown, one of
  // the pack shrunk, one with other bytes.
  zvpmtest::Service svc;
  ASSERT_TRUE(svc.start(false)) << svc.fake.lastError();
  zvpmtest::SessionAtFake session;
  ASSERT_TRUE(session.start(svc));
  wsfake::PackageMaster master{svc.fake, "/zvitem/get_zvp.php"};
  master.file(read_file(v2.zvpPath));
  master.mirror("/mirror/demo.zvp");
  ASSERT_TRUE(run.step("manifestUpdate")) << run.report();
  EXPECT_EQ(read_file(folder + "/demo.zvp"), read_file(v2.zvpPath));
  expectSecondVersion();
  run.shutdown();
}
