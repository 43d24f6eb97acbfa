/*
 * These tests cover the log names, the removal of old logs and the choice of folder. The first two
 * run in the test process, where the clean-up gets a made-up current time instead of aged files.
 * The log start changes process-wide state, so each of its cases runs in a child process that
 * reports through its exit code.
 */
#include <launcherLog.h>
#include <debug/tmv_log.h>
#include <startup/tmv_argv.h>
#include <zovix2/zv_fs.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <stdlib.h>
#include <sys/stat.h>
#include <string>
#include <vector>
#include <unistd.h>

namespace
{
// mkdtemp writes the unique name into the array itself, so the template must be writable; the
// returned string is a copy of it.
std::string temp_dir()
{
  char tmpl[] = "/tmp/logtestXXXXXX";
  return mkdtemp(tmpl);
}

time_t ctime_of(const std::string &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ctime : 0;
}
} // namespace

TEST(LauncherLog, TimedNames)
{
  tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 14;
  t.tm_hour = 3;
  t.tm_min = 32;
  t.tm_sec = 20;
  // Lets mktime decide whether daylight saving applies, so that the conversion back to local time
  // gives the same hour in whichever zone the test runs.
  t.tm_isdst = -1;
  const time_t when = mktime(&t);
  EXPECT_EQ(launcher_timed_fname("txt", "", when, 4242), "2026_12_14_03_32_20_4242.txt");
  EXPECT_EQ(launcher_timed_fname("txt", "browser_", when, 7), "browser_2026_12_14_03_32_20_7.txt");

  const struct
  {
    const char *name;
    bool timed;
  } names[] = {
    {"2026_12_14_03_32_20_4242.txt", true}, {"browser_2026_12_14_03_32_20_1.log", true},
    {"2026_12_14_03_32_20_4242.txt.old", true}, // the earlier part of a log that reached its size limit
    {"2026_12_14_03_32_20_.txt", false}, {"2026_12_14_03_32_20_42", false}, {"notes.txt", false},
    {"other_2026_12_14_03_32_20_1.txt", false}, {"2026-12-14_03_32_20_1.txt", false}, {"", false},
  };
  for (const auto &n : names)
    EXPECT_EQ(launcher_is_timed_fname(n.name), n.timed) << n.name;
}

TEST(LauncherLog, CleanUpRemovesOnlyOldTimedFiles)
{
  const std::string dir = temp_dir();
  const std::string oldLog = dir + "/2020_01_01_00_00_00_1.txt", oldBrowser = dir + "/browser_2020_01_01_00_00_00_2.txt";
  const std::string oldPart = oldLog + ".old";
  // The folder's own name passes the name check, yet it must survive the clean-up, as must the
  // text file with a foreign name.
  const std::string foreign = dir + "/keep_me.txt", sub = dir + "/2020_01_01_00_00_00_3.txt.d";
  for (const std::string &f : {oldLog, oldBrowser, oldPart, foreign})
    ASSERT_TRUE(ZvFs::saveFile(ZvPath(f), zv::string("x")));
  ASSERT_TRUE(ZvFs::createTree(ZvPath(sub)));
  // A file's status change time cannot be set to a chosen value, so the test reads it and moves
  // `now` instead.
  const time_t changed = ctime_of(oldLog);
  const time_t month = 30 * 24 * 60 * 60;

  // Exactly 30 days after the change everything stays; one second more and the timed files go.
  launcher_clean_log_folder(ZvPath(dir), changed + month);
  EXPECT_TRUE(ZvFs::fileExists(ZvPath(oldLog)));
  // The files may have been made in different seconds. Counting from the latest of the three puts
  // all of them past the limit.
  launcher_clean_log_folder(ZvPath(dir), std::max({changed, ctime_of(oldBrowser), ctime_of(oldPart)}) + month + 1);
  EXPECT_FALSE(ZvFs::fileExists(ZvPath(oldLog)));
  EXPECT_FALSE(ZvFs::fileExists(ZvPath(oldBrowser)));
  EXPECT_FALSE(ZvFs::fileExists(ZvPath(oldPart)));
  EXPECT_TRUE(ZvFs::fileExists(ZvPath(foreign)));
  EXPECT_TRUE(ZvFs::dirExists(ZvPath(sub)));
  ZvFs::removeTree(ZvPath(dir), false);
}

// The log start reads the saved command line, which a process keeps once: each case runs in a child (a death
// test), which ends with code 0 when its checks held.
void end_child(bool ok) { _exit(ok ? 0 : 1); }

void save_argv(std::vector<const char *> argv)
{
  // The array ends with a null pointer as argv does in main, and the count passed on leaves it
  // out.
  argv.push_back(nullptr);
  tsg_init_argv(int(argv.size()) - 1, const_cast<char **>(argv.data()));
}

TEST(LauncherLog, FolderFromTheCommandLine)
{
  const std::string dir = temp_dir();
  EXPECT_EXIT(end_child([&] {
    const std::string where = dir + "/a/b";
    save_argv({"launcher", "--log_dir", where.c_str()});
    const char *path = launcher_init_log_system(".launcher_log", "txt");
    const std::string browser = launcher_get_browser_log_path("txt");
    // Moves the clock on by a second, so a browser name built anew below would differ from the
    // first one and fail the comparison.
    sleep(1);
    // A null path becomes an empty one here, so a failed start ends in a false result below
    // instead of a crash.
    const ZvPath log(path ? path : "");
    logmessage(LOGLEVEL_DEBUG, "first line");
    flush_debug_file();
    // The folders a and b did not exist before, so this also shows that the start makes the whole
    // chain. The process id in the name is the child's.
    return path && log.base().str() == where && ZvFs::fileExists(log) && launcher_is_timed_fname(log.file().c_str()) &&
           log.file().str().find("_" + std::to_string(getpid()) + ".txt") != std::string::npos &&
           browser == launcher_get_browser_log_path("txt") && ZvPath(browser).base().str() == where &&
           ZvPath(browser).file().str().rfind("browser_", 0) == 0;
  }()), testing::ExitedWithCode(0), "");
  // A folder that cannot be made: no log file, a null path.
  EXPECT_EXIT(end_child([] {
    // The proc file system takes no new folders, so making this one fails even for root.
    save_argv({"launcher", "--log_dir", "/proc/no/such/folder"});
    return launcher_init_log_system(".launcher_log", "txt") == nullptr;
  }()), testing::ExitedWithCode(0), "");
  // Without the option the folder lies beside the executable.
  EXPECT_EXIT(end_child([] {
    save_argv({"launcher"});
    // The process id keeps this folder apart from those of other runs, as it is made beside the
    // test executable and removed again.
    const std::string folder = ".log_test_" + std::to_string(getpid());
    const char *path = launcher_init_log_system(folder.c_str(), "txt");
    const ZvPath expected = ZvPath::combine(ZvFs::getCurrentExePath().base(), folder);
    const bool ok = path && ZvPath(path).base() == expected;
    ZvFs::removeTree(expected, false);
    return ok;
  }()), testing::ExitedWithCode(0), "");
  // The parent cleans up, since the child leaves through _exit, which runs no destructors.
  ZvFs::removeTree(ZvPath(dir), false);
}
