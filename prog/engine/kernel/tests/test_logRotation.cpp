// Log files past their size limit: rotation to "<name>.old" from one thread and many, and its failures.
#include "logTestUtil.h"
#include <debug/tmv_log.h>
#include <osApiWrappers/tmv_dbgStr.h>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <limits.h>
#include <map>
#include <regex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr size_t CAP = 64 << 10;
// The C library's asynchronous I/O starts its helper threads past ThreadSanitizer's hooks, and a helper that
// starts another one, as it does while two files are being written at once, dies in the sanitizer's allocator.
#if defined(__SANITIZE_THREAD__)
constexpr bool ONE_FILE_AT_A_TIME = true;
#else
constexpr bool ONE_FILE_AT_A_TIME = false;
#endif
const std::string PAYLOAD(100, 'p');

std::vector<std::string> lines_of(const std::string &path)
{
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string l; std::getline(in, l);)
    lines.push_back(l);
  return lines;
}

size_t size_of(const std::string &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? size_t(st.st_size) : 0;
}

// The numbers of the "line N" lines of a file after its first line (a continuation or the build stamp), which
// must all be such lines.
std::vector<int> numbers_after_first(const std::string &path)
{
  static const std::regex line(R"( *\d+\.\d\d \[[DEW]\]  line (\d+) p+)");
  std::vector<std::string> lines = lines_of(path);
  std::vector<int> numbers;
  for (size_t i = 1; i < lines.size(); i++)
  {
    if (lines[i].empty()) // after the build stamp
      continue;
    std::smatch m;
    EXPECT_TRUE(std::regex_match(lines[i], m, line)) << path << ": " << lines[i];
    numbers.push_back(m.empty() ? -1 : std::stoi(m[1]));
  }
  return numbers;
}

void expect_consecutive(const std::vector<int> &numbers, const std::string &what)
{
  for (size_t i = 1; i < numbers.size(); i++)
    ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << what << " at " << i;
}

// Makes the next open of a file fail with EMFILE, even once the log closes its current file: every descriptor
// below the log file's is taken and the limit is lowered to that number. All is given back on destruction.
struct NoDescriptorsLeft
{
  rlimit saved{};
  std::vector<int> taken;

  explicit NoDescriptorsLeft(const std::string &log_path)
  {
    int log_fd = -1;
    if (DIR *d = opendir("/proc/self/fd"))
    {
      while (dirent *e = readdir(d))
      {
        char target[PATH_MAX] = "";
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (readlink(link.c_str(), target, sizeof(target) - 1) > 0 && log_path == target)
          log_fd = atoi(e->d_name);
      }
      closedir(d);
    }
    EXPECT_GE(log_fd, 0) << "the log's file is not open";
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    low.rlim_cur = rlim_t(log_fd < 0 ? 0 : log_fd);
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
      taken.push_back(fd);
  }
  ~NoDescriptorsLeft()
  {
    for (int fd : taken)
      close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
  }
};
} // namespace

struct LogRotation : testing::Test
{
  TempDir tmp;
  std::string file = tmp.path + "/game.log";

  void SetUp() override { set_debug_file_size_limit(CAP); }
  void TearDown() override
  {
    close_debug_files();
    set_debug_file_size_limit(DEBUG_FILE_SIZE_LIMIT);
    set_debug_console_handle(DEBUG_CONSOLE_OFF);
  }
  static void logLines(int level, int from, int to)
  {
    for (int i = from; i < to; i++)
      logmessage(level, "line %d %s", i, PAYLOAD.c_str());
  }
};

// The debug file and the error and warning files of the folder mode share the write path: each is rotated.
TEST_F(LogRotation, OneThreadKeepsTheNewestLinesAndThePartBeforeInOld)
{
  const std::string dir = tmp.path + "/prog/";
  const struct
  {
    std::function<void()> start;
    int level;
    std::string path;
  } cases[] = {
    {[&] { start_classic_debug_system(file.c_str()); }, LOGLEVEL_DEBUG, file},
    {[&] { start_debug_system("prog", tmp.path.c_str(), false); }, LOGLEVEL_ERR, dir + "logerr"},
    {[&] { start_debug_system("prog", tmp.path.c_str(), false); }, LOGLEVEL_WARN, dir + "logwarn"},
  };
  const int count = 3000; // about 400 KiB
  for (const auto &c : cases)
  {
    if (ONE_FILE_AT_A_TIME && c.level != LOGLEVEL_DEBUG)
      continue; // the folder mode writes two files
    SCOPED_TRACE(c.path);
    c.start();
    logLines(c.level, 0, count);
    flush_debug_file();
    const std::string old = c.path + ".old", name = c.path.substr(c.path.rfind('/') + 1);
    EXPECT_LE(size_of(c.path), CAP);
    EXPECT_LE(size_of(old), CAP);
    EXPECT_GT(size_of(old), CAP - 200); // filled up to the limit
    EXPECT_FALSE(file_exists(old + ".old"));
    const std::vector<std::string> cur = lines_of(c.path);
    ASSERT_FALSE(cur.empty());
    EXPECT_EQ(cur[0], "Log continued: the earlier lines are in " + name + ".old");
    EXPECT_EQ(lines_of(old).at(0), cur[0]); // several rotations: the older part was a continuation too

    const std::vector<int> before = numbers_after_first(old), now = numbers_after_first(c.path);
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(now.empty());
    expect_consecutive(before, old);
    expect_consecutive(now, c.path);
    EXPECT_EQ(now.front(), before.back() + 1);
    EXPECT_EQ(now.back(), count - 1);
    // The current debug file, for the crash reporter.
    EXPECT_EQ(std::string(get_log_filename()), c.level == LOGLEVEL_DEBUG ? file : dir + "debug");
    close_debug_files();
  }
}

TEST_F(LogRotation, ManyThreadsLoseNoLineAcrossRotations)
{
  start_classic_debug_system(file.c_str());
  constexpr int threads = 8, count = 2000; // about 2 MiB: many rotations
  std::vector<std::thread> th;
  for (int t = 0; t < threads; t++)
    th.emplace_back([t] {
      for (int i = 0; i < count; i++)
        logdbg("thread %d line %d %s", t, i, PAYLOAD.c_str());
    });
  for (auto &x : th)
    x.join();
  flush_debug_file();

  static const std::regex line(R"( *\d+\.\d\d \[D\]  \$[0-9A-F]{2,} thread (\d) line (\d+) p{100})");
  static const std::regex banner(R"(---\$[0-9A-F]{2,} .* ---)");
  std::map<int, int> next; // per thread: the number its next line must have
  for (const std::string &path : {file + ".old", file})
  {
    SCOPED_TRACE(path);
    EXPECT_LE(size_of(path), CAP);
    const std::vector<std::string> lines = lines_of(path);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Log continued: the earlier lines are in game.log.old");
    for (size_t i = 1; i < lines.size(); i++)
    {
      std::smatch m;
      if (std::regex_match(lines[i], banner))
        continue;
      ASSERT_TRUE(std::regex_match(lines[i], m, line)) << lines[i];
      const int t = std::stoi(m[1]), n = std::stoi(m[2]);
      if (next.count(t))
      {
        ASSERT_EQ(n, next[t]) << "thread " << t;
      }
      next[t] = n + 1;
    }
  }
  // A thread with lines in the current file has all its later ones there, up to its last.
  int lastAfterAll = 0;
  for (const auto &[t, n] : next)
    lastAfterAll = std::max(lastAfterAll, n);
  EXPECT_EQ(lastAfterAll, count);
}

// Reopened for appending, the file's earlier contents count towards the limit.
TEST_F(LogRotation, AppendedFileCountsWhatItHeld)
{
  const std::string earlier(CAP - 100, 'e');
  std::ofstream(file) << earlier;
  start_classic_debug_system(file.c_str(), true, false, 0, true);
  logLines(LOGLEVEL_DEBUG, 0, 1);
  flush_debug_file();
  EXPECT_EQ(read_file(file + ".old").rfind(earlier, 0), 0u);
  const std::vector<std::string> cur = lines_of(file);
  ASSERT_EQ(cur.size(), 2u);
  EXPECT_EQ(cur[0], "Log continued: the earlier lines are in game.log.old");
  EXPECT_NE(cur[1].find("line 0 p"), std::string::npos);
}

// No limit, and a log that is a device (here through a link in the test's folder, which only appending leaves in
// place): nothing is renamed.
TEST_F(LogRotation, NoLimitOrADeviceIsNeverRotated)
{
  const std::string device = tmp.path + "/null.log";
  ASSERT_EQ(symlink("/dev/null", device.c_str()), 0);
  const struct
  {
    size_t limit;
    std::string path;
    bool append;
  } cases[] = {{0, file, false}, {CAP, device, true}};
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.path);
    set_debug_file_size_limit(c.limit);
    start_classic_debug_system(c.path.c_str(), true, false, 0, c.append);
    logLines(LOGLEVEL_DEBUG, 0, 3000);
    flush_debug_file();
    close_debug_files();
    EXPECT_FALSE(file_exists(c.path + ".old"));
  }
  EXPECT_GT(size_of(file), 3000 * PAYLOAD.size());
  EXPECT_EQ(numbers_after_first(file).back(), 2999);
  struct stat st;
  ASSERT_EQ(lstat(device.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A ".old" name that cannot be taken (a folder has it): the full file is emptied and the log goes on there.
TEST_F(LogRotation, FailedRenameEmptiesTheFileAndGoesOn)
{
  ASSERT_EQ(mkdir((file + ".old").c_str(), 0755), 0);
  start_classic_debug_system(file.c_str());
  logLines(LOGLEVEL_DEBUG, 0, 1000);
  flush_debug_file();
  EXPECT_LE(size_of(file), CAP);
  const std::vector<std::string> cur = lines_of(file);
  ASSERT_FALSE(cur.empty());
  EXPECT_EQ(cur[0], "Log continued: the earlier lines were dropped, as game.log could not become game.log.old "
                    "(Is a directory)");
  const std::vector<int> now = numbers_after_first(file);
  expect_consecutive(now, file);
  EXPECT_EQ(now.back(), 999);
}

// The new file cannot be opened: the lines go on to the console, as when the log's file cannot be opened at all.
TEST_F(LogRotation, FailedOpenGoesOnToTheConsole)
{
  FILE *console = tmpfile();
  ASSERT_NE(console, nullptr);
  start_classic_debug_system(file.c_str());
  logLines(LOGLEVEL_DEBUG, 0, 10);
  set_debug_console_handle(console);
  {
    NoDescriptorsLeft none(file);
    logLines(LOGLEVEL_DEBUG, 10, 1000);
  }
  logLines(LOGLEVEL_DEBUG, 1000, 1001);
  set_debug_console_handle(DEBUG_CONSOLE_OFF);
  fflush(console);
  rewind(console);
  std::string text;
  for (int ch; (ch = fgetc(console)) != EOF;)
    text += char(ch);
  fclose(console);

  EXPECT_FALSE(file_exists(file));
  const std::vector<int> before = numbers_after_first(file + ".old");
  ASSERT_FALSE(before.empty());
  const int next = before.back() + 1;
  const std::string reason = "Log lines go to the console from here: " + file + " could not be opened again";
  const size_t at = text.find(reason);
  ASSERT_NE(at, std::string::npos) << text.substr(0, 2000);
  EXPECT_NE(text.find("(Too many open files)", at), std::string::npos);
  // The line that found the file full (shown before its file was rotated), the ones after it and those once
  // descriptors were free again.
  EXPECT_LT(text.find("line " + std::to_string(next) + " p"), at);
  for (int n : {next + 1, 999, 1000})
    EXPECT_NE(text.find("line " + std::to_string(n) + " p", at), std::string::npos) << n;
}
