// The launcher's parts in this process: the desktop entry, the Linux helpers, the start-up's base paths and
// working folder, and the loop's stop.
#include "launcherRun.h"
#include <launcherGlobals.h>
#include <launcherSeams.h>
#include <linux/linuxHelpers.h>
#include <mainLoop.h>
#include <startApp.h>
#include <debug/tmv_logCapture.h>
#include <freshChild/freshChild.h>
#include <startup/tmv_addBasePathDef.h>
#include <xvfbDisplay/xvfbDisplay.h>
#include <zovix2/zv_timer.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <gtk/gtk.h>
#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

namespace
{
// A body of this file run in a fresh run of the test program: a fork of this threaded process could hang on a
// lock another thread held.
testing::AssertionResult in_fresh_child(const char *body, const fresh_child::Args &args = {})
{
  // `body` has to be the name given to a FRESH_CHILD_BODY. The reason of a failure is passed on,
  // so that EXPECT_TRUE prints it.
  const fresh_child::Result r = fresh_child::run(body, args, 120);
  if (r.ok)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << r.why;
}

// The caller removes the folder. Each call makes a new one, so tests do not meet each other's
// files.
std::string temp_dir()
{
  char tmpl[] = "/tmp/launcherpartXXXXXX";
  return mkdtemp(tmpl);
}

// Begins with the line break that ends the Icon line before it.
const char *const PLAIN_ENTRY_TAIL = "\nCategories=GNOME;GTK;Network\nStartupNotify=true\nStartupWMClass=Skyrend (Vulkan, 64bit)\n";
} // namespace

TEST(DesktopEntry, TextAndQuoting)
{
  // A blank only puts quotes around the Exec path, and '%' is doubled in Exec but not in Icon.
  // Inside the quotes '"', '$' and '`' get two backslashes in front, and one backslash becomes
  // four. A line break in the path refuses the entry, and its text is then not looked at.
  const struct
  {
    std::string exe, icon;
    bool written;
    std::string exec, iconLine;
  } cases[] = {
    {"/opt/sky/launcher", "/opt/sky/launcher.ico", true, "/opt/sky/launcher", "/opt/sky/launcher.ico"},
    {"/home/a b/launcher", "/home/a b/launcher.ico", true, "\"/home/a b/launcher\"", "/home/a b/launcher.ico"},
    {"/g/100%/launcher", "/g/100%/launcher.ico", true, "/g/100%%/launcher", "/g/100%/launcher.ico"},
    {"/q/\"$x`\\/launcher", "/q/i.ico", true, "\"/q/\\\\\"\\\\$x\\\\`\\\\\\\\/launcher\"", "/q/i.ico"},
    {"/n/a\nb/launcher", "/n/a\nb/launcher.ico", false, "", ""},
  };
  for (const auto &c : cases)
  {
    zv::string text;
    ASSERT_EQ(desktop_entry_text(c.exe, c.icon, text), c.written) << c.exe;
    if (!c.written)
      continue;
    EXPECT_EQ(text, "[Desktop Entry]\nVersion=1.0\nName=Skyrend\nExec=" + c.exec +
                      "\nTerminal=false\nType=Application\nIcon=" + c.iconLine + PLAIN_ENTRY_TAIL);
  }
}

TEST(DesktopEntry, WrittenOnceIntoTheHomeFolder)
{
  // A home folder with blanks, '%' and a line break in its name.
  const std::string dir = temp_dir();
  const std::string home = dir + "/my home 100%\nx";
  const char *saved = getenv("HOME");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv.
  const std::string old = saved ? saved : "";
  setenv("HOME", home.c_str(), 1);
  const std::string file = home + "/.local/share/applications/skyrend-launcher.desktop";
  createApplicationLink();
  const std::string first = read_file(file);
  // Compares with the bare path, so it holds while the test program's own path has no characters
  // that need quoting. The odd home folder does not matter here, as Exec names the executable.
  EXPECT_NE(first.find("Exec=" + ZvFs::getCurrentExePath().str() + "\n"), std::string::npos) << first;
  // Stands for an entry the user has changed: an existing file is left as it is, and only a
  // removed one is written again, with the same text as before.
  ASSERT_TRUE(ZvFs::saveFile(ZvPath(file), zv::string("mine")));
  createApplicationLink();
  EXPECT_EQ(read_file(file), "mine");
  ZvFs::removeFile(ZvPath(file));
  createApplicationLink();
  EXPECT_EQ(read_file(file), first);
  // A home folder that cannot hold the applications folder.
  ASSERT_TRUE(ZvFs::saveFile(ZvPath(dir + "/plainfile"), zv::string("x")));
  // HOME is now a plain file, so no folder can be made below it and the call has to log that.
  setenv("HOME", (dir + "/plainfile").c_str(), 1);
  LogCapture log;
  createApplicationLink();
  EXPECT_EQ(log.count("Couldn't create folder " + dir + "/plainfile/.local/share/applications"), 1);
  setenv("HOME", old.c_str(), 1);
  ZvFs::removeTree(ZvPath(dir), false);
}

// Takes the locale folder, the locale and the expected code. LOCPATH and setlocale change the
// whole process, hence the child. A locale that cannot be set fails the body, so it cannot pass on
// the code of the locale in force before.
FRESH_CHILD_BODY(location_in_locale)
{
  setenv("LOCPATH", args.at(0).c_str(), 1);
  if (!setlocale(LC_MESSAGES, args.at(1).c_str()))
    return false;
  return linux_get_location() == args.at(2);
}

TEST(LinuxHelpers, LocationFromTheMessageLocale)
{
  // Locales made for the test in a folder of its own, set in children.
  const std::string locales = temp_dir();
  // The three commands are chained, so `made` is true only if all the locales were built.
  const bool made = system(("localedef -i en_US -f UTF-8 " + locales + "/en_US.UTF-8 >/dev/null 2>&1 && "
                            "localedef -i de_DE -f UTF-8 " + locales + "/de >/dev/null 2>&1 && "
                            "localedef -i de_AT -f UTF-8 " + locales + "/de_AT.UTF-8 >/dev/null 2>&1").c_str()) == 0;
  // The code is the country in small letters when the locale names one (de_AT gives "at"), else
  // the language ("de"). The C locales give "en".
  const struct
  {
    const char *locale;
    const char *code;
    bool needsMade;
  } cases[] = {{"C", "en", false}, {"C.UTF-8", "en", false}, {"en_US.UTF-8", "us", true}, {"de", "de", true},
    {"de_AT.UTF-8", "at", true}};
  for (const auto &c : cases)
  {
    if (c.needsMade && !made)
      continue;
    EXPECT_TRUE(in_fresh_child("location_in_locale", {locales, c.locale, c.code}));
  }
  if (!made)
    fprintf(stderr, "localedef could not make the test locales; only the C locales were checked\n");
  ZvFs::removeTree(ZvPath(locales), false);
}

TEST(LinuxHelpers, ShellExecuteStartsAProgramInItsFolder)
{
  const std::string dir = temp_dir();
  const std::string rec = dir + "/bin/rec";
  ZvFs::copyFile(ZvPath(ARGV_RECORDER_EXE), ZvPath(rec), true);
  chmod(rec.c_str(), 0755);
  // Waits up to about 5 seconds for `n` finished runs and returns the text either way. It counts
  // the "end" lines, which close a record, so a run that is still being written is not taken for a
  // whole one.
  auto calls = [&](size_t n) {
    std::string text;
    for (int i = 0; i < 100; i++, usleep(50000))
    {
      text = read_file(rec + ".calls");
      size_t runs = 0;
      for (size_t p = 0; (p = text.find("\nend\n", p)) != std::string::npos; p++)
        runs++;
      if (runs >= n)
        break;
    }
    return text;
  };
  // The parameter text is passed as one argument: "a b" arrives as a single "arg a b" and is not
  // split at the blank. The program's working folder is its own.
  EXPECT_TRUE(linux_shell_execute(rec.c_str(), "a b"));
  EXPECT_NE(calls(1).find("cwd " + dir + "/bin\narg " + rec + "\narg a b\nend\n"), std::string::npos) << calls(1);
  EXPECT_TRUE(linux_shell_execute(rec.c_str(), ""));
  EXPECT_TRUE(linux_shell_execute(rec.c_str(), nullptr));
  // Here each entry is an argument of its own, and an empty one is kept, as the bare "arg " line
  // shows. The recorder writes a line break inside an argument as a backslash and an "n", so a
  // record keeps one line for each argument.
  EXPECT_TRUE(linux_shell_execute_argv(rec.c_str(), {"it's", "\"q\" r", "", "x\ny"}));
  // One run with a parameter, two without and one with a list make four.
  const std::string text = calls(4);
  // An empty and a null parameter text both mean no argument at all: "end" follows the program's
  // path directly.
  EXPECT_NE(text.find("arg " + rec + "\nend\nrun"), std::string::npos) << text;
  EXPECT_NE(text.find("arg " + rec + "\narg it's\narg \"q\" r\narg \narg x\\ny\nend\n"), std::string::npos) << text;
  LogCapture log;
  EXPECT_FALSE(linux_shell_execute((dir + "/missing").c_str(), "p"));
  EXPECT_EQ(log.count("Couldn't run " + dir + "/missing p, error"), 1);
  // A file: address is refused and logged instead of being opened.
  linux_open_url("file:///etc/passwd");
  EXPECT_EQ(log.count("Not opening file:///etc/passwd"), 1);
  ZvFs::removeTree(ZvPath(dir), false);
}

FRESH_CHILD_BODY(no_display_no_resolutions)
{
  // The pair put in beforehand must be the only one afterwards, which shows that nothing was added
  // without a display.
  std::set<std::pair<int, int>> sizes = {{1, 1}};
  unsetenv("DISPLAY");
  linux_get_resolutions(sizes);
  return sizes.size() == 1;
}

FRESH_CHILD_BODY(default_resolution_without_a_window)
{
  // The -1 values show that the call wrote both numbers. 1024 and 768 are the size of the virtual
  // screen that the test starts.
  int w = -1, h = -1;
  if (!gtk_init_check(nullptr, nullptr))
    return false;
  linux_get_def_resolution(w, h);
  // No window yet: the window helpers change nothing.
  int ww = 7, wh = 8;
  get_window_size(ww, wh);
  set_window_title("x");
  return w == 1024 && h == 768 && ww == 7 && wh == 8;
}

TEST(LinuxHelpers, ResolutionsOfTheScreen)
{
  // Comes before the skip because this check needs no X server.
  EXPECT_TRUE(in_fresh_child("no_display_no_resolutions"));
  if (!XvfbDisplay::available())
    GTEST_SKIP() << "Xvfb is not installed";
  XvfbDisplay x;
  ASSERT_TRUE(x.start(1024, 768));
  // The sizes are added to what the set already holds, so the first pair must still be there.
  std::set<std::pair<int, int>> sizes = {{1, 1}};
  linux_get_resolutions(sizes);
  EXPECT_TRUE(sizes.count({1024, 768}));
  EXPECT_TRUE(sizes.count({1, 1}));
  EXPECT_TRUE(in_fresh_child("default_resolution_without_a_window"));
}

FRESH_CHILD_BODY(base_paths_and_working_folder)
{
  const std::string dir = args.at(0);
  if (chdir(dir.c_str()) != 0)
    return false;
  // The count passed below is 5 and leaves out the closing null. The three forms are a value after
  // a colon, a value as the next argument and an empty value.
  const char *argv[] = {"launcher", "-addpath:data/../res", "--addpath", "/abs/x", "-addpath=", nullptr};
  tsg_init_argv(5, const_cast<char **>(argv));
  dd_clear_base_paths();
  // Must run after the chdir above: "data/../res" is taken from the working folder and becomes dir
  // + "/res/", with the ".." resolved and a slash added.
  tamro_init_base_path();
  std::vector<std::string> paths;
  for (int i = 0; const char *p = df_next_base_path(&i);)
    paths.push_back(p);
  // Null moves to the folder of the executable, a path to that folder. Both results are kept and
  // judged together at the end.
  tamro_change_root_directory(nullptr);
  char cwd[512];
  const bool moved = getcwd(cwd, sizeof cwd) && ZvPath(cwd) == ZvFs::getCurrentExePath().base();
  tamro_change_root_directory(dir.c_str());
  const bool rooted = getcwd(cwd, sizeof cwd) && std::string(cwd) == dir;
  return paths == std::vector<std::string>{dir + "/res/", "/abs/x/", ""} && moved && rooted;
}

TEST(StartUpPaths, BasePathsAndWorkingFolder)
{
  const std::string dir = temp_dir();
  EXPECT_TRUE(in_fresh_child("base_paths_and_working_folder", {dir}));
  ZvFs::removeTree(ZvPath(dir), false);
}

namespace
{
// Recording stand-ins for the script host while the loop's own steps run here.
struct LoopFakes
{
  static inline std::vector<std::string> calls;
  static inline bool listens = false;
  static bool listeners(const char *e) { return listens && std::string(e) == "onApplicationExit"; }
  static void send(const char *e) { calls.push_back(std::string("send ") + e); }
  static void act() { calls.push_back("act"); }
  static bool func(const char *name, bool *result, bool)
  {
    calls.push_back(std::string("call ") + name);
    // `result` may be null, so it is checked first. Answering false to the exit call lets the test
    // see that a stop without a window goes on all the same.
    if (result && std::string(name) == "onApplicationExit")
      *result = false;
    return true;
  }
};

// The seams and the loop's flags are globals. SetUp saves the seams and puts flags and fakes into
// a known state, and TearDown gives the seams back, so that later tests do not call the fakes.
struct LoopTest : testing::Test
{
  void SetUp() override
  {
    saved = launcher_seams;
    launcher_seams.script.uiHasListeners = LoopFakes::listeners;
    launcher_seams.script.uiSendEvent = LoopFakes::send;
    launcher_seams.script.actScript = LoopFakes::act;
    launcher_seams.script.runScriptFunc = LoopFakes::func;
    LoopFakes::calls.clear();
    LoopFakes::listens = false;
    continueLoop = true;
    selfupdate_fallback = false;
    launcher_update = false;
  }
  void TearDown() override
  {
    launcher_seams = saved;
    continueLoop = true;
  }
  LauncherSeams saved;
};
} // namespace

TEST_F(LoopTest, StopTellsTheScriptsFirst)
{
  LogCapture log;
  exit_launcher(); // no window
  EXPECT_FALSE(continueLoop);
  // No listener is registered, so the script function is called and no event is sent.
  EXPECT_EQ(LoopFakes::calls, std::vector<std::string>{"call onApplicationExit"});
  // The three lines are joined only if there are exactly three. Any other number gives an empty
  // text, and the check then fails on its first part.
  EXPECT_EQ(missing_in_order(log.lines().size() == 3 ? log.lines()[0].text + log.lines()[1].text + log.lines()[2].text : "",
              {"No application window, force exit", "onApplicationExit() returned false", "Stop GTK loop"}),
    "");
  // A listener of the event runs before the stop returns.
  LoopFakes::calls.clear();
  LoopFakes::listens = true;
  stopLoop();
  EXPECT_EQ(LoopFakes::calls, (std::vector<std::string>{"send onApplicationExit", "act"}));
}

TEST_F(LoopTest, RestartMarkerIsLookedForUntilFound)
{
  const std::string dir = temp_dir();
  const ZvPath marker(dir + "/launcher_restart.rq");
  ZvTimer tick, restart;
  restart.start(100);
  LogCapture log;
  main_loop_pass(tick, restart, marker);
  // 150 ms are longer than the timer's 100 ms, so the next pass finds it expired.
  usleep(150000);
  main_loop_pass(tick, restart, marker); // fired, but no marker yet
  EXPECT_FALSE(launcher_update);
  ZvFs::saveFile(marker, zv::string());
  usleep(150000);
  main_loop_pass(tick, restart, marker);
  EXPECT_TRUE(launcher_update);
  EXPECT_EQ(log.count("Launcher restart request found"), 1);
  // Found is final: the timer is stopped and the marker is not looked at again.
  usleep(150000);
  main_loop_pass(tick, restart, marker);
  EXPECT_EQ(log.count("Launcher restart request found"), 1);
  EXPECT_FALSE(restart.check());
  // In self-update fallback the marker is never looked for.
  launcher_update = false;
  selfupdate_fallback = true;
  ZvTimer off;
  // The marker file is still on disk, so the flag staying false shows that the fallback keeps the
  // timer from leading to a look at it.
  init_restart_marker_timer(off);
  usleep(150000);
  main_loop_pass(tick, off, marker);
  EXPECT_FALSE(launcher_update);
  // The tick calls on3SecTick once however many periods passed, and the pass right after it calls nothing. The
  // timer is re-armed once the periods have passed, so no later expiry falls between the two passes unless a
  // whole period went by meanwhile (a loaded machine can stall the test that long).
  ZvTimer fast;
  fast.start(200);
  // 700 ms hold three whole periods of 200 ms, yet one call is expected.
  usleep(700000);
  LoopFakes::calls.clear();
  const auto rearmed = std::chrono::steady_clock::now();
  fast.reset();
  main_loop_pass(fast, off, marker);
  EXPECT_EQ(std::count(LoopFakes::calls.begin(), LoopFakes::calls.end(), "call on3SecTick"), 1);
  main_loop_pass(fast, off, marker);
  // If 200 ms or more went by since the re-arming, a second call would be right, so the count is
  // checked only below that.
  if (std::chrono::steady_clock::now() - rearmed < std::chrono::milliseconds(200))
  {
    EXPECT_EQ(std::count(LoopFakes::calls.begin(), LoopFakes::calls.end(), "call on3SecTick"), 1);
  }
  ZvFs::removeTree(ZvPath(dir), false);
}
