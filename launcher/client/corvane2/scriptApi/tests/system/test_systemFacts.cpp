// System facts against the real things: screen modes of an Xvfb display, the location code under locales made
// with localedef, free space against statvfs of a tmpfs, programs started through a recorder, and resources and
// localisation through a real FileManager over a folder.
#include "../callbackFixture.h"
#include <systemFacts.h>
#include <launcherSystem.h>
#include <fileManager.h>
#include <launcherGlobals.h>
#include <debug/tmv_logCapture.h>
#include <gtest/gtest.h>
#include <modules_fixture.h>
#include <util/tmv_localization.h>
#include <xvfbDisplay/xvfbDisplay.h>
#include <zovix2/zv_fs.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace launcher_system;

namespace
{
// Compares what the launcher's system functions report with facts the test sets up or reads
// itself: a virtual display, generated locales, a small mounted file system, a recording program
// and a folder of resources. The first fixture gives each test a temporary folder and resets the
// global file_manager, which one test points at a local object. The second runs scripts against
// launcher.system to check the same functions through their bindings. Display, locale and
// environment are shared by the whole process, so tests that change them save the old value first
// and put it back. Tests whose tools or rights are lacking skip themselves.
class SystemFacts : public ::testing::Test
{
protected:
  void SetUp() override
  {
    char tmpl[] = "/tmp/system_facts_XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override
  {
    // By now the test body has ended and its local FileManager is gone, so the global pointer must
    // not keep its address.
    file_manager = nullptr;
    fs::remove_all(dir);
  }
  std::string dir;
};

// A file that is missing gives an empty string, which lets the recorder test poll before the first
// call has been written.
std::string read_file(const std::string &path)
{
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
} // namespace

TEST_F(SystemFacts, ResolutionsOfTheDisplay)
{
  if (!XvfbDisplay::available())
    GTEST_SKIP() << "Xvfb is not installed";
  XvfbDisplay x;
  ASSERT_TRUE(x.start(1024, 768));
  const std::vector<std::string> all = resolutions(0, 0);
  EXPECT_NE(std::find(all.begin(), all.end(), "1024 x 768"), all.end()) << ::testing::PrintToString(all);
  const std::vector<std::string> big = resolutions(1000, 700);
  // 800 x 600 is below the minimum of 1000 x 700. The loop below then checks both dimensions of
  // every remaining mode.
  EXPECT_EQ(std::find(big.begin(), big.end(), "800 x 600"), big.end());
  for (const std::string &r : big)
  {
    int w = 0, h = 0;
    ASSERT_EQ(sscanf(r.c_str(), "%d x %d", &w, &h), 2) << r;
    EXPECT_TRUE(w >= 1000 && h >= 700) << r;
  }
  // When no mode reaches the minimum, the list is not empty but holds the minimum itself.
  EXPECT_EQ(resolutions(5000, 5000), std::vector<std::string>{"5000 x 5000"});
  x.stop();
  // No display at all: the minimum alone.
  const char *saved = getenv("DISPLAY");
  // Copied because the pointer from getenv may no longer be valid once setenv changes the same
  // variable.
  std::string keep = saved ? saved : "";
  setenv("DISPLAY", ":999", 1);
  EXPECT_EQ(resolutions(800, 600), std::vector<std::string>{"800 x 600"});
  saved ? setenv("DISPLAY", keep.c_str(), 1) : unsetenv("DISPLAY");
}

TEST_F(SystemFacts, LocationUnderGeneratedLocales)
{
  const std::string locales = dir + "/locales";
  fs::create_directories(locales);
  // The locales are built in the temporary folder, so the test does not depend on those installed.
  // Skipping here is harmless to later tests, as neither the locale nor LOCPATH has been changed
  // yet.
  for (const char *l : {"en_US", "de_DE"})
    if (system(("localedef -i " + std::string(l) + " -f UTF-8 " + locales + "/" + l + ".UTF-8 2>/dev/null").c_str()) != 0)
      GTEST_SKIP() << "localedef could not make " << l << ".UTF-8";
  // With a null locale setlocale only reports the current one. The text is copied because later
  // setlocale calls may overwrite it.
  const std::string saved = setlocale(LC_MESSAGES, nullptr);
  // glibc looks for locales in LOCPATH, which lets setlocale find the generated folders by name.
  setenv("LOCPATH", locales.c_str(), 1);
  struct Case
  {
    // en_US gives "us", so the code comes from the country part and not from the language. "C" has
    // no country and gives "en".
    const char *locale, *code;
  } cases[] = {{"en_US.UTF-8", "us"}, {"de_DE.UTF-8", "de"}, {"C", "en"}};
  for (const Case &c : cases)
  {
    ASSERT_TRUE(setlocale(LC_MESSAGES, c.locale)) << c.locale;
    EXPECT_STREQ(getSystemLocation(), c.code) << c.locale;
  }
  unsetenv("LOCPATH");
  setlocale(LC_MESSAGES, saved.c_str());
}

TEST_F(SystemFacts, FreeDiskOfATmpfs)
{
  const std::string mnt = dir + "/mnt";
  fs::create_directories(mnt);
  // Mounting needs privileges that ordinary users lack, so a refusal skips the test instead of
  // failing it.
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=4m") != 0)
    GTEST_SKIP() << "mounting a tmpfs is not allowed here: " << strerror(errno);
  // The temporary stream closes at the end of the statement, so the 1 MiB is written before
  // statvfs measures. It leaves about 3 MiB of the 4, which is why the result must lie between 2
  // << 20 and 4 << 20.
  std::ofstream(mnt + "/used") << std::string(1 << 20, 'u');
  struct statvfs st;
  ASSERT_EQ(statvfs(mnt.c_str(), &st), 0);
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. The casts keep
  // the product in 64 bits.
  const int64_t expected = int64_t(st.f_bavail) * int64_t(st.f_frsize);
  // The path names a file inside the mount, so the function has to find the file system that holds
  // it.
  const int64_t got = getFreeDisk((mnt + "/used").c_str());
  // Unmounted before the checks, so that TearDown can remove the folder.
  umount(mnt.c_str());
  EXPECT_EQ(got, expected);
  EXPECT_GT(got, 2 << 20);
  EXPECT_LT(got, 4 << 20);
}

TEST_F(SystemFacts, ProgramsStartThroughTheRecorder)
{
  const std::string exe = dir + "/bin/recorder";
  fs::create_directories(dir + "/bin");
  fs::copy_file(ARGV_RECORDER_EXE, exe);
  LogCapture log;
  EXPECT_FALSE(shellExecute("", "x", "", 0));
  EXPECT_FALSE(shellExecute(nullptr, "x", "", 0));
  // An empty or null program is refused silently: no log line may come from the two calls above.
  EXPECT_TRUE(log.lines().empty());
  // Must report failure and also start nothing; the later search for "never" in the record proves
  // the second part.
  EXPECT_FALSE(executeProcess(exe.c_str(), "never", dir.c_str(), 0));
  EXPECT_TRUE(shellExecute(exe.c_str(), "two words", "/somewhere/else", 1));
  EXPECT_TRUE(shellExecuteAdministrator(exe.c_str(), "", "", 0));
  EXPECT_FALSE(shellExecute((dir + "/bin/missing").c_str(), "", "", 0));
  std::string calls;
  // The started programs run on their own, so their record is polled for up to 500 x 10 ms, about
  // 5 seconds, until both have written their "end" line.
  for (int i = 0; i < 500; i++)
  {
    calls = read_file(exe + ".calls");
    size_t ends = 0;
    // p moves one past each match, or find would return the same position forever.
    for (size_t p = 0; (p = calls.find("end\n", p)) != std::string::npos; p++)
      ends++;
    if (ends == 2)
      break;
    usleep(10000);
  }
  // Each run in the program's own folder; the parameters as one argument, none when empty.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 9) << calls;
  EXPECT_NE(calls.find("cwd " + dir + "/bin\narg " + exe + "\narg two words\nend\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("cwd " + dir + "/bin\narg " + exe + "\nend\n"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("never"), std::string::npos);
  // The record was already read into calls, so this further start cannot disturb the checks above.
  EXPECT_TRUE(shell_execute(exe.c_str(), "", nullptr, 0, true));
}

TEST_F(SystemFacts, PathsAndNames)
{
  // In the first row ".." removes "game" and "." vanishes, giving "/opt/data/x". Surplus ".."
  // steps stop at the root, so "/opt" with "../../../etc" gives "/etc". Null counts as empty, and
  // an empty base leaves the relative path as it is.
  struct Case
  {
    const char *base, *relative, *full;
  } cases[] = {{"/opt/game", "../data/./x", "/opt/data/x"}, {"", "", ""}, {nullptr, nullptr, ""}, {"", "a", "a"},
    {"/opt/game", "", "/opt/game"}, {"/opt", "../../../etc", "/etc"}, {"game", "sub/../x", "game/x"}};
  for (const Case &c : cases)
    EXPECT_STREQ(makeFullPath(c.base, c.relative), c.full) << (c.base ? c.base : "null") << " " << (c.relative ? c.relative : "null");
  EXPECT_FALSE(isFullPath("game/x"));
  EXPECT_TRUE(isFullPath("/game"));
  EXPECT_FALSE(isFullPath(""));
  EXPECT_STREQ(getGpuNameUnderscore(), "unknown");
  EXPECT_EQ(std::string(getGameDir()), ZvFs::getCurrentExePath().base().str().c_str());
  EXPECT_STREQ(getDefaultLanguage(), get_default_lang());
  EXPECT_STREQ(getLauncherLogPath(), get_log_filename() ? get_log_filename() : "");
}

TEST_F(SystemFacts, ResourcesAndLocalisationThroughTheFileManager)
{
  std::ofstream(dir + "/text.txt") << "hello";
  std::ofstream(dir + "/empty.txt");
  std::ofstream(dir + "/page.txt") << "say @loc:test/greet@!";
  // The header names the languages in angle brackets and the first column holds the key, so asking
  // for "German" selects "Hallo" for test/greet.
  std::ofstream(dir + "/lang.csv") << "ID;<English>;<German>\ntest/greet;Hello;Hallo\n";
  FileManager files(false, true);
  ASSERT_TRUE(files.addFolder("", ZvPath(dir.c_str())));
  // The resource functions take no manager as an argument; they reach this one through the global
  // pointer.
  file_manager = &files;
  EXPECT_STREQ(getResource("text.txt"), "hello");
  EXPECT_TRUE(doesResourceExist("text.txt"));
  // An existing but empty file is treated like a missing one: empty text, and doesResourceExist
  // gives false.
  for (const char *name : {"empty.txt", "nope.txt", ""})
  {
    EXPECT_STREQ(getResource(name), "") << name;
    EXPECT_STREQ(getResourceLocalized(name), "") << name;
    EXPECT_FALSE(doesResourceExist(name)) << name;
  }
  LogCapture log;
  EXPECT_FALSE(addLocalizationWithLang("missing.csv", "German"));
  EXPECT_EQ(log.count("no csv file found: missing.csv"), 1);
  EXPECT_FALSE(addLocalizationWithLang("", "German"));
  shutdown_localization();
  EXPECT_TRUE(addLocalizationWithLang("lang.csv", "German"));
  EXPECT_EQ(log.count("localization loaded from csv file: lang.csv, lang: German"), 1);
  // The @loc:key@ mark is replaced by the loaded text only in the localized read; the plain read
  // below still returns the mark itself.
  EXPECT_STREQ(getResourceLocalized("page.txt"), "say Hallo!");
  EXPECT_STREQ(getResource("page.txt"), "say @loc:test/greet@!");
  shutdown_localization();
}

namespace
{
class SystemModuleRows : public CallbackFixture
{
protected:
  // Puts the require line in front of each body, so scripts reach the module as s and the root
  // table through ::.
  std::string run(const std::string &body)
  {
    return CallbackFixture::run("let s = require(\"launcher.system\")\n" + body, &register_launcher_system_module);
  }
};
} // namespace

// The rows of these functions in launcher.system, in the module and in the root table alike.
TEST_F(SystemModuleRows, ReachableFromTheModuleAndTheRootTable)
{
  const char *saved = getenv("DISPLAY");
  const std::string keep = saved ? saved : "";
  // No server is expected at this display, so getResolutions falls back to the requested minimum
  // and the result does not depend on the machine's screen.
  setenv("DISPLAY", ":999", 1);
  // A float is accepted where an integer is wanted and loses its fraction: 640.5 gives "640 x
  // 480".
  EXPECT_EQ(run("return [s.makeFullPath(\"/opt/game\", \"../x\"), ::makeFullPath(\"\", \"a\"), s.isFullPath(\"/g\"),"
                " ::getResolutions(5000, 5000), s.getResolutions(640.5, 480), s.getGpuNameUnderscore(),"
                " ::executeProcess(\"/bin/true\", \"\", \"\", 0), s.shellExecute(\"\", \"\", \"\", s.SW_SHOWNORMAL),"
                " s.getGameDir() == ::getGameDir(), s.doesResourceExist(\"x\"), s.getResource(\"x\")]"),
    "[\"/opt/x\", \"a\", true, [\"5000 x 5000\"], [\"640 x 480\"], \"unknown\", false, false, true, false, \"\"]");
  saved ? setenv("DISPLAY", keep.c_str(), 1) : unsetenv("DISPLAY");
  // These functions are only looked up by name, in both tables, and never called.
  for (const char *name : {"zipFolder", "removeTree", "removeEmptySubfolders", "cleanupLogs", "getFreeDisk",
         "getResourceLocalized", "shellExecuteAdministrator", "addLocalizationWithLang", "getDefaultLanguage",
         "getSystemLocation", "getLauncherLogPath", "restartLauncher", "checkLauncherUpdates", "updateLauncher",
         "selfUpdateFallback", "getLauncherVersion"})
    EXPECT_EQ(run(std::string("return [\"") + name + "\" in s, \"" + name + "\" in getroottable()]"), "[true, true]") << name;
}

// Arguments of the wrong type or number are the script's errors, with the check's text: no check of the engine
// fails (the fixture fails the test on any) and the script goes on after each.
TEST_F(SystemModuleRows, WrongArgumentsAreScriptErrors)
{
  // The counts in the wrong-number text include the hidden this object, so one argument reads as
  // "2 passed, 3 required". In the first row both arguments are odd, but the error names only the
  // string; -5 is an integer and passes the type check.
  const struct
  {
    const char *call;
    const char *error;
  } cases[] = {
    {"s.getResolutions(\"a\", -5)", "wrong type (integer expected, got string)"},
    {"s.getResolutions(640, [])", "wrong type (integer expected, got array)"},
    {"::getResolutions(null, 480)", "wrong type (integer expected, got null)"},
    {"s.getResolutions(640)", "wrong number of parameters passed to native closure 'getResolutions' (2 passed, 3 required)"},
    {"s.makeFullPath(1, \"x\")", "Wrong argument type, expected 'string', got 'integer'"},
  };
  // e stays null if nothing is thrown, so a call that wrongly succeeds also fails the comparison.
  for (const auto &c : cases)
    EXPECT_EQ(run(std::string("local e = null\ntry ") + c.call + " catch (x) e = x\nreturn [e, s.getResolutions(5000, 5000)]"),
      std::string("[\"") + c.error + "\", [\"5000 x 5000\"]]")
      << c.call;
}
