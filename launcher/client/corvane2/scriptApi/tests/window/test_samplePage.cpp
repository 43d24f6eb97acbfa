// The sample page in the real window with the real script host: its button names what a click does for the
// game in the folder, and a click on it does that.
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
#include <stdlib.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace
{
std::string sample_file(const char *name)
{
  std::ifstream in(std::string(SAMPLE_DATA_DIR "/") + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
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
  // The sample's page and scripts in the window, for the game in folder, up to the end of onInitComplete.
  bool start(const std::string &folder)
  {
    for (const char *name : {"main.css", "lang.csv", "script.nut"})
      put(name, sample_file(name));
    gameOption = "--demo_game=" + folder;
    argv = {const_cast<char *>("launcher"), gameOption.data(), nullptr};
    tsg_argc = 2;
    tsg_argv = argv.data();
    if (!load(sample_file("main.html"), "main.html") || !launcher_script::init_script())
      return false;
    launcher_seams.script.uiSendEvent("onInitComplete");
    return true;
  }
  // The script's events, its queued callbacks and the projects' messages delivered until the button is
  // enabled and reads `label`.
  static bool settlesOn(const std::string &label)
  {
    return pump_until(
      [&] {
        launcher_script::act_script();
        while (cb_queue.act())
          ;
        launcher_seams.projects.act();
        const char *text = AppWindow::getText("action");
        return text && label == text && AppWindow::isEnabled("action");
      },
      20000);
  }
  static std::string label()
  {
    const char *text = AppWindow::getText("action");
    return text ? text : "(none)";
  }

  std::string dir, gameOption;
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
    bool damaged;
    const char *afterCheck;
  };
  const Case cases[] = {{"clean", false, "Play"}, {"damaged", true, "Update"}};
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
    LogCapture log;
    ASSERT_TRUE(start(folder));
    ASSERT_TRUE(settlesOn("Check files")) << label();
    ASSERT_TRUE(clickElement(el("action")));
    EXPECT_TRUE(settlesOn(c.afterCheck)) << label() << "\n" << joined(log);
    stop();
  }
}
