// The launcher's crash reporting as a process: the test build crashes in a temporary folder with a recording
// "bpreport" beside it and a metrics collector on 127.0.0.1; this process adopts every launcher that a crash
// restarts, so that it can wait for the whole row to end.
#include "launcherRun.h"
#include "statsd_test_util.h"
#include <breakpad/minidumpReader.h>
#include <gtest/gtest.h>
#include <ctype.h>
#include <errno.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers with macros, Clang through __has_feature. That test has an #if of
// its own because a preprocessor without __has_feature could not parse the call.
#define CRASH_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CRASH_TEST_SANITIZED 1
#endif
#endif
#ifndef CRASH_TEST_SANITIZED
#define CRASH_TEST_SANITIZED 0
#endif

namespace
{
// The id comes back in the tests as the log's "Launcher ID" and as --ProductName, the project as
// project=demo in the crash counter.
const char *const SETTINGS = "appIdLinux:t=\"skyrend\"\nstatProject:t=\"demo\"\n";

// Writes its whole argument vector, one entry a line, then "dump:" and the first four bytes of the dump it was
// given, into a file of its own beside it.
const char *const RECORDER = "#!/bin/sh\n"
                             "out=\"$(dirname \"$0\")/bpreport.$$.rec\"\n"
                             "dump=''; prev=''\n"
                             "for a in \"$@\"; do [ \"$prev\" = --dump_path ] && dump=\"$a\"; prev=\"$a\"; done\n"
                             "{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; "
                             "printf 'dump:'; head -c 4 \"$dump\"; } > \"$out.part\"\n"
                             "mv \"$out.part\" \"$out\"\n";

struct Record
{
  std::vector<std::string> argv;
  std::string dumpHead;

  // Gives the entry after the first match. "<absent>" stands for a key that is not there or is the
  // last entry, so an option with an empty value can be told from one that was not passed.
  std::string after(const std::string &key) const
  {
    for (size_t i = 0; i + 1 < argv.size(); i++)
      if (argv[i] == key)
        return argv[i + 1];
    return "<absent>";
  }
  // The process command line after "--".
  std::vector<std::string> commandLine() const
  {
    // The first "--" counts, and it is left out of the result. A vector without one gives an empty
    // list.
    for (size_t i = 0; i < argv.size(); i++)
      if (argv[i] == "--")
        return std::vector<std::string>(argv.begin() + long(i) + 1, argv.end());
    return {};
  }
};

// The fixture for one crashing launcher: `r` holds its folder and `collector` receives its
// metrics. A test calls run() first, then reapAll(), and only then reads logs, dumps and records,
// because senders and restarted launchers can outlive the process that run() waited for.
class LauncherCrash : public testing::Test
{
protected:
  LauncherCrash() : r(LAUNCHER_TESTBUILD_EXE)
  {
    // Orphaned descendants are handed to this process instead of init, so waitpid(-1) can see
    // them. It has to be set before the launcher starts.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    r.put("data/settings.blk", SETTINGS);
    r.put("data/version.txt", "1.2.3\n");
    r.env["LAUNCHER_TEST_DIALOG"] = "yes";
    r.env["LAUNCHER_TEST_SCRIPT"] = "func:x";
    r.env["LAUNCHER_TEST_STATSD"] = std::to_string(collector.port());
  }
  ~LauncherCrash() override
  {
    // Runs before the members are destroyed, so adopted processes get up to 30 seconds to end
    // before the folder under them is removed.
    reapAll(30);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  void putRecorder(int mode = 0755) { r.put("bpreport", RECORDER, mode); }

  // Waits until every process this one adopted (restarted launchers, senders) has ended.
  static bool reapAll(int seconds)
  {
    // Call this only after run() has returned: waiting for any child would otherwise take the
    // launcher's exit status away from finish().
    const time_t until = time(nullptr) + seconds;
    for (;;)
    {
      int status = 0;
      const pid_t p = waitpid(-1, &status, WNOHANG);
      if (p < 0 && errno == ECHILD)
        return true;
      // 0 means that children exist but none has ended, so it sleeps and polls again. A positive
      // pid is a child just collected, and the loop goes on at once to the next.
      if (p == 0)
      {
        if (time(nullptr) >= until)
          return false;
        usleep(20000);
      }
    }
  }

  std::vector<Record> records() const
  {
    // The recorder writes to a ".part" name and renames it when done, so this pattern finds
    // finished records only.
    std::vector<Record> out;
    for (const ZvPath &p : ZvFs::findFiles(ZvPath(r.dir()), "bpreport.*.rec", false))
    {
      const std::string text = read_file(p.str());
      Record rec;
      size_t pos = 0;
      while (pos < text.size())
      {
        const size_t end = text.find('\n', pos);
        const std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // Each argument ends with a line break and the dump bytes do not, so only an unfinished
        // last line is the dump's head: "dump:MDMP" gives "MDMP". An argument that begins with
        // "dump:" stays an argument.
        if (line.rfind("dump:", 0) == 0 && end == std::string::npos)
          rec.dumpHead = line.substr(5);
        else
          rec.argv.push_back(line);
        if (end == std::string::npos)
          break;
        pos = end + 1;
      }
      out.push_back(rec);
    }
    return out;
  }

  std::vector<Record> waitForRecords(size_t count)
  {
    // At most 200 pauses of 50 ms, about 10 seconds. It then returns whatever is there, so callers
    // must check the size themselves.
    for (int i = 0; i < 200 && records().size() < count; i++)
      usleep(50000);
    return records();
  }

  std::vector<std::string> dumps() const
  {
    std::vector<std::string> out;
    for (const ZvPath &p : ZvFs::findFiles(ZvPath(r.path(".launcher_log")), "*.dmp", false))
      out.push_back(p.str());
    return out;
  }

  // Keeps only the datagrams of the crash counter, so that other metrics of the launcher do not
  // disturb the exact comparisons.
  std::vector<std::string> crashCounters()
  {
    std::vector<std::string> out;
    for (const std::string &d : collector.drain())
      if (d.rfind("crash,", 0) == 0)
        out.push_back(d);
    return out;
  }

  // Declared before `r` and so destroyed after it: the port stays open until the launcher's object
  // is gone.
  statsdtest::Receiver collector;
  LauncherRun r;
};

// With the program's name in front these fill places 0 to 4 of the reported command line.
const std::vector<std::string> CRASH_ARGS = {"--data", "data", "--crash_before_sciter", "1"};
// Compared as a whole, so the order of the tags counts too. In the statsd format ":1|c" adds one
// to a counter.
const char *const CRASH_COUNTER = "crash,env=production,circuit=production,application=launcher,project=demo,"
                                  "platform=linux,host=host_client:1|c";

// An empty text does not count as a number, so an option without a value fails the checks that use
// this.
bool digits(const std::string &s)
{
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// A failure shows the first part that was not found, and, being a macro, the line of the test
// itself. `text` is evaluated a second time when the check fails.
#define EXPECT_IN_ORDER(text, ...) EXPECT_EQ(missing_in_order(text, {__VA_ARGS__}), "") << text
} // namespace

TEST_F(LauncherCrash, SignalIsDumpedReportedCountedAndEndsWithCodeOne)
{
  putRecorder();
  // run() gives -1 for a death by signal, so 1 shows that the launcher handled the crash and ended
  // by itself.
  EXPECT_EQ(r.run(CRASH_ARGS), 1);
  ASSERT_TRUE(reapAll(30));
  EXPECT_IN_ORDER(r.log(), "Launcher ID: skyrend", "Test crash before Sciter");
  const std::vector<std::string> dumpFiles = dumps();
  ASSERT_EQ(dumpFiles.size(), 1u);
  const std::vector<Record> recs = waitForRecords(1);
  ASSERT_EQ(recs.size(), 1u);
  const Record &rec = recs[0];
  // "MDMP" is the signature that opens a minidump, so the dump had been started on disk when the
  // sender read it.
  EXPECT_EQ(rec.dumpHead, "MDMP");

  // The binder's vector exactly: the texts that vary from run to run are checked for their form, then taken over.
  const std::string buildId = rec.after("--BuildID"), startup = rec.after("--StartupTime"), sid = rec.after("--systemid");
  // Year, month name, day, hours, minutes and seconds: "2026Aug7132415".
  EXPECT_TRUE(buildId.size() >= 14 && digits(buildId.substr(0, 4)) && isupper((unsigned char)buildId[4]) &&
    digits(buildId.substr(7)))
    << buildId;
  EXPECT_TRUE(startup.size() == 10 && digits(startup)) << startup;
  EXPECT_EQ(sid.rfind("unknown_", 0), 0u) << sid;
  // The whole vector is compared, so an option that is added, dropped or moved fails the test. The
  // launcher's own command line follows the "--".
  const std::vector<std::string> expected = {r.path("bpreport"), "--Version", "1.2.3", "--ProductName", "skyrend",
    "--D3DDriver", "<Unknown>", "--GPUVendor", "<Unknown>", "--BuildID", buildId, "--StartupTime", startup,
    "--ReleaseChannel", "dev", "--Hang", "0", "--lang", "en-US", "--log", r.logFiles().at(0), "--silent", "0",
    "--dump_path", dumpFiles[0], "--useragent", "Qm", "--crashtype", "Exception", "--systemid", sid, "--uid", "0",
    "--", r.path("launcher"), "--data", "data", "--crash_before_sciter", "1"};
  EXPECT_EQ(rec.argv, expected);

  EXPECT_EQ(crashCounters(), std::vector<std::string>{CRASH_COUNTER});
  // Without "quiet" the user sees the report: no new instance.
  EXPECT_EQ(r.logFiles().size(), 1u);
}

TEST_F(LauncherCrash, FatalErrorIsAnExplicitDumpWithMessageFileAndLine)
{
  putRecorder();
  r.env["LAUNCHER_TEST_CRASH"] = "fatal";
  // "-quiet" makes the crashed launcher restart, so several dumps and records may be there. The
  // checks below therefore ask for at least one and look at the first.
  EXPECT_EQ(r.run({"--data", "data", "--crash_before_sciter", "1", "-quiet"}), 1);
  ASSERT_TRUE(reapAll(60));
  EXPECT_IN_ORDER(r.log(), "FATAL ERROR", "Test fatal error before Sciter");
  const std::vector<std::string> dumpFiles = dumps();
  ASSERT_FALSE(dumpFiles.empty());
  crashdump::MinidumpContents dump;
  std::string error;
  ASSERT_TRUE(crashdump::read_minidump(dumpFiles[0].c_str(), dump, error)) << error;
  // An assertion record together with signal 0 shows that the dump was asked for by the fatal
  // error and not written from a signal handler.
  EXPECT_TRUE(dump.hasAssertion);
  // Only the beginning is compared, so text after the message does not matter.
  EXPECT_EQ(dump.expression.rfind("Test fatal error before Sciter", 0), 0u) << dump.expression;
  EXPECT_NE(dump.file.find("testHooks.cpp"), std::string::npos) << dump.file;
  EXPECT_GT(dump.line, 0u);
  EXPECT_EQ(dump.signal, 0u);
  const std::vector<Record> recs = waitForRecords(1);
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs[0].after("--Hang"), "0");
  EXPECT_EQ(recs[0].after("--silent"), "1");
}

TEST_F(LauncherCrash, HangAfterTheWatchdogFiresIsReportedAsAHang)
{
  putRecorder();
  r.env["LAUNCHER_TEST_CRASH"] = "hang";
  // The same 1 comes back in the watchdog's log line as "for 1 seconds".
  r.env["LAUNCHER_TEST_WATCHDOG"] = "1";
  EXPECT_EQ(r.run(CRASH_ARGS), 1);
  ASSERT_TRUE(reapAll(30));
  EXPECT_IN_ORDER(r.log(), "Test hang before Sciter", "Watchdog hasn't been pinged for 1 seconds");
  const std::vector<Record> recs = waitForRecords(1);
  ASSERT_EQ(recs.size(), 1u);
  // A hang is told from a crash by this option alone: the crash type stays "Exception" and the
  // counter is the same.
  EXPECT_EQ(recs[0].after("--Hang"), "1");
  EXPECT_EQ(recs[0].after("--crashtype"), "Exception");
  EXPECT_EQ(recs[0].dumpHead, "MDMP");
  EXPECT_EQ(crashCounters(), std::vector<std::string>{CRASH_COUNTER});
}

TEST_F(LauncherCrash, CrashWhileAnotherThreadHoldsTheLogStillEnds)
{
  putRecorder();
  r.env["LAUNCHER_TEST_CRASH"] = "locked_log";
  // If the crash handler waited for the held log, finish() would kill the launcher after 30
  // seconds and return -1 instead of 1.
  EXPECT_EQ(r.run(CRASH_ARGS, 30), 1);
  ASSERT_TRUE(reapAll(30));
  EXPECT_IN_ORDER(r.log(), "Test crash with the log held before Sciter");
  EXPECT_EQ(waitForRecords(1).size(), 1u);
  EXPECT_EQ(crashCounters(), std::vector<std::string>{CRASH_COUNTER});
}

TEST_F(LauncherCrash, QuietRestartsWithTheSameArgumentsTwiceInARow)
{
  putRecorder();
  const std::vector<std::string> args = {"--data", "data", "-quiet", "--crash_before_sciter", "1", "two words"};
  EXPECT_EQ(r.run(args), 1);
  ASSERT_TRUE(reapAll(90));
  const std::vector<std::string> logs = r.logFiles();
  // The first run and two restarts: the third crash in a row starts no further launcher. Each of
  // the three leaves one log, one dump, one record and one counter.
  ASSERT_EQ(logs.size(), 3u);
  // The logs are joined so that the checks do not depend on which file belongs to which run.
  std::string all;
  for (const std::string &l : logs)
    all += read_file(l);
  EXPECT_NE(all.find("Launcher restarted after a crash (1 in a row)"), std::string::npos) << all;
  EXPECT_NE(all.find("Launcher restarted after a crash (2 in a row)"), std::string::npos) << all;
  EXPECT_NE(all.find("Launcher crashed 3 times in a row: it will not restart after another crash"), std::string::npos);
  for (const std::string &l : logs)
    EXPECT_IN_ORDER(read_file(l), "Command line argument: --data", "Command line argument: -quiet",
      "Command line argument: two words", "Test crash before Sciter");
  const std::vector<Record> recs = waitForRecords(3);
  ASSERT_EQ(recs.size(), 3u);
  for (const Record &rec : recs)
  {
    EXPECT_EQ(rec.after("--silent"), "1");
    // In the report the argument with a blank arrives as \"two words\", backslashes included,
    // while the restarted launchers log it plain. So the quoting belongs to the report and does
    // not pile up over restarts.
    EXPECT_EQ(rec.commandLine(), (std::vector<std::string>{r.path("launcher"), "--data", "data", "-quiet",
                                   "--crash_before_sciter", "1", "\\\"two words\\\""}));
  }
  EXPECT_EQ(crashCounters().size(), 3u);
  EXPECT_EQ(dumps().size(), 3u);
}

TEST_F(LauncherCrash, SenderThatCannotRunCostsOnlyTheReport)
{
  struct Case
  {
    const char *what;
    bool present;
    int mode;
    bool rootdir;
  } cases[] = {{"missing, started in a folder that has one", false, 0, true}, {"not executable", true, 0644, false}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    LauncherRun run(LAUNCHER_TESTBUILD_EXE);
    // Only the test hooks are taken over, among them the collector's port. HOME and the
    // configuration folder must stay those of the new run.
    for (const auto &kv : r.env)
      if (kv.first.rfind("LAUNCHER_TEST_", 0) == 0)
        run.env[kv.first] = kv.second;
    // "--data data" is relative, so the files are put both beside the launcher and in the folder
    // that -rootdir names.
    for (const std::string folder : {"data/", "home/data/"})
    {
      run.put(folder + "settings.blk", SETTINGS);
      run.put(folder + "version.txt", "1.2.3\n");
    }
    if (c.present)
      run.put("bpreport", RECORDER, c.mode);
    // The working folder's own bpreport is never the one that runs.
    run.put("home/bpreport", RECORDER, 0755);
    std::vector<std::string> args = CRASH_ARGS;
    if (c.rootdir)
      args.insert(args.end(), {"-rootdir", run.home()});
    EXPECT_EQ(run.run(args), 1);
    ASSERT_TRUE(reapAll(30));
    // The path in the message is the one beside the executable, also when -rootdir names a folder
    // with a working bpreport.
    EXPECT_NE(run.err().find("skyrend: Could not execute " + run.path("bpreport")), std::string::npos) << run.err();
    EXPECT_TRUE(ZvFs::findFiles(ZvPath(run.home()), "*.rec", false).empty());
    EXPECT_TRUE(ZvFs::findFiles(ZvPath(run.dir()), "*.rec", false).empty());
    // The counter is sent although no report could be, so the two do not depend on each other.
    EXPECT_EQ(crashCounters(), std::vector<std::string>{CRASH_COUNTER});
  }
}

TEST_F(LauncherCrash, OverlongCommandLineIsCutToTheSendersVector)
{
  putRecorder();
  std::vector<std::string> args = CRASH_ARGS;
  for (int i = 0; i < 300; i++)
    args.push_back("--extra" + std::to_string(i));
  EXPECT_EQ(r.run(args), 1);
  ASSERT_TRUE(reapAll(30));
  const std::vector<Record> recs = waitForRecords(1);
  ASSERT_EQ(recs.size(), 1u);
  // The vector stops at 254 entries. The sender's path, 16 options with their values and "--" take
  // 34 of them, as in the first test, which leaves 220 of the 305 command line entries: the
  // launcher, its four arguments and --extra0 to --extra214.
  EXPECT_EQ(recs[0].argv.size(), 254u);
  const std::vector<std::string> line = recs[0].commandLine();
  ASSERT_GT(line.size(), 5u);
  EXPECT_EQ(line[0], r.path("launcher"));
  EXPECT_EQ(line[5], "--extra0");
}

TEST_F(LauncherCrash, ReportNamesTheLauncherIdAndVersionOnceKnown)
{
  struct Case
  {
    const char *what;
    std::string settings, version;
    const char *name, *reportedVersion;
  } cases[] = {
    {"id and version", SETTINGS, "1.2.3\n", "skyrend", "1.2.3"},
    {"no id: not reconfigured", "statProject:t=\"demo\"\n", "1.2.3\n", "Launcher", "1.0.3.50"},
    {"empty version keeps the executable's", SETTINGS, "", "skyrend", "1.0.3.50"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    LauncherRun run(LAUNCHER_TESTBUILD_EXE);
    for (const auto &kv : r.env)
      if (kv.first.rfind("LAUNCHER_TEST_", 0) == 0)
        run.env[kv.first] = kv.second;
    run.put("data/settings.blk", c.settings);
    // For an empty version the file is not written at all, so this case covers a version file that
    // does not exist.
    if (!c.version.empty())
      run.put("data/version.txt", c.version);
    run.put("bpreport", RECORDER, 0755);
    EXPECT_EQ(run.run(CRASH_ARGS), 1);
    ASSERT_TRUE(reapAll(30));
    std::vector<ZvPath> recs;
    // records() looks only into the fixture's own folder, so this run's folder is polled here,
    // again for about 10 seconds at most.
    for (int i = 0; i < 200 && recs.empty(); i++, usleep(50000))
      for (const ZvPath &p : ZvFs::findFiles(ZvPath(run.dir()), "bpreport.*.rec", false))
        recs.push_back(p);
    ASSERT_EQ(recs.size(), 1u);
    const std::string text = read_file(recs[0].str());
    // The line breaks around the names and values make them match as whole entries, and in this
    // order.
    EXPECT_NE(text.find(std::string("\n--Version\n") + c.reportedVersion + "\n--ProductName\n" + c.name + "\n"),
      std::string::npos)
      << text;
    // The result is dropped on purpose: the call only drains the collector between the cases.
    crashCounters();
  }
}

TEST_F(LauncherCrash, LogFolderThatCannotBeMadeLeavesCrashReportingOff)
{
  putRecorder();
  // A plain file under the folder's name makes creating the folder fail.
  r.put(".launcher_log", "a file where the folder would be");
  const int code = r.run(CRASH_ARGS);
  ASSERT_TRUE(reapAll(30));
#if CRASH_TEST_SANITIZED
  // With no handler of ours installed, the sanitizer's own reports the crash and ends the process.
  EXPECT_NE(code, 0);
  EXPECT_NE(r.err().find("Sanitizer: SEGV on unknown address"), std::string::npos) << r.err();
#else
  // -1 alone could also be a timeout. The signal shows that the crash itself ended the process,
  // with no handler of the launcher in between.
  EXPECT_EQ(code, -1);
  EXPECT_EQ(r.signal(), SIGSEGV);
#endif
  EXPECT_NE(r.err().find("Launcher: no log folder, crash reporting is not installed"), std::string::npos) << r.err();
  EXPECT_TRUE(records().empty());
}
