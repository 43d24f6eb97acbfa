/*
 * Drives the log through its functions and compares what lands in real files, on a substituted
 * console stream or in callbacks. The fixture owns a temporary folder: a start function opens the
 * log there, log calls write lines, and a flush comes before the file is read back. TearDown then
 * closes the log and resets process-wide settings, so that one test does not colour the next. Time
 * stamps vary, so lines are matched by patterns or searched for fragments. The test of a process's
 * first stamp needs a clock that has not started and runs in a fresh child.
 */
#include "logTestUtil.h"
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <osApiWrappers/tmv_dbgStr.h>
#include <perfMon/tmv_refClock.h>
#include <testLocale/decimal_comma_locale.h>
#include <util/tmv_string.h>
#include <stdarg.h>
#include <filesystem>
#include <regex>
#include <thread>
#include <unistd.h>
#include <vector>

// Each test starts the log afresh into its own folder and closes it at the end.
struct Log : testing::Test
{
  TempDir tmp;
  std::string file;

  void startClassic(bool append = false)
  {
    file = tmp.path + "/game.log";
    start_classic_debug_system(file.c_str(), true, false, 0, append);
  }
  std::string contents()
  {
    // Lines may still sit in a buffer, so reading without this flush could miss the latest ones.
    flush_debug_file();
    return read_file(file);
  }
  // The lines after the build stamp.
  std::string body()
  {
    std::string c = contents();
    // The first empty line ends the stamp: "BUILD TIMESTAMP: ...\n\n 0.01 [D] ..." gives the text
    // from " 0.01" on. Without an empty line the whole text is returned.
    size_t p = c.find("\n\n");
    return p == std::string::npos ? c : c.substr(p + 2);
  }
  void TearDown() override
  {
    // TearDown runs before the fixture's members are destroyed, so the files are closed before
    // their folder is deleted.
    close_debug_files();
    debug_set_log_callback(nullptr);
    debug_setup_tags(nullptr, nullptr, nullptr);
    debug_override_log_timestamp_format(nullptr);
    debug_allow_level_files(true);
    debug_enable_timestamps(true);
  }
};

TEST_F(Log, LinePrefixesTagsAndBuildStamp)
{
  startClassic();
  logdbg("plain %d", 5);
  logerr("bad %s", "thing");
  logmessage(tmv_make_tag("HTTP"), "GET %s", "/x");
  // The bytes from the lowest up are 'S', 'Q', 'R' and zero. The zero byte must come out as a
  // space, not end the line early.
  logmessage(0x00525153, "zero byte");
  logmessage(LOGLEVEL_D3DE, "device");
  logremark("note");
  std::string c = contents();
  EXPECT_EQ(c.rfind("BUILD TIMESTAMP:   ", 0), 0u) << c;
  std::string t = R"( *\d+\.\d\d )";
  // The closing "$" makes these six lines the end of the file, so an extra line after them fails
  // the match. A tag with a level of its own shows both, as in "D3DE [E]".
  std::regex re("\n\n" + t + R"(\[D\]  plain 5\n)" + t + R"(\[E\]  bad thing\n)" + t + R"(HTTP GET /x\n)" + t +
                R"(SQR  zero byte\n)" + t + R"(D3DE \[E\]  device\n)" + t + R"(\[R\]  note\n$)");
  EXPECT_TRUE(std::regex_search(c, re)) << c;
}

namespace
{
void log_va(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  // Takes the va_list path, which formats apart from the typed arguments of logdbg and so needs
  // its own check.
  cvlogmessage(LOGLEVEL_DEBUG, fmt, ap);
  va_end(ap);
}
} // namespace

// A host that takes the user's locale, one with a decimal comma, still logs numbers with a dot, through the
// safe arguments and through va_list, and the engine's strings format them the same way.
TEST_F(Log, NumbersKeepTheirDotInAHostLocaleWithADecimalComma)
{
  testlocale::DecimalCommaLocale locale;
  TMV_REQUIRE_DECIMAL_COMMA(locale);
  startClassic();
  logdbg("lag %.1fms of %g", 2.5, 0.25);
  log_va("limit %.2f", 1.5);
  const std::string b = body();
  EXPECT_NE(b.find("lag 2.5ms of 0.25\n"), std::string::npos) << b;
  EXPECT_NE(b.find("limit 1.50\n"), std::string::npos) << b;
  EXPECT_STREQ(String(0, "%g", 0.5).str(), "0.5");
  String s;
  s.printf(0, "%.3f", 0.125);
  EXPECT_STREQ(s.str(), "0.125");
}

TEST_F(Log, ContinuationsContextAndThreadBanners)
{
  startClassic();
  // This call leaves the line open and the next one ends it, so both parts share one time stamp
  // and one prefix.
  cdebug_("part one, ");
  cdebug("part two");
  // Holds back the line end of the next message only. "err two" then follows on the same line,
  // with its own "[E]" but no second time stamp.
  __log_set_ctx_ln(false);
  logerr("err one, ");
  logerr("err two");
  // The context serves one message and is then used up: "with ctx" gets "src/x.cpp,42:", the
  // message after it gets nothing.
  __log_set_ctx("./src/x.cpp", 42, LOGLEVEL_DEBUG, true);
  logdbg("with ctx");
  logdbg("without ctx");
  // A second thread's lines carry its number, here $01. The banner with its name comes once,
  // before its first line, and is not repeated for "again".
  std::thread([] {
    debug_set_thread_name("worker");
    logdbg("from worker");
    logdbg("again");
    debug_set_thread_name(nullptr);
  }).join();
  std::string t = R"( *\d+\.\d\d )";
  std::regex re("^" + t + R"(\[D\]  part one, part two\n)" + t + R"(\[E\]  err one, \[E\]  err two\n)" + t +
                R"(\[D\]  \. src/x\.cpp,42: with ctx\n)" + t + R"(\[D\]  without ctx\n---\$01 worker ---\n)" + t +
                R"(\[D\]  \$01 from worker\n)" + t + R"(\[D\]  \$01 again\n$)");
  std::string b = body();
  EXPECT_TRUE(std::regex_search(b, re)) << b;
}

TEST_F(Log, FiltersCallbackAndPromotedTags)
{
  startClassic();
  const int http = tmv_make_tag("HTTP"), sqrl = tmv_make_tag("SQRL");
  const int ignored[] = {http};
  std::span<const int> ign(ignored);
  debug_setup_tags(nullptr, &ign, nullptr);
  logmessage(http, "ignored");
  logmessage(sqrl, "shown");

  // Returning 1 lets a message through although its tag is still on the ignore list, so the
  // callback has the first word. Returning 0, as below, drops even an error.
  debug_set_log_callback([](int, const char *, const void *, int, const char *, int) { return 1; });
  logmessage(http, "callback lets it through");
  debug_set_log_callback([](int, const char *, const void *, int, const char *, int) { return 0; });
  logerr("callback drops it");
  debug_set_log_callback(nullptr);

  const int allowed[] = {sqrl};
  std::span<const int> al(allowed);
  // Static, because a lambda without captures is needed to convert to a plain function pointer,
  // and such a lambda can reach only static variables.
  static int promoted_seen = 0;
  tsg_on_promoted_log_tag = [](int tag, const char *, const void *, int) { promoted_seen = tag; };
  // The same span serves as allow list and as promoted list. The debug message is dropped for not
  // being on it, while SQRL is both written and passed to the hook.
  debug_setup_tags(&al, nullptr, &al);
  logdbg("not allowed");
  logmessage(sqrl, "allowed");
  tsg_on_promoted_log_tag = nullptr;
  EXPECT_EQ(promoted_seen, sqrl);

  std::string b = body();
  EXPECT_EQ(b.find("ignored"), std::string::npos);
  EXPECT_NE(b.find("SQRL shown"), std::string::npos);
  EXPECT_NE(b.find("HTTP callback lets it through"), std::string::npos);
  EXPECT_EQ(b.find("callback drops it"), std::string::npos);
  EXPECT_EQ(b.find("not allowed"), std::string::npos);
  EXPECT_NE(b.find("SQRL allowed"), std::string::npos);
}

TEST_F(Log, SetupTagsKeepsEntriesBeyondTheNewOnes)
{
  startClassic();
  const int five[] = {11, 12, 13, 14, 15}, three[] = {21, 22, 23};
  std::span<const int> s5(five), s3(three);
  debug_setup_tags(&s5, nullptr, nullptr);
  // The shorter list replaces just the leading entries: 11, 12, 13, 14, 15 becomes 21, 22, 23, 14,
  // 15.
  debug_setup_tags(&s3, nullptr, nullptr);
  for (int level : {21, 14, 15, 11})
    logmessage(level, "lvl");
  std::string b = body();
  int count = 0;
  // Stepping p on by one keeps find from returning the same match for ever.
  for (size_t p = 0; (p = b.find("lvl", p)) != std::string::npos; p++)
    count++;
  EXPECT_EQ(count, 3); // 21, 14 and 15 pass; 11 was overwritten
}

TEST_F(Log, PerLevelFilesInDirectoryModeOnly)
{
  // Only the last part of the program's path names the folder, so the log goes to "launcher" under
  // the temporary folder.
  start_debug_system("/opt/game/launcher", tmp.path.c_str(), false);
  std::string base = tmp.path + "/launcher";
  EXPECT_EQ(std::string(get_log_directory()), base + "/");
  // last_debug holds the path of the newest debug file as bare text, without a line end.
  EXPECT_EQ(read_file(tmp.path + "/last_debug"), base + "/debug");
  logerr("to both");
  logwarn("warned");
  flush_debug_file();
  EXPECT_NE(read_file(base + "/debug").find("[E]  to both"), std::string::npos);
  EXPECT_NE(read_file(base + "/logerr").find("[E]  to both"), std::string::npos);
  EXPECT_NE(read_file(base + "/logwarn").find("[W]  warned"), std::string::npos);
  close_debug_files();

  startClassic();
  logerr("debug only");
  EXPECT_NE(body().find("debug only"), std::string::npos);
  EXPECT_FALSE(file_exists(tmp.path + "/logerr"));
}

TEST_F(Log, DatedFileNamesAndFolders)
{
  for (const char *suffix : {"/", "/#"})
  {
    std::string dir = tmp.path + "/d" + suffix;
    start_classic_debug_system(dir.c_str());
    logdbg("dated");
    std::string name = get_log_filename();
    // The name is the local date and time, two underscores and the process id. The folder's path
    // goes into the pattern unescaped, as it has no characters with a special meaning there.
    std::regex re(tmp.path + R"(/d/\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d__)" + std::to_string(getpid()) + R"(\.txt)");
    EXPECT_TRUE(std::regex_match(name, re)) << name;
    flush_debug_file();
    EXPECT_NE(read_file(name).find("dated"), std::string::npos);
    close_debug_files();
    // Both rounds may fall in the same second and would then give the same name, so the file is
    // removed between them.
    unlink(name.c_str());
  }
  start_debug_system("prog", tmp.path.c_str(), true);
  std::regex dated(tmp.path + R"(/prog-\d{4}\.\d\d\.\d\d-\d\d\.\d\d\.\d\d(__\d+)?/)");
  EXPECT_TRUE(std::regex_match(std::string(get_log_directory()), dated)) << get_log_directory();
}

TEST_F(Log, AppendModeReopensWithSeparator)
{
  startClassic();
  logdbg("first run");
  close_debug_files();
  // Logging after a close opens the file again by itself and appends, with a separator in front.
  logdbg("after close");
  close_debug_files();
  std::string c = read_file(file);
  EXPECT_NE(c.find("first run\n\n-------\n\n"), std::string::npos) << c;
  // The search starts at 1 to pass over the stamp at offset 0.
  EXPECT_EQ(c.find("BUILD TIMESTAMP", 1), std::string::npos); // no second stamp on reopening

  startClassic(true); // the file existed: separator, then a new stamp
  logdbg("second run");
  c = contents();
  EXPECT_NE(c.find("after close\n\n-------\n\nBUILD TIMESTAMP"), std::string::npos) << c;
  EXPECT_NE(c.find("second run"), std::string::npos);
}

TEST_F(Log, UnopenableLogFallsBackToConsoleAndFatalLinesReachTheFatalFile)
{
  std::string log = tmp.path + "/isdir"; // a folder where the file should be: it cannot be opened
  mkdir(log.c_str(), 0755);
  FILE *console = tmpfile();
  // The console is set before the start, so that the fallback already has a stream to write to.
  set_debug_console_handle(console);
  start_classic_debug_system(log.c_str());
  logerr("falls back to the console");
  logmessage(LOGLEVEL_FATAL, "fatal %d", 1);
  logdbg("still console");
  // The log must let go of the stream before fclose makes the handle invalid.
  set_debug_console_handle(DEBUG_CONSOLE_OFF);
  rewind(console);
  char buf[256] = {};
  EXPECT_GT(fread(buf, 1, sizeof(buf) - 1, console), 0u);
  fclose(console);
  // On the console, lines have no time stamp, and debug lines have no level prefix either.
  EXPECT_EQ(std::string(buf), "[E] falls back to the console\n[F] fatal 1\nstill console\n");
  EXPECT_EQ(read_file(log + ".fatal"), "fatal 1\n");
  struct stat st;
  // lstat looks at the name itself, so a link in the file's place would not pass with its target's
  // mode.
  ASSERT_EQ(lstat((log + ".fatal").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Log, UnwritableFolderDoesNotCrash)
{
  // A folder without write permission stops only ordinary users; a regular file in the folder's place stops root too.
  std::string ro = tmp.path + "/ro", file = tmp.path + "/file";
  mkdir(ro.c_str(), 0500);
  std::ofstream(file) << "not a folder";
  for (const std::string &path : {ro, file})
  {
    SCOPED_TRACE(path);
    // Root may write here whatever the mode says, so this case would test nothing and is passed
    // over.
    if (path == ro && access(path.c_str(), W_OK) == 0)
      continue;
    start_debug_system("prog", path.c_str(), false);
    logerr("nowhere to go");
    logwarn("nor this");
    flush_debug_file();
    EXPECT_FALSE(file_exists(path + "/prog/debug"));
    close_debug_files();
  }
}

TEST_F(Log, FatalFileDoesNotFollowPlantedLinks)
{
  std::string log = tmp.path + "/game.log", victim = tmp.path + "/victim";
  std::ofstream(victim) << "keep";
  start_classic_debug_system(log.c_str());
  ASSERT_EQ(symlink(victim.c_str(), (log + ".fatal").c_str()), 0); // planted after the start removed it
  logmessage(LOGLEVEL_FATAL, "fatal");
  EXPECT_EQ(read_file(victim), "keep");
}

TEST_F(Log, FullDiskAndOverlongPathsDoNotCrash)
{
  // Writes to /dev/full fail with ENOSPC, so the logging, the flush and the close all meet a
  // failing disk.
  start_classic_debug_system("/dev/full");
  for (int i = 0; i < 2000; i++)
    logdbg("line %d of a disk that is full", i);
  flush_debug_file();
  close_debug_files();
  struct stat st;
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)); // starting afresh never removes a device node

  std::string longp = tmp.path + "/" + std::string(600, 'p');
  static int asserts = 0;
  auto prev = tsg_assertion_handler;
  tsg_assertion_handler = [](bool, const char *, int, const char *, const char *, const char *, const TamroSafeArg *,
                            int) {
    asserts++;
    return false;
  };
  start_classic_debug_system(longp.c_str()); // reported to the assertion handler; no file
  logdbg("nowhere");
  // The handler is put back before the checks, so a failure there cannot leave it installed.
  tsg_assertion_handler = prev;
  EXPECT_GE(asserts, 1);
  EXPECT_STREQ(get_log_filename(), "");
}

TEST_F(Log, LinesFromManyThreadsNeverInterleave)
{
  startClassic();
  std::vector<std::thread> th;
  for (int t = 0; t < 8; t++)
    th.emplace_back([t] {
      for (int i = 0; i < 2000; i++)
        logdbg("thread %d line %d %s", t, i, "payload-payload-payload-payload");
    });
  for (auto &x : th)
    x.join();
  std::istringstream in(body());
  // A line broken up by another thread's text matches neither this pattern nor the banner's, and
  // the assertion below prints it.
  std::regex line(R"( *\d+\.\d\d \[D\]  \$[0-9A-F]{2} thread (\d) line (\d+) payload-payload-payload-payload)");
  std::regex banner(R"(---\$[0-9A-F]{2} .* ---)");
  int next[8] = {}, lines = 0;
  std::string l;
  while (std::getline(in, l))
  {
    std::smatch m;
    if (std::regex_match(l, banner))
      continue;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    int t = std::stoi(m[1]), i = std::stoi(m[2]);
    // Each thread counts from 0, so its lines must come in order without a gap or a repeat. Lines
    // of different threads may mix freely.
    EXPECT_EQ(i, next[t]++);
    lines++;
  }
  EXPECT_EQ(lines, 16000);
}

TEST_F(Log, LongMessagesGrowTheLineAndTailReadsBack)
{
  startClassic();
  std::string big(20000, 'x');
  logdbg("%s!", big.c_str());
  std::string huge(1100000, 'y');
  logdbg("%s", huge.c_str()); // cut at 1 MiB
  std::string b = body();
  EXPECT_NE(b.find(big + "!\n"), std::string::npos);
  // Nothing before the huge message contains a 'y', so this is its start and the next line end
  // marks where it was cut.
  size_t y = b.find('y');
  ASSERT_NE(y, std::string::npos);
  size_t ys = b.find('\n', y) - y;
  EXPECT_LT(ys, size_t(1 << 20));
  // The kept length must lie between 1048512 and 1048576, both excluded: close to 1 MiB but under
  // it.
  EXPECT_GT(ys, size_t(1 << 20) - 64);

  char tail[8];
  EXPECT_EQ(tail_debug_file(tail, sizeof(tail)), 8);
  // The buffer is filled to its last byte with no terminator, so the length is passed along.
  EXPECT_EQ(std::string(tail, 8), "yyyyyyy\n");
}

static int fixed_stamp(char *buf, int size, long) { return snprintf(buf, size, "T"); }

TEST_F(Log, CustomTimeStamps)
{
  startClassic();
  debug_override_log_timestamp_format(&fixed_stamp);
  logdbg("custom");
  // This call alone switches from the custom stamp to the clock, without resetting the custom
  // function first.
  debug_enable_timestamps(true, true, 2);
  logdbg("clock");
  debug_enable_timestamps(false);
  logwarn("no time");
  std::string b = body();
  EXPECT_NE(b.find("T [D]  custom\n"), std::string::npos) << b;
  EXPECT_TRUE(std::regex_search(b, std::regex(R"([ \d]\d:\d\d:\d\d\.\d\d \[D\]  clock\n)"))) << b;
  // The line end directly before "[W]" shows that no stamp and no padding was written.
  EXPECT_NE(b.find("\n[W]  no time\n"), std::string::npos) << b;
}

namespace
{
int local_seconds_of_day()
{
  time_t now = time(nullptr);
  tm lt;
  localtime_r(&now, &lt);
  return lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec;
}

// In a process whose reference clock has not run yet: opens the log with "hh:mm:ss" stamps, logs one line and
// ends with 0 when its stamp lies between the local times read before and after.
int first_stamp_check(const std::string &file)
{
  const int before = local_seconds_of_day();
  start_classic_debug_system(file.c_str(), true, true, 0, false);
  logdbg("first line");
  flush_debug_file();
  const int after = local_seconds_of_day();
  const std::string c = read_file(file);
  const size_t at = c.find("\n\n");
  int h = -1, m = -1, sec = -1;
  // The two skipped characters are the empty line after the stamp. Code 2 means that the line was
  // missing or had another form.
  if (at == std::string::npos || sscanf(c.c_str() + at + 2, "%d:%d:%d [D]  first line", &h, &m, &sec) != 3)
    return 2;
  const int stamp = h * 3600 + m * 60 + sec;
  const int day = 24 * 3600;
  // Distances from the first reading are taken modulo a day, so midnight does no harm: before
  // 86399, stamp 0 and after 1 give 1 <= 2. A stamp one second too early gives 86399 and ends with
  // 3.
  return (stamp - before + day) % day <= (after - before + day) % day ? 0 : 3;
}

// In a process whose reference clock has not run yet: opens the log with "hh:mm:ss" stamps, logs one line and
// ends with 0 when its stamp lies between the local times read before and after. The child's own folder is
// removed before it ends, as its destructors do not run.
[[noreturn]] void first_stamp_in_fresh_process(const std::string &dir)
{
  const int rc = first_stamp_check(dir + "/first.log");
  // The log is closed before its folder goes, so no open file is left in it.
  close_debug_files();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  _exit(rc);
}
} // namespace

// The death-test child is started afresh, so its clock has not been started by any earlier test.
TEST_F(Log, FirstTimeStampOfAProcessIsTheLocalTime)
{
  // This style runs the test program again for the child, whereas the "fast" one forks and would
  // inherit a clock that is already running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(first_stamp_in_fresh_process(tmp.path), testing::ExitedWithCode(0), "");
}

TEST(BuildStamp, FormsAndStampFile)
{
  char buf[256];
  EXPECT_STREQ(tamro_get_build_stamp_str_ex(buf, sizeof(buf), "\n", "Jan  1 2025", "10:00:00"),
    "BUILD TIMESTAMP:   Jan  1 2025 10:00:00\n");
  tamro_get_build_stamp_str(buf, sizeof(buf), "");
  EXPECT_EQ(std::string(buf), std::string("BUILD TIMESTAMP:   ") + tamro_exe_build_date + " " + tamro_exe_build_time);

  char exe[1024];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(n, 0);
  // readlink does not terminate what it writes, hence the byte kept free above.
  exe[n] = '\0';
  std::string stamp = std::string(exe) + "-STAMP";
  // With "*" as the date the text comes from the stamp file beside the program. While that file
  // does not exist, date and time are printed as given.
  EXPECT_STREQ(tamro_get_build_stamp_str_ex(buf, sizeof(buf), "|", "*", "t"), "BUILD TIMESTAMP:   * t|");
  // Only the first line counts, and its "\r" must not show up in the stamp.
  std::ofstream(stamp) << "stamped 42\r\nsecond line\n";
  EXPECT_STREQ(tamro_get_build_stamp_str_ex(buf, sizeof(buf), "|", "*", "t"), "BUILD TIMESTAMP:   stamped 42|");
  // A file left behind would make the check without a stamp file fail on the next run.
  unlink(stamp.c_str());
}

namespace
{
// A console stream whose writes run inside the log's lock: each write asks for a flush from this thread and
// from another one while the line is being written.
struct FlushProbe
{
  // -1 stands for "not called", so a final 0 proves both that the probe ran and that the flush was
  // refused.
  int inside = -1, other = -1;
};

ssize_t probe_write(void *cookie, const char *, size_t size)
{
  FlushProbe &p = *static_cast<FlushProbe *>(cookie);
  p.inside = try_flush_debug_file();
  std::thread t([&] { p.other = try_flush_debug_file(); });
  // The writing thread waits here in the middle of its line, so a flush that waited for the log's
  // lock would hang the test.
  t.join();
  return ssize_t(size);
}
} // namespace

TEST_F(Log, TryFlushOnlyWhenNoThreadIsWritingALine)
{
  startClassic();
  logdbg("before");
  EXPECT_TRUE(try_flush_debug_file());
  EXPECT_NE(read_file(file).find("before\n"), std::string::npos);

  FlushProbe probe;
  cookie_io_functions_t io{nullptr, probe_write, nullptr, nullptr};
  FILE *console = fopencookie(&probe, "w", io);
  ASSERT_NE(console, nullptr);
  // Without buffering the probe is called during logdbg itself, not later when the stream is
  // flushed or closed.
  setvbuf(console, nullptr, _IONBF, 0);
  set_debug_console_handle(console);
  logdbg("during");
  set_debug_console_handle(DEBUG_CONSOLE_OFF);
  fclose(console);
  EXPECT_EQ(probe.inside, 0);
  EXPECT_EQ(probe.other, 0);
  EXPECT_TRUE(try_flush_debug_file());
  EXPECT_NE(read_file(file).find("during\n"), std::string::npos);
}
