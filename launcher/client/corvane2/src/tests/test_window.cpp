// The test build on a virtual display with the stand-in window: start-up to the main loop, the 3-second tick, the
// restart marker, the ways of stopping, the ordered shutdown, a restart into a new instance and the watchdog.
#include "launcherRun.h"
#include <xvfbDisplay/xvfbDisplay.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include <string>
#include <utility>

namespace
{
struct LauncherWindow : testing::Test
{
  void SetUp() override
  {
    if (!XvfbDisplay::available())
      GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(x.start(1024, 768));
  }
  // A run with its data folder, the stand-in window and the recording script host.
  std::unique_ptr<LauncherRun> prepare(const std::string &script, const char *exe = LAUNCHER_TESTBUILD_EXE)
  {
    auto r = std::make_unique<LauncherRun>(exe);
    r->put("data/settings.blk", "appIdLinux:t=\"skyrend\"\nsize:ip2=400,300\n");
    r->put("data/version.txt", "2.0.1\n");
    r->putRecorder();
    r->env["LAUNCHER_TEST_DIALOG"] = "yes";
    r->env["LAUNCHER_TEST_WINDOW"] = "standin";
    r->env["LAUNCHER_TEST_SCRIPT"] = script;
    r->env["DISPLAY"] = x.name();
    return r;
  }
  XvfbDisplay x;
};

#define EXPECT_IN_ORDER(text, ...) EXPECT_EQ(missing_in_order(text, {__VA_ARGS__}), "") << text
} // namespace

TEST_F(LauncherWindow, MainLoopTickRestartMarkerAndClosingTheWindow)
{
  auto r = prepare("listen:onInitComplete;func:onWindowCreated;func:on3SecTick");
  r->start({"--data", "data"});
  ASSERT_TRUE(r->waitForLog("Test script: call on3SecTick", 20)) << r->log();
  // The marker is looked for every 3 seconds once the loop runs.
  r->put("launcher_restart.rq", "");
  ASSERT_TRUE(r->waitForLog("Launcher restart request found", 10)) << r->log();
  // The window closed from outside, as a window manager would.
  const std::string close = "xdotool search --sync --onlyvisible --name 'Launcher stand-in' windowclose >/dev/null 2>&1";
  (void)!system(close.c_str());
  EXPECT_EQ(r->finish(30), 0) << r->log();
  const std::string log = r->log();
  EXPECT_IN_ORDER(log, "Test window: create 400x300 main.html", "Test script: call onWindowCreated",
    "Test script: event sent onInitComplete", "event onInitComplete send", "Test script: event delivered onInitComplete",
    "Message loop started", "Test script: call on3SecTick", "Launcher restart request found",
    "onApplicationExit() returned false", "Stop GTK loop", "Message loop stopped", "Test script: shutdown_script",
    "Test script: run_exe_on_exit", "Stopping zvload...", "Stopped in", "Exit with code 0");
  EXPECT_EQ(log.find("Initializing Sciter"), std::string::npos);
  EXPECT_EQ(missing_in_order(log, {"Launcher restart request found", "Launcher restart request found"}),
    "Launcher restart request found");
  // The desktop entry is written at the first start.
  const std::string entry = read_file(r->home() + "/.local/share/applications/skyrend-launcher.desktop");
  EXPECT_EQ(entry, "[Desktop Entry]\nVersion=1.0\nName=Skyrend\nExec=" + r->path("launcher") +
                     "\nTerminal=false\nType=Application\nIcon=" + r->path("launcher.ico") +
                     "\nCategories=GNOME;GTK;Network\nStartupNotify=true\nStartupWMClass=Skyrend (Vulkan, 64bit)\n");
  EXPECT_NE(log.find("Couldn't load icon " + r->path("launcher.ico")), std::string::npos);
}

TEST_F(LauncherWindow, ScriptsStopTheLoop)
{
  struct Case
  {
    const char *what;
    std::string script;
    int code;
    std::vector<std::string> lines;
  } cases[] = {
    {"exit with a code", "func:on3SecTick;listen:onApplicationExit;do:on3SecTick#1=exit:3", 3,
      {"Test script: action exit:3", "Test script: event sent onApplicationExit",
        "Test script: event delivered onApplicationExit", "Stop GTK loop", "Exit with code 3"}},
    {"no window left", "func:on3SecTick;func:onApplicationExit;do:on3SecTick#1=forget_window;do:on3SecTick#1=exit_launcher",
      0, {"No application window, force exit", "Test script: call onApplicationExit", "Stop GTK loop",
           "Message loop stopped", "Exit with code 0"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    auto r = prepare(c.script);
    EXPECT_EQ(r->run({"--data", "data"}, 40), c.code) << r->log();
    EXPECT_EQ(missing_in_order(r->log(), c.lines), "") << r->log();
    EXPECT_EQ(r->log().find("returned false"), std::string::npos);
  }
}

TEST_F(LauncherWindow, RestartStartsANewInstanceWithTheSameArguments)
{
  auto r = prepare("");
  const std::string instances = r->path("instances");
  r->env["LAUNCHER_TEST_SCRIPT"] = "func:on3SecTick;once:" + instances + ";do:on3SecTick#1=restart";
  r->put("launcher_restart.rq", "");
  const std::vector<std::string> args = {"--data", "data", "--note", "it's \"quoted\" with blanks", "-quiet"};
  EXPECT_EQ(r->run(args, 40), 0) << r->log();
  EXPECT_IN_ORDER(r->log(), "Test script: action restart", "Exit to apply new Launcher update", "Stop GTK loop",
    "Message loop stopped", "Trying to run new " + r->path("launcher") + " --data data --note it's \"quoted\" with blanks -quiet",
    "Stopping zvload...", "Exit with code 0");
  // The new instance got every argument apart; it stops at once (its script host sees the first one's mark).
  for (int i = 0; i < 200 && (r->logFiles().size() < 2 || r->log(0).find("Exit with code") == std::string::npos ||
                                r->log(1).find("Exit with code") == std::string::npos); i++)
    usleep(50000);
  ASSERT_EQ(r->logFiles().size(), 2u);
  const size_t second = r->log(0).find("Trying to run new") == std::string::npos ? 0 : 1;
  EXPECT_IN_ORDER(r->log(second), "Command line argument: --data", "Command line argument: data",
    "Command line argument: --note", "Command line argument: it's \"quoted\" with blanks", "Command line argument: -quiet",
    "Couldn't init Launcher", "Exit with code 1");
}

TEST_F(LauncherWindow, WatchdogEndsAHungLoop)
{
  auto r = prepare("func:on3SecTick;do:on3SecTick#1=hang:6");
  r->env["LAUNCHER_TEST_WATCHDOG"] = "2";
  // The watchdog's trap is a crash that the crash reporter handles: a dump, then code 1.
  EXPECT_EQ(r->run({"--data", "data"}, 40), 1);
  EXPECT_FALSE(r->signalled());
  EXPECT_NE(r->log().find("Watchdog hasn't been pinged for 2 seconds"), std::string::npos) << r->log();
  EXPECT_EQ(ZvFs::findFiles(ZvPath(r->path(".launcher_log")), "*.dmp", false).size(), 1u);
}

TEST_F(LauncherWindow, EngineLoadedBesideTheExecutableOrByName)
{
  // The real loader with the real engine; the test build's default window then cannot be made.
  for (const bool beside : {true, false})
  {
    SCOPED_TRACE(beside ? "beside" : "by name");
    auto r = prepare("func:x");
    r->env.erase("LAUNCHER_TEST_WINDOW");
    const std::string where = beside ? r->dir() : r->path("libs");
    ZvFs::copyFile(ZvPath(HTML_ENGINE_LIB), ZvPath(where + "/libsciter-gtk.so"), true);
    if (!beside)
      r->env["LD_LIBRARY_PATH"] = where;
    EXPECT_EQ(r->run({"--data", "data"}), 1);
    EXPECT_IN_ORDER(r->log(), "Initializing Sciter...", "Sciter successfully initialized",
      "Couldn't create Launcher window", "Test script: shutdown_script", "Exit with code 1");
  }
}

TEST_F(LauncherWindow, HtmlWindowFromTheSkinEndsThroughItsExit)
{
  // The real engine and window: the page from the data folder, sized to its content, closed by the window's exit.
  auto r = prepare("func:onWindowCreated;func:on3SecTick;do:on3SecTick#1=exit:2");
  r->env.erase("LAUNCHER_TEST_WINDOW");
  ZvFs::copyFile(ZvPath(HTML_ENGINE_LIB), ZvPath(r->dir() + "/libsciter-gtk.so"), true);
  r->put("data/main.html", "<html><body style='margin:0'><div style='width:300px;height:220px'>@loc:title@</div>"
                           "<img src='file:///logo.png'></body></html>");
  EXPECT_EQ(r->run({"--data", "data"}, 40), 2) << r->log();
  const std::string log = r->log();
  EXPECT_IN_ORDER(log, "Initializing Sciter...", "Sciter successfully initialized", "Loaded skin main.html",
    "Sciter content size 300x", "Resize window to 300x", "Test script: call onWindowCreated",
    "Message loop started", "Test script: action exit:2", "Stop GTK loop", "Message loop stopped", "Exit with code 2");
  EXPECT_NE(log.find("Resource logo.png not found"), std::string::npos);
  EXPECT_NE(log.find("First frame drawn"), std::string::npos);
}

TEST_F(LauncherWindow, EntryScriptEndsTheRunThroughTheWindowModuleExit)
{
  // The launcher executable itself, with its script host and HTML window: the data folder's mount is confirmed
  // in its own dialog (Yes pressed with xdotool), then script.nut's entry point calls app.window's exit with a
  // float, whose code is the value truncated toward zero.
  if (system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xdotool is not installed";
  for (const char *entry : {"onWindowCreated", "onInitComplete"})
  {
    SCOPED_TRACE(entry);
    auto r = prepare("", LAUNCHER_EXE);
    for (const char *name : {"LAUNCHER_TEST_DIALOG", "LAUNCHER_TEST_SCRIPT", "LAUNCHER_TEST_WINDOW"})
      r->env.erase(name);
    ZvFs::copyFile(ZvPath(HTML_ENGINE_LIB), ZvPath(r->dir() + "/libsciter-gtk.so"), true);
    r->put("data/main.html", "<html><body style='margin:0'><div style='width:300px;height:200px'>x</div></body></html>");
    r->put("data/script.nut", std::string("getroottable().") + entry +
                                " <- function() {\n  print(\"entry reached\\n\")\n  require(\"app.window\").exit(2.9)\n}\n");
    r->start({"--data", "data"});
    // A key pressed before the dialog takes the focus is lost, so it is pressed until the folder is mounted.
    const std::string yes = "DISPLAY=" + x.name() + " xdotool search --all --onlyvisible --pid " +
                            std::to_string(r->pid()) + " --class . windowfocus --sync key --clearmodifiers alt+y" +
                            " >/dev/null 2>&1";
    for (int i = 0; i < 40 && !r->waitForLog("Mounted settings.blk", 1); i++)
      (void)!system(("timeout 5 sh -c '" + yes + "'").c_str());
    EXPECT_EQ(r->finish(40), 2) << r->log();
    EXPECT_IN_ORDER(r->log(), "Mounted settings.blk", "Sciter successfully initialized", "Loaded skin main.html",
      "entry reached", "Message loop started", "Stop GTK loop", "Message loop stopped", "Shutdown script machine...",
      "Script shut down", "Exit with code 2");
  }
}

namespace
{
// Every file below folder with its size and change time, apart from the runs' own output files; the file `skip` (a
// log still written) by name only.
std::map<std::string, std::pair<long long, long long>> folder_state(const std::string &folder, const std::string &skip)
{
  std::map<std::string, std::pair<long long, long long>> out;
  for (const ZvPath &p : ZvFs::findFilesNoFollow(ZvPath(folder), "*", true))
  {
    struct stat st;
    const std::string name = p.file().str().c_str();
    if (lstat(p.c_str(), &st) != 0 || name.rfind("stdout", 0) == 0 || name.rfind("stderr", 0) == 0)
      continue;
    out[p.str().c_str()] = p.str() == skip ? std::pair<long long, long long>{0, 0}
                                           : std::pair<long long, long long>{st.st_size, st.st_mtim.tv_nsec + st.st_mtim.tv_sec * 1000000000ll};
  }
  return out;
}
} // namespace

TEST_F(LauncherWindow, ASecondLauncherInTheFolderHandsOverToTheFirstAndTouchesNothing)
{
  auto first = prepare("listen:onInitComplete;func:on3SecTick");
  first->start({"--data", "data"});
  ASSERT_TRUE(first->waitForLog("Message loop started", 20)) << first->log();
  ASSERT_EQ(first->logFiles().size(), 1u);
  for (int i = 0; i < 100 && first->calls().empty(); i++)
    usleep(50000);
  const auto before = folder_state(first->dir(), first->logFiles()[0]);

  LauncherRun second(*first, "second");
  EXPECT_EQ(second.run({"--data", "data"}, 30), 0) << second.err();
  EXPECT_NE(second.err().find("Launcher is already running in " + first->dir() + " (process " +
                              std::to_string(first->pid()) + "): its window is brought up"),
    std::string::npos)
    << second.err();
  EXPECT_TRUE(first->waitForLog("Another launcher was started in this folder: the window is brought up", 10))
    << first->log();
  // The second wrote no log, ran no start app and left every file of the folder as it was.
  EXPECT_EQ(folder_state(first->dir(), first->logFiles()[0]), before);
  EXPECT_EQ(first->calls().size(), 1u);

  const std::string close = "xdotool search --sync --onlyvisible --name 'Launcher stand-in' windowclose >/dev/null 2>&1";
  (void)!system(close.c_str());
  EXPECT_EQ(first->finish(30), 0) << first->log();

  // Once the first has ended, the next launcher of the folder starts as the only one.
  LauncherRun third(*first, "third");
  third.env["LAUNCHER_TEST_SCRIPT"] = "fail";
  EXPECT_EQ(third.run({"--data", "data"}, 30), 1) << third.err();
  EXPECT_EQ(third.err().find("already running"), std::string::npos) << third.err();
  EXPECT_EQ(first->logFiles().size(), 2u);
}
