// Uninstall leftovers and the stop of busy projects at exit, against the real downloader.
#include "downloaderProjectMgr.h"
#include "testKit/dialogRecorder.h"
#include "testKit/headlessScript.h"
#include "testKit/sampleGame.h"
#include "testKit/statsListener.h"
#include "testKit/testLoader.h"
#include <launcherGlobals.h>
#include <gtest/gtest.h>
#include <script/scriptHost.h>
#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using launchertest::DialogRecorder;
using launchertest::HeadlessScript;
using launchertest::SampleGame;

namespace
{

// One built and seeded sample game whose manifest already lies in the install folder, with the
// parameters its script reads. ASSERT macros return from a void function and so cannot be used in
// a constructor; the outcome goes into ok, and a test has to assert it before it goes on.
struct OneGame
{
  explicit OneGame(const char *name)
  {
    launchertest::use_local_loader();
    root = run.folder() + "/../games";
    folder = run.folder() + "/../installed";
    std::string why;
    // The chain stops at the first step that fails, so a game that did not build is neither seeded
    // nor given a manifest. Only build() gets why; a failure in the later two steps adds no text
    // to it.
    ok = game.build(root, name, 1, why) && seeds.add(game) && game.placeManifest(folder);
    EXPECT_TRUE(ok) << why;
    run.setParam("folder", folder);
    run.setParam("name", name);
    run.setParam("peer", std::to_string(seeds.peerPort(0)));
    run.setParam("seed", seeds.httpSeedBase());
  }
  HeadlessScript run;
  std::string root, folder;
  SampleGame game;
  // Declared after game and run, so it is destroyed before both: the seeding ends while the game
  // it serves still exists.
  launchertest::GameSeeds seeds;
  bool ok = false;
};
} // namespace

// Uninstall must delete what it can, keep what it cannot and tell the user which paths are left.
TEST(ProjectUninstall, AFolderWhereAManifestFileWasStaysBehindAndIsNamedInTheBox)
{
  OneGame g("leftover");
  ASSERT_TRUE(g.ok);
  ASSERT_TRUE(g.run.copy(LAUNCHER_NUT_DIR "/game_lifecycle.nut"));
  ASSERT_TRUE(g.run.run("game_lifecycle.nut")) << g.run.report();
  g.seeds.throttle(40000);
  ASSERT_TRUE(g.run.step("install")) << g.run.report();
  // The installed file gives way to a directory of the same name that is not empty. Deleting it as
  // a file cannot succeed, which gives uninstall a leftover whatever rights the test runs with.
  fs::remove(g.folder + "/data/levels/deep/l2.bin");
  fs::create_directories(g.folder + "/data/levels/deep/l2.bin/inside");
  DialogRecorder dialogs;
  launcher_script::run_script_func("stopAndUninstall", nullptr, true);
  // The box comes up some time after the uninstall call, so the script host is passed until one is
  // recorded; reading front() without this wait could hit an empty list.
  ASSERT_TRUE(g.run.passUntil([&] { return !dialogs.boxes().empty(); }, 30)) << g.run.report();
  const auto box = dialogs.boxes().front();
  EXPECT_EQ(box.kind, AppWindow::MessageKind::ERROR);
  // rfind with position 0 is a test for a prefix: the text starts with the message key and a blank
  // line, and the leftover paths follow.
  EXPECT_EQ(box.text.rfind("zovix/uninstall_fail\n\n", 0), 0u) << box.text;
  EXPECT_NE(box.text.find("data/levels/deep/l2.bin"), std::string::npos) << box.text;
  EXPECT_TRUE(fs::is_directory(g.folder + "/data/levels/deep/l2.bin"));
  // The readme is gone although l2.bin could not be deleted, so one failure does not end the
  // removal of the other files.
  EXPECT_FALSE(fs::exists(g.folder + "/readme.txt"));
}

TEST(ProjectShutdown, ABusyProjectStopsAtExitWithinTheLimitWithoutAQuestion)
{
  OneGame g("busy");
  ASSERT_TRUE(g.ok);
  launchertest::StatsListener stats;
  g.seeds.throttle(2000);
  DialogRecorder dialogs;
  ASSERT_TRUE(g.run.copy(LAUNCHER_NUT_DIR "/busy_game.nut"));
  ASSERT_TRUE(g.run.run("busy_game.nut")) << g.run.report();
  ASSERT_TRUE(g.run.step("start")) << g.run.report();
  // The manager owns this project. The pointer is used again after run.shutdown(), so the object
  // has to outlive the shutdown.
  DownloaderProject *p = proj_mgr.getProject("busy", g.folder.c_str());
  // The throttle keeps the download going up to this point. Without a project that is really
  // downloading, the checks after shutdown would prove nothing about stopping a busy one.
  EXPECT_EQ(p->getZvdProject()->getState(), ZV2_STATE_DOWNLOADING);
  EXPECT_FALSE(proj_mgr.allProjectsAreDone());
  g.run.shutdown();
  EXPECT_EQ(p->getZvdProject()->getState(), ZV2_STATE_UNKNOWN);
  EXPECT_TRUE(dialogs.boxes().empty());
  const auto lines = stats.drain();
  EXPECT_EQ(launchertest::StatsListener::countCounter(lines, "exit"), 1);
  EXPECT_EQ(launchertest::StatsListener::countCounter(lines, "error"), 0);
}

TEST(ProjectShutdown, AProjectThatIsNotIdleInTimeAsksWhetherToRestart)
{
  OneGame g("late");
  ASSERT_TRUE(g.ok);
  g.seeds.throttle(2000);
  ASSERT_TRUE(g.run.run("script.nut")) << g.run.report();
  for (bool yes : {false, true})
  {
    launchertest::StatsListener stats;
    DialogRecorder dialogs(yes);
    // Set anew in each round: the flag must start false to show that only the answer yes raises
    // it, and the path and parameters must be filled to show that shutdown clears them after
    // either answer.
    restart_app_request = false;
    run_path_on_exit = "/bin/true";
    run_params_on_exit = "x";
    // A limit of 0 ms: the project cannot become idle in time.
    DownloaderProject project("late", ZvPath(g.folder.c_str()), false, 0);
    zvload->addPeer("127.0.0.1", g.seeds.peerPort(0));
    project.download(Sqbind::Object(), Sqbind::Object(), Sqbind::Object(), Sqbind::Object(), Sqbind::Object(),
      Sqbind::Object());
    // ZV2_STATE_UNKNOWN is also the state of a stopped project. Shutting down before the download
    // has left it could find the project already at rest, and no question would be asked.
    ASSERT_TRUE(zvdtest::wait_for([&] { return project.getZvdProject()->getState() != ZV2_STATE_UNKNOWN; }, 10));
    project.shutdown();
    const auto boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, AppWindow::MessageKind::QUESTION);
    EXPECT_EQ(boxes[0].text, "zovix/err_torrent_stop_timeout");
    EXPECT_EQ(restart_app_request, yes);
    EXPECT_STREQ(run_path_on_exit.str(), "");
    EXPECT_STREQ(run_params_on_exit.str(), "");
    const auto lines = stats.drain();
    ASSERT_EQ(launchertest::StatsListener::countCounter(lines, "error"), 1);
    for (const std::string &l : lines)
    {
      // Other counters may stand among the drained lines; only those that begin with "error" must
      // carry the timeout reason.
      if (l.rfind("error", 0) == 0)
      {
        EXPECT_NE(l.find("error=timeout_shutdown"), std::string::npos) << l;
      }
    }
    // The downloader's project stays registered: let it come to rest before the object goes.
    zvdtest::wait_for([&] { project.act(); return project.getZvdProject()->getState() == ZV2_STATE_UNKNOWN; }, 10);
  }
  // The last round answers yes and leaves this global true, which later tests in the same process
  // would see.
  restart_app_request = false;
}
