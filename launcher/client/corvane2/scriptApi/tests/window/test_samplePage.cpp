// The sample page in the real window with the real script host: its button names what a click does for the
// game in the folder, and a click on it does that; an install that stops or fails shows so on the page.
#include "downloaderProjectMgr.h"
#include "zvpmasterSettings.h"
#include "zvpmasterTestKit.h"
#include "testKit/sampleGame.h"
#include "testKit/testLoader.h"
#include <debug/tmv_logCapture.h>
#include <fileManager.h>
#include <gtest/gtest.h>
#include <launcherGlobals.h>
#include <launcherSeams.h>
#include <osApiWrappers/tmv_threads.h>
#include <scriptCb.h>
#include <script/scriptHost.h>
#include <startup/tmv_argv.h>
#include <tests/appWnd/windowFixture.h>
#include <zovix2Session/izovix2_session.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
extern char **environ;

namespace
{
std::string read_file(const std::string &path);
std::string sample_file(const char *name) { return read_file(std::string(SAMPLE_DATA_DIR "/") + name); }

std::string read_file(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The files of a folder that another thread writes, copied as they are found: one that goes meanwhile is left out.
void copy_as_found(const std::string &from, const std::string &to)
{
  std::error_code ec;
  fs::create_directories(to, ec);
  for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
  {
    const fs::path target = to / fs::relative(it->path(), from, ec);
    if (it->is_directory(ec))
      fs::create_directories(target, ec);
    else
      fs::copy_file(it->path(), target, ec);
    ec.clear();
  }
}

std::string joined(LogCapture &log)
{
  std::string all;
  for (const LogCapture::Line &l : log.lines())
    all += l.text + "\n";
  return all;
}

class SamplePage : public WindowTest
{
protected:
  void SetUp() override
  {
    WindowTest::SetUp();
    init_main_thread_id();
    launchertest::use_local_loader();
    char tmpl[] = "/tmp/sample_page_XXXXXX";
    dir = mkdtemp(tmpl);
    savedSeams = launcher_seams.script;
    // The page's clicks reach the script host's "ui" events, as in the launcher.
    launcher_seams.script = launcher_default_seams().script;
    savedArgc = tsg_argc;
    savedArgv = tsg_argv;
    file_manager = &fileMgr;
    cb_queue.reopen();
    // The session reads the installed version from the game folder's manifest.
    savedSession = zovix2;
    zovix2 = zovix2_create_session(nullptr);
    ASSERT_NE(zovix2, nullptr);
  }
  void TearDown() override
  {
    stop();
    zvpmaster_url = zvpmaster_default_url();
    file_manager = nullptr;
    if (zovix2)
      zovix2->free();
    zovix2 = savedSession;
    tsg_argc = savedArgc;
    tsg_argv = savedArgv;
    launcher_seams.script = savedSeams;
    fs::remove_all(dir);
    WindowTest::TearDown();
  }

  // The script host stopped, ready to start again.
  static void stop()
  {
    if (module_mgr)
      launcher_script::shutdown_script();
    cb_queue.reopen();
    script_stopped_evt.reset();
  }
  // The sample's page and scripts in the window, for the game in folder, up to the end of onInitComplete; the
  // options name the site and the peer as on the launcher's command line.
  bool start(const std::string &folder, const std::vector<std::string> &options = {})
  {
    for (const char *name : {"main.css", "lang.csv", "script.nut"})
      put(name, sample_file(name));
    args = {"launcher", "--demo_game=" + folder};
    args.insert(args.end(), options.begin(), options.end());
    argv.clear();
    for (std::string &a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    tsg_argc = int(args.size());
    tsg_argv = argv.data();
    if (!load(sample_file("main.html"), "main.html") || !launcher_script::init_script())
      return false;
    // The session's own fallback address is not on this machine.
    zvpmaster_set_fallback_ip("");
    launcher_seams.script.uiSendEvent("onInitComplete");
    return true;
  }
  // The script's events, its queued callbacks and the projects' messages delivered until `done` holds.
  static bool pumpUntil(const std::function<bool()> &done, int timeoutMs = 20000)
  {
    return pump_until(
      [&] {
        launcher_script::act_script();
        while (cb_queue.act())
          ;
        launcher_seams.projects.act();
        return done();
      },
      timeoutMs);
  }
  // The script's events, its queued callbacks and the projects' messages delivered until the button is
  // enabled and reads `label`.
  static bool settlesOn(const std::string &label)
  {
    return pumpUntil([&] {
      const char *text = AppWindow::getText("action");
      return text && label == text && AppWindow::isEnabled("action");
    });
  }
  static std::string text(const char *id)
  {
    const char *t = AppWindow::getText(id);
    return t ? t : "(none)";
  }
  static std::string label()
  {
    const char *text = AppWindow::getText("action");
    return text ? text : "(none)";
  }

  std::string dir;
  std::vector<std::string> args;
  std::vector<char *> argv;
  ScriptHostSeam savedSeams{};
  IZovix2Session *savedSession = nullptr;
  int savedArgc = 0;
  char **savedArgv = nullptr;
};
} // namespace

TEST_F(SamplePage, TheButtonSaysWhatAClickDoesForTheGame)
{
  // Nothing installed: the click would install; without a site nothing starts by itself.
  ASSERT_TRUE(start(dir + "/none"));
  EXPECT_TRUE(settlesOn("Install")) << label();
  stop();

  // A game whose files match its manifest (the seed's own folder, with the manifest's file times) is checked
  // by a click, then played; one with a file of another size is checked, then offered as an update.
  struct Case
  {
    const char *name;
    bool damaged, packFileGone;
    const char *afterCheck;
  };
  // A file of the content pack gone counts as well: the page's check covers the pack its install brings.
  const Case cases[] = {{"clean", false, false, "Play"}, {"damaged", true, false, "Update"},
    {"a pack file gone", false, true, "Update"}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    launchertest::SampleGame game;
    std::string why;
    ASSERT_TRUE(game.build(dir + "/" + c.name, "demo", 1, why)) << why;
    const std::string folder = game.seedRoot + "/demo";
    ASSERT_TRUE(game.placeManifest(folder));
    if (c.damaged)
      std::ofstream(folder + "/" + game.files[0].first, std::ios::app) << "more";
    if (c.packFileGone)
    {
      ASSERT_TRUE(fs::remove(folder + "/hd/tex1.bin"));
    }
    LogCapture log;
    ASSERT_TRUE(start(folder));
    ASSERT_TRUE(settlesOn("Check files")) << label();
    ASSERT_TRUE(clickElement(el("action")));
    EXPECT_TRUE(settlesOn(c.afterCheck)) << label() << "\n" << joined(log);
    stop();
  }
}

namespace
{
// The sample page against a site on loopback: the manifest service's fake answers the file list of the sample
// game, whose peer seeds it.
class SamplePageSite : public SamplePage
{
protected:
  void SetUp() override
  {
    SamplePage::SetUp();
    ASSERT_TRUE(svc.start(false)) << svc.fake.lastError();
    // The downloader stays from one test to the next: each test's game is a torrent of its own.
    static int tests = 0;
    variant = ++tests;
    game.variant = variant;
    ASSERT_TRUE(game.build(dir + "/site", "demo", 1, why)) << why;
    ASSERT_TRUE(seeds.add(game));
  }
  // The sample's file list on the site.
  void serveManifest(const launchertest::SampleGame &version)
  {
    master.file(read_file(version.zvpPath));
    master.mirror("/mirror/demo.zvp");
  }
  void serveManifest() { serveManifest(game); }
  // The network status of the project's download, as the downloader reports it, shows as a rate with one decimal
  // and its unit; none without a rate.
  static void expectSpeedTexts(const std::string &folder)
  {
    struct Rate
    {
      int64_t p2p, web;
      const char *text;
    } rates[] = {{1000, 0, "1000.0 B/s"}, {1024, 512, "1.5 KiB/s"}, {300ll << 20, 0, "300.0 MiB/s"},
      {0, 1288490189, "1.2 GiB/s"}, {0, 0, ""}};
    DownloaderProject *project = proj_mgr.getProject("demo", folder.c_str());
    for (const Rate &r : rates)
    {
      Zovix2DownloaderNetStatus status{};
      status.p2pSpeed = r.p2p;
      status.webSpeed = r.web;
      project->onNetworkStatus(&status);
      EXPECT_EQ(text("speed"), r.text);
    }
  }
  std::vector<std::string> siteOptions(size_t peer = 0) const
  {
    return {"--demo_site=" + svc.fake.url(""), "--demo_peer=127.0.0.1:" + std::to_string(seeds.peerPort(peer))};
  }

  zvpmtest::Service svc;
  wsfake::PackageMaster master{svc.fake, "/zvitem/get_zvp.php"};
  launchertest::SampleGame game;
  launchertest::GameSeeds seeds;
  std::string why;
  int variant = 0;
};
} // namespace

// An error of the install shows on the page with its text, and the button comes back for the next try: here the
// site has no file list for the game.
TEST_F(SamplePageSite, AnErrorShowsItsTextAndTheButtonComesBack)
{
  LogCapture log;
  ASSERT_TRUE(start(dir + "/game", siteOptions()));
  EXPECT_TRUE(settlesOn("Install")) << label() << " / " << text("state") << "\n" << joined(log);
  EXPECT_EQ(text("state"), "The file list could not be fetched (error 10)");
  EXPECT_NE(joined(log).find("demo: error 10"), std::string::npos);
}

// A game folder that is not there yet is made for the install, which then brings the whole game.
TEST_F(SamplePageSite, AGameFolderNotThereYetIsMadeForTheInstall)
{
  serveManifest();
  const std::string folder = dir + "/new/game";
  LogCapture log;
  ASSERT_TRUE(start(folder, siteOptions()));
  EXPECT_TRUE(settlesOn("Play")) << label() << " / " << text("state") << "\n" << joined(log);
  EXPECT_TRUE(game.installedIn(folder, why)) << why;
}

// The game folder on a small disk of its own (a tmpfs in the mount namespace that the next test makes): the page
// shows the downloader's error with its text and gives the button back; once there is space, a click installs.
TEST_F(SamplePageSite, FullDiskInside)
{
  const char *folder = getenv("SAMPLE_PAGE_SMALL_DISK");
  if (!folder)
    GTEST_SKIP() << "runs inside SamplePageDisk.AFullDiskShowsOnThePageAndTheInstallGoesOnOnceThereIsSpace";
  serveManifest();
  LogCapture log;
  ASSERT_TRUE(start(folder, siteOptions()));
  ASSERT_TRUE(settlesOn("Install")) << label() << " / " << text("state") << "\n" << joined(log);
  EXPECT_EQ(text("state").rfind("Not enough disk space (error 2)", 0), 0u) << text("state");
  EXPECT_NE(joined(log).find("demo: error 2"), std::string::npos);

  ASSERT_EQ(mount("tmpfs", folder, "tmpfs", MS_REMOUNT, "size=16m"), 0) << strerror(errno);
  ASSERT_TRUE(clickElement(el("action")));
  EXPECT_TRUE(settlesOn("Play")) << label() << " / " << text("state") << "\n" << joined(log);
  EXPECT_TRUE(game.installedIn(folder, why)) << why;
}

namespace
{
// Runs argv with the environment plus `extra`, its output into `out`; the exit code, or -1 when it was killed
// after `seconds`.
int run_program(std::vector<std::string> args, const std::string &extra, const std::string &out, int seconds)
{
  std::vector<char *> argv, envp;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string var = extra;
  for (char **e = environ; *e; e++)
    envp.push_back(*e);
  envp.push_back(var.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  pid_t pid = -1;
  const int err = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  if (err != 0)
    return 127;
  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) != pid; waited += 50)
  {
    if (waited >= seconds * 1000)
    {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(50000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

TEST(SamplePageDisk, AFullDiskShowsOnThePageAndTheInstallGoesOnOnceThereIsSpace)
{
  char tmpl[] = "/tmp/sample_page_disk_XXXXXX";
  const std::string dir = mkdtemp(tmpl), game = dir + "/game", out = dir + "/out.txt";
  ASSERT_TRUE(fs::create_directory(game));
  // This test program again, in a mount namespace of its own where the game folder is a 64 KiB tmpfs.
  if (run_program({"unshare", "-r", "-m", "--propagation", "private", "true"}, "", out, 30) != 0)
  {
    fs::remove_all(dir);
    GTEST_SKIP() << "no mount namespace of its own here: " << read_file(out);
  }
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  const int code = run_program({"unshare", "-r", "-m", "--propagation", "private", "sh", "-c",
                                 "mount -t tmpfs -o size=64k tmpfs \"$SAMPLE_PAGE_SMALL_DISK\" && exec \"$0\" "
                                 "--gtest_filter=SamplePageSite.FullDiskInside",
                                 self},
    "SAMPLE_PAGE_SMALL_DISK=" + game, out, 240);
  const std::string text = read_file(out);
  EXPECT_EQ(code, 0) << text;
  EXPECT_NE(text.find("[  PASSED  ] 1 test."), std::string::npos) << text;
  fs::remove_all(dir);
}

// A launcher killed while it installs or updates starts again with its button naming what goes on. The kill points
// are named steps: the page shows the download under way (the seeds are slow), or the new file list is saved and
// the download has not started (the site's answer is held until the page asks, then nothing of the main thread
// runs). What a kill leaves is the folder as it is then, copied while the downloader writes on; the launcher that
// was not killed but stopped there starts the same way, and a click on its button brings the whole game of the
// version it was getting.
TEST_F(SamplePageSite, AfterAKillMidDownloadTheButtonNamesWhatGoesOn)
{
  launchertest::SampleGame second;
  second.variant = variant;
  ASSERT_TRUE(second.build(dir + "/site", "demo", 2, why)) << why;
  ASSERT_TRUE(seeds.add(second));
  enum Point
  {
    DOWNLOADING,
    FILE_LIST_SAVED
  };
  struct Case
  {
    const char *what;
    bool update;
    Point point;
    const char *button;
  } cases[] = {
    {"install downloading", false, DOWNLOADING, "Install"},
    {"update downloading", true, DOWNLOADING, "Update"},
    {"install with its file list saved", false, FILE_LIST_SAVED, "Install"},
    {"update with its file list saved", true, FILE_LIST_SAVED, "Update"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::string folder = dir + "/" + c.what;
    ASSERT_TRUE(fs::create_directory(folder));
    const launchertest::SampleGame &next = c.update ? second : game;
    const size_t peer = c.update ? 1 : 0;
    LogCapture log;
    svc.fake.text("/zvitem/get_version.php", "1");
    serveManifest();
    if (c.update)
    {
      ASSERT_TRUE(start(folder, siteOptions()));
      ASSERT_TRUE(settlesOn("Play")) << label() << " / " << text("state") << "\n" << joined(log);
      stop();
      svc.fake.text("/zvitem/get_version.php", "2");
    }
    serveManifest(next);
    std::shared_ptr<wsfake::Gate> gate;
    if (c.point == FILE_LIST_SAVED)
      gate = svc.fake.hold("/mirror/demo.zvp", wsfake::Answer::text(read_file(next.zvpPath)));
    else
      seeds.throttle(2000);
    ASSERT_TRUE(start(folder, siteOptions(peer)));
    if (c.update)
    {
      ASSERT_TRUE(settlesOn("Update")) << label() << " / " << text("state");
      ASSERT_TRUE(clickElement(el("action")));
    }
    if (c.point == DOWNLOADING)
    {
      ASSERT_TRUE(pumpUntil([] { return text("state") == "Downloading"; })) << text("state") << "\n" << joined(log);
    }
    else
    {
      ASSERT_TRUE(pumpUntil([&] { return gate->arrived() > 0; })) << text("state") << "\n" << joined(log);
      gate->release();
      // The manifest job alone: the new file list saved, and with it a record of none of its files complete
      // (waited for at most ten seconds).
      const auto saved = [&] {
        const std::string record = read_file(folder + "/content/demo.blk");
        return read_file(folder + "/demo.zvp") == read_file(next.zvpPath) && !record.empty() &&
               record.find("status:i=1") == std::string::npos;
      };
      for (int i = 0; i < 200 && !saved(); i++)
        usleep(50000);
    }
    const std::string killed = folder + "_killed";
    copy_as_found(folder, killed);
    if (c.point == DOWNLOADING && !c.update)
      expectSpeedTexts(folder);
    stop();
    seeds.throttle(0);

    // Started again without the site, so that nothing but the folder tells.
    for (const std::string &f : {killed, folder})
    {
      SCOPED_TRACE(f);
      ASSERT_TRUE(start(f));
      EXPECT_TRUE(settlesOn(c.button)) << label() << "\n" << joined(log);
      stop();
    }
    ASSERT_TRUE(start(folder, siteOptions(peer)));
    ASSERT_TRUE(settlesOn(c.button)) << label();
    ASSERT_TRUE(clickElement(el("action")));
    EXPECT_TRUE(settlesOn("Play")) << label() << " / " << text("state") << "\n" << joined(log);
    EXPECT_TRUE(next.installedIn(folder, why)) << why;
    stop();
  }
}
