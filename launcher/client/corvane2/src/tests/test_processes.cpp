// The launcher as a process: the real executable and its test build, each copied into a temporary folder.
#include "launcherRun.h"
#include <launcherLog.h>
#include <xvfbDisplay/xvfbDisplay.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

namespace
{
// Runs the launcher in a temporary folder and judges it from outside, by its exit code, log,
// output streams, leftover files and the calls a recorder standing in for the start app writes
// down. A test first fills the folder and the environment, then calls run, then reads the results.
// The cases follow the start-up order: mounting data folders, reading settings and config, running
// the start app, the script host, then loading the engine. The runs here all end with code 1, so
// log order and side effects tell how far each one came.
const char *const SETTINGS = "appIdLinux:t=\"skyrend\"\nstatProject:t=\"demo\"\nsize:ip2=640,480\n";

// A development folder of the test build, mounted with the dialog answered Yes.
void put_data(LauncherRun &r, const std::string &settings = SETTINGS, const std::string &version = "1.2.3 beta\n")
{
  r.put("data/settings.blk", settings);
  // An empty version leaves version.txt out altogether, which is a different case from a file
  // whose text gives no version.
  if (!version.empty())
    r.put("data/version.txt", version);
  r.env["LAUNCHER_TEST_DIALOG"] = "yes";
}

// The expected texts must appear in this order; the result is the first one not found, or an empty
// string when all are there. The whole text is printed on failure.
#define EXPECT_IN_ORDER(text, ...) EXPECT_EQ(missing_in_order(text, {__VA_ARGS__}), "") << text
} // namespace

TEST(LauncherProcess, EmptyFolderEndsWithCodeOne)
{
  LauncherRun r(LAUNCHER_EXE);
  r.putRecorder();
  EXPECT_EQ(r.run({"--copy_log_to_stdout", "-quiet"}), 1);
  // An assertion that stops the test, because the next line indexes the list.
  ASSERT_EQ(r.logFiles().size(), 1u);
  EXPECT_TRUE(launcher_is_timed_fname(ZvPath(r.logFiles()[0]).file().c_str())) << r.logFiles()[0];
  const std::vector<std::string> lines = {"Executable version 1.0.3.50", "File " + r.path("launcherr.dat") +
    " doesn't exist", "CA file ca-bundle.crt doesn't exist", "settings.blk not found", "Couldn't init Launcher",
    "Exit with code 1"};
  // The same lines are looked for in the log file and on stdout, since --copy_log_to_stdout must
  // duplicate the log even with -quiet.
  EXPECT_EQ(missing_in_order(r.log(), lines), "") << r.log();
  EXPECT_EQ(missing_in_order(r.out(), lines), "") << r.out();
  EXPECT_NE(r.log().find("Command line argument: --copy_log_to_stdout"), std::string::npos);
  // The recorder stands ready in the folder, so an empty list shows that the launcher gave up
  // before running the start app.
  EXPECT_TRUE(r.calls().empty());
  EXPECT_FALSE(ZvFs::fileExists(ZvPath(r.home() + "/.local/share/applications/skyrend-launcher.desktop")));
}

TEST(LauncherProcess, DataFoldersSettingsConfigAndTheStartApp)
{
  LauncherRun r(LAUNCHER_TESTBUILD_EXE);
  // releaseSuffix names a key to look up in the config file, not the suffix itself: "channel"
  // leads to "_beta" in launcher.cfg, which turns the id skyrend into skyrend_beta.
  put_data(r, std::string(SETTINGS) + "config:t=\"launcher.cfg\"\nreleaseSuffix:t=\"channel\"\nfetchTimeoutSec:i=45\n");
  r.put("launcher.cfg", "channel:t=\"_beta\"\nzvnetwork{ webStatusPort:i=1234 }\n");
  // A restart marker left from an earlier run; the last check of this test expects it to be gone.
  r.put("launcher_restart.rq", "stale");
  r.putRecorder();
  r.env["LAUNCHER_TEST_SCRIPT"] = "fail";
  // The same folder twice is mounted once.
  EXPECT_EQ(r.run({"--data", r.path("data"), "--data", r.path("data/")}), 1);
  const std::string log = r.log();
  EXPECT_IN_ORDER(log, "Test dialog: You are going to include some external files from folder\n" + r.path("data"),
    "Mounted settings.blk", "Fetch time limit: 45 seconds", "Launcher ID: skyrend",
    "Launcher ID changed to skyrend_beta due to channel in " + r.path("launcher.cfg"), "Launcher version: 1.2.3\n",
    "Startapp command line  " + r.path("orvik_selfupdater") + " -appid skyrend_beta -localversion 1.2.3",
    "Forked child process with pid", "Test script: init_script", "Couldn't init Launcher", "Test script: shutdown_script",
    "Stopping zvload...", "Exit with code 1");
  // Asking for the same text twice returns it as missing when it occurs only once. The check above
  // has already proved the first occurrence.
  EXPECT_EQ(missing_in_order(log, {"Mounted settings.blk", "Mounted settings.blk"}), "Mounted settings.blk");
  EXPECT_EQ(log.find("Launcherr.dat"), std::string::npos);
  // The recorder runs in the background: its record comes a little later.
  for (int i = 0; i < 100 && r.calls().empty(); i++)
    usleep(50000);
  const auto calls = r.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The version is cut at the first blank, so "1.2.3 beta" is passed on as 1.2.3.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"cwd=" + r.dir(), r.path("orvik_selfupdater"), "-appid", "skyrend_beta",
                        "-localversion", "1.2.3", "-execpath", "launcher", "-notify_user_about_failure"}));
  EXPECT_FALSE(ZvFs::fileExists(ZvPath(r.path("launcher_restart.rq"))));
}

TEST(LauncherProcess, StartAppMarkersAndFallbacks)
{
  struct Case
  {
    const char *what;
    std::string settings, version;
    bool recorder, failedMarker;
    // File mode of the recorder, used only when recorder is true.
    int mode;
    std::vector<std::string> lines;
    std::vector<std::string> argv; // the start app's arguments after its path, or empty when it must not run
  };
  // Mode 0644 is repaired and the app still runs, while 0777 is refused. The version " 1.2" starts
  // with a blank, so the cut leaves it empty and an empty argument is passed. A broken or missing
  // config is only logged, and the start app still gets the plain id.
  const Case cases[] = {
    {"failed marker", SETTINGS, "1.0", true, true, 0755,
      {"orvik_selfupdater seems failed last time because", "startapp.failed exist", "Running with no startapp"}, {}},
    {"missing app, failed marker", SETTINGS, "1.0", false, true, 0755,
      {"orvik_selfupdater doesn't exist", "seems failed last time", "Running with no startapp"}, {}},
    {"no execute bit, no id, blank version", "statProject:t=\"\"\n", " 1.2", true, false, 0644,
      {"Launcher ID: -", "Launcher version: \n", "Set eXecutable"},
      {"-appid", "-", "-localversion", "", "-execpath", "launcher", "-notify_user_about_failure"}},
    {"writable by others", SETTINGS, "", true, false, 0777, {"is not safe to run", "Running with no startapp"}, {}},
    {"bad config and suffix", std::string(SETTINGS) + "config:t=\"bad.cfg\"\nreleaseSuffix:t=\"nokey\"\n", "2", true,
      false, 0755, {"Couldn't parse " + std::string("<dir>/bad.cfg"), "Launcher version: 2"},
      {"-appid", "skyrend", "-localversion", "2", "-execpath", "launcher", "-notify_user_about_failure"}},
    {"missing config", std::string(SETTINGS) + "config:t=\"none.cfg\"\n", "3", true, false, 0755,
      {"<dir>/none.cfg doesn't exist"},
      {"-appid", "skyrend", "-localversion", "3", "-execpath", "launcher", "-notify_user_about_failure"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    LauncherRun r(LAUNCHER_TESTBUILD_EXE);
    put_data(r, c.settings, c.version);
    // Written for every case, but read only where the settings name it.
    r.put("bad.cfg", "this is { not a block");
    if (c.recorder)
      r.putRecorder("orvik_selfupdater", c.mode);
    if (c.failedMarker)
      r.put("startapp.failed", "");
    r.env["LAUNCHER_TEST_SCRIPT"] = "fail";
    EXPECT_EQ(r.run({"--data", "data"}), 1);
    std::vector<std::string> lines;
    for (std::string l : c.lines)
    {
      // The table is built before the run's folder exists, so <dir> stands for it; 5 is the length
      // of that placeholder.
      if (const size_t at = l.find("<dir>"); at != std::string::npos)
        l.replace(at, 5, r.dir());
      lines.push_back(l);
    }
    EXPECT_EQ(missing_in_order(r.log(), lines), "") << r.log();
    EXPECT_EQ(r.log().find("Launcher ID changed"), std::string::npos);
    EXPECT_FALSE(ZvFs::fileExists(ZvPath(r.path("startapp.failed"))));
    // Up to 100 waits of 50 ms, about 5 seconds, for the background recorder.
    if (!c.argv.empty())
      for (int i = 0; i < 100 && r.calls().empty(); i++)
        usleep(50000);
    const auto calls = r.calls();
    if (c.argv.empty())
      EXPECT_TRUE(calls.empty());
    else
    {
      ASSERT_EQ(calls.size(), 1u);
      // A recorded call starts with the working folder and the program's path, followed by its
      // arguments.
      std::vector<std::string> expected = {"cwd=" + r.dir(), r.path("orvik_selfupdater")};
      expected.insert(expected.end(), c.argv.begin(), c.argv.end());
      EXPECT_EQ(calls[0], expected);
    }
  }
}

TEST(LauncherProcess, DeclinedOrMissingDataFolder)
{
  LauncherRun r(LAUNCHER_TESTBUILD_EXE);
  put_data(r);
  // Must come after put_data, which sets the answer to yes.
  r.env["LAUNCHER_TEST_DIALOG"] = "no";
  // One folder is declined and the other doesn't exist, so nothing is mounted and the settings
  // cannot be found.
  EXPECT_EQ(r.run({"--data", "data", "--data", "nowhere"}), 1);
  EXPECT_IN_ORDER(r.log(), "Couldn't mount folder " + r.path("nowhere") + ", it doesn't exist", "settings.blk not found",
    "Exit with code 1");
}

TEST(LauncherProcess, TestCrashBeforeTheEngine)
{
  LauncherRun r(LAUNCHER_TESTBUILD_EXE);
  put_data(r);
  // Unlike "fail", this script lets initialization succeed, so the run gets as far as the crash
  // option.
  r.env["LAUNCHER_TEST_SCRIPT"] = "func:x";
  EXPECT_EQ(r.run({"--data", "data", "--crash_before_sciter", "1"}), 1);
  EXPECT_IN_ORDER(r.log(), "Test script: init_script", "Test crash before Sciter");
  EXPECT_EQ(r.log().find("Initializing Sciter"), std::string::npos);
}

TEST(LauncherProcess, ScriptHostRunsTheEntryScriptThenStopsAtTheMissingEngine)
{
  LauncherRun r(LAUNCHER_TESTBUILD_EXE);
  put_data(r);
  // LAUNCHER_TEST_SCRIPT stays unset here, so script.nut itself is run, and its require must find
  // greeting.nut in the mounted folder.
  r.put("data/script.nut", "let { hello } = require(\"greeting.nut\")\nprint($\"{hello} from script.nut\\n\")\n");
  r.put("data/greeting.nut", "return { hello = \"hello\" }\n");
  EXPECT_EQ(r.run({"--data", "data"}), 1);
  EXPECT_IN_ORDER(r.log(), "hello from script.nut", "Initializing Sciter...", "Last queued script calls...",
    "Shutdown script machine...", "Script shut down", "Exit with code 1");
  // Tells this ending from a failed initialization, which also gives code 1.
  EXPECT_EQ(r.log().find("Couldn't init Launcher"), std::string::npos);
}

TEST(LauncherProcess, EngineLoaderRefusesWhatItCannotUse)
{
  struct Case
  {
    const char *what;
    const char *library;
    const char *stderrText;
  } cases[] = {
    {"no library", nullptr, "Couldn't load libsciter-gtk.so"},
    {"another table version", OTHER_ENGINE_LIB, "libsciter-gtk.so has API version 99, this launcher needs 1"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    LauncherRun r(LAUNCHER_TESTBUILD_EXE);
    put_data(r);
    // A null library leaves the folder without an engine file.
    if (c.library)
      ZvFs::copyFile(ZvPath(c.library), ZvPath(r.path("libsciter-gtk.so")), false);
    r.env["LAUNCHER_TEST_SCRIPT"] = "func:x";
    EXPECT_EQ(r.run({"--data", "data"}), 1);
    EXPECT_NE(r.err().find(c.stderrText), std::string::npos) << r.err();
    // The script host was already started when the engine is refused, so its shutdown must still
    // run before the exit.
    EXPECT_IN_ORDER(r.log(), "Initializing Sciter...", "Test script: shutdown_script", "Exit with code 1");
    EXPECT_EQ(r.log().find("Sciter successfully initialized"), std::string::npos);
  }
}
