// Crashes of a child program copied with a recorder named "bpreport" into a temporary folder: the dump read back,
// the sender's exact arguments, the order of the callbacks and how the child ended.
#include "binder_test_util.h"
#include <breakpad/minidumpReader.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sstream>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

using bindertest::TempDir;

namespace
{
// Runs a real child program until it crashes or dumps, then checks what it left behind. place()
// copies the child and a recorder into a folder and has to come first, because run(),
// expectedArgs() and recordPath() build their paths from the folder it stores. run() forks,
// executes the child and gathers its wait status, error output and marks into an Outcome.
// expectedArgs() takes the build id, startup time and log file from that Outcome, since they are
// known only from the child's "ready" mark.
struct Outcome
{
  int status = -1;
  pid_t pid = 0; // also the main thread's id
  bool hung = false;
  std::string stderrText;
  std::vector<std::string> marks;
  std::string buildId, startupTime, logFile;
};

// A newline at the end of the text adds no empty last line.
std::vector<std::string> lines_of(const std::string &text)
{
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    out.push_back(l);
  return out;
}

bool copy_program(const std::string &from, const std::string &to, mode_t mode)
{
  // The mode is set after the copy, so it does not depend on the source file or the umask. The
  // single quotes keep blanks in a path together.
  return system(("cp '" + from + "' '" + to + "'").c_str()) == 0 && chmod(to.c_str(), mode) == 0;
}

class CrashChild : public testing::Test
{
protected:
  // The child and its sender in `folder` (made when missing), the dumps in `dumps`.
  void place(const std::string &folder, bool withSender = true, mode_t senderMode = 0755)
  {
    progDir = folder;
    system(("mkdir -p '" + folder + "'").c_str());
    ASSERT_TRUE(copy_program(CRASH_CHILD_PATH, folder + "/crash_child", 0755));
    if (withSender)
    {
      ASSERT_TRUE(copy_program(RECORDER_PATH, folder + "/bpreport", senderMode));
    }
  }

  // Runs the child from `cwd` as `argv0`; gives it 30 seconds.
  Outcome run(const std::string &mode, const std::string &dumps, bool quiet = false, const std::string &argv0 = "",
    const std::string &cwd = "")
  {
    const std::string exe = progDir + "/crash_child", marksPath = root.path + "/marks",
                      errPath = root.path + "/stderr";
    // The child opens its marks file for appending, so marks of an earlier run would otherwise
    // come first.
    unlink(marksPath.c_str());
    // Made before the fork: between fork and exec the child only makes system calls.
    const std::string name = argv0.empty() ? exe : argv0;
    // Without "quiet" the fifth entry is already null and ends the vector there, so the child sees
    // four arguments instead of five.
    const char *args[] = {name.c_str(), mode.c_str(), dumps.c_str(), marksPath.c_str(), quiet ? "quiet" : nullptr,
      nullptr};
    const pid_t pid = fork();
    if (pid == 0)
    {
      // Opened before the change of folder. Processes the child starts inherit this descriptor, so
      // the message about a sender that cannot be executed lands in the same file.
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      if (!cwd.empty() && chdir(cwd.c_str()) != 0)
        _exit(90);
      // The program is found by its full path, whatever name it is given as args[0]. If that
      // fails, _exit ends the copy without running the test process's exit handlers or flushing
      // its buffers a second time.
      execv(exe.c_str(), (char *const *)args);
      _exit(91);
    }
    Outcome o;
    o.pid = pid;
    // 3000 rounds of 10 ms make the 30 seconds. waitpid gives 0 while the child runs and its pid
    // once it has been reaped.
    for (int i = 0; i < 3000 && waitpid(pid, &o.status, WNOHANG) == 0; i++)
      usleep(10000);
    // For a child already reaped above this gives -1 and leaves the status as it was; only 0 means
    // that it still runs.
    if (waitpid(pid, &o.status, WNOHANG) == 0)
    {
      o.hung = true;
      kill(pid, SIGKILL);
      waitpid(pid, &o.status, 0);
    }
    o.stderrText = bindertest::read_file(errPath);
    for (const std::string &l : lines_of(bindertest::read_file(marksPath)))
      if (l.compare(0, 6, "ready|") == 0)
      {
        std::vector<std::string> f;
        // Skips the six characters of "ready|"; the rest is split into build id, startup time and
        // log file.
        std::istringstream in(l.substr(6));
        for (std::string part; std::getline(in, part, '|');)
          f.push_back(part);
        // getline gives no part for an empty last field, so the list is padded to keep the three
        // reads below in range.
        f.resize(3);
        o.buildId = f[0];
        o.startupTime = f[1];
        o.logFile = f[2];
      }
      else
        o.marks.push_back(l);
    return o;
  }

  // The sender's arguments of a crash of the child started as `argv0` with these arguments.
  std::vector<std::string> expectedArgs(const Outcome &o, const std::string &dumpPath, const std::string &mode,
    const std::string &dumps, const char *hang, const char *silent, const std::string &argv0 = "") const
  {
    // After "--" comes the child's own command line, beginning with the name it was started by.
    std::vector<std::string> args = {progDir + "/bpreport", "--Version", "1.2.3.4", "--ProductName", "CrashChild", "--D3DDriver", "<Unknown>",
      "--GPUVendor", "<Unknown>", "--BuildID", o.buildId, "--StartupTime", o.startupTime, "--ReleaseChannel", "dev",
      "--Hang", hang, "--lang", "en-US", "--log", o.logFile, "--silent", silent, "--dump_path", dumpPath, "--useragent",
      "Breakpad/1.1", "--crashtype", "Exception", "--uid", "0", "--", argv0.empty() ? progDir + "/crash_child" : argv0,
      mode, dumps, root.path + "/marks"};
    // "quiet" is both the reason for --silent 1 and one more element of the child's command line.
    if (std::string(silent) == "1")
      args.push_back("quiet");
    return args;
  }

  std::string recordPath() const { return progDir + "/bpreport.args"; }

  TempDir root;
  std::string progDir;
};

const char *module_name_at(const crashdump::MinidumpContents &d, uint64_t address)
{
  // An address outside all modules gives "", which fails both the search for a path part and the
  // check for a non-empty name.
  const crashdump::MinidumpModule *m = crashdump::find_module(d, address);
  return m ? m->name.c_str() : "";
}
} // namespace

TEST_F(CrashChild, CrashesAreDumpedAndReported)
{
  struct Row
  {
    const char *mode;
    int signal;       // how the child ends, 0: exit status 0
    uint32_t dumped;  // the dump's signal
    const char *ripIn; // a part of the module path that holds the instruction pointer
    bool otherThread; // the crash happens on a thread other than the main one
    const char *hang;
    std::vector<std::string> marks;
  };
  // Only "null" installs previous_handler, so only it ends with "previous 11"; that handler
  // restores the default action, and the repeated write then ends the child with SIGSEGV. In
  // "watchdog" the crash-type callback finds the fired event and sets type 1, which becomes --Hang
  // 1. "dump" returns from the dump, so it goes on to write "dumped" and exits with 0.
  const Row rows[] = {
    {"null", SIGSEGV, SIGSEGV, "/crash_child", false, "0", {"crashtype 0", "notify 1", "cleanup 0", "previous 11"}},
    {"abort", SIGABRT, SIGABRT, "/libc.so", false, "0", {"crashtype 0", "notify 1", "cleanup 0"}},
    {"trap", SIGTRAP, SIGTRAP, "/crash_child", false, "0", {"crashtype 0", "notify 1", "cleanup 0"}},
    {"divzero", SIGFPE, SIGFPE, "/crash_child", false, "0", {"crashtype 0", "notify 1", "cleanup 0"}},
    {"overflow", SIGSEGV, SIGSEGV, "/crash_child", true, "0", {"crashtype 0", "notify 1", "cleanup 0"}},
    {"watchdog", SIGILL, SIGILL, "/crash_child", true, "1", {"crashtype 1", "notify 1", "cleanup 0"}},
    {"dump", 0, 0, "/crash_child", false, "0", {"crashtype 0", "notify 1", "cleanup 1", "dumped"}},
  };
  place(root.path + "/prog");
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.mode);
    // A folder for each mode, so exactly one file is expected in it.
    const std::string dumps = root.path + "/dumps_" + r.mode;
    mkdir(dumps.c_str(), 0755);
    // Without this, a sender that never ran would pass for one that did, by the record of the row
    // before.
    unlink(recordPath().c_str());
    const Outcome o = run(r.mode, dumps);
    ASSERT_FALSE(o.hung);
    if (r.signal)
    {
      ASSERT_TRUE(WIFSIGNALED(o.status)) << o.status;
      EXPECT_EQ(WTERMSIG(o.status), r.signal);
    }
    else
      EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0);
    EXPECT_EQ(o.marks, r.marks);
    EXPECT_EQ(o.stderrText, "");

    const std::vector<std::string> files = root.files("dumps_" + std::string(r.mode));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(bindertest::recorded_args(recordPath()), expectedArgs(o, files[0], r.mode, dumps, r.hang, "0"));

    crashdump::MinidumpContents d;
    std::string error;
    ASSERT_TRUE(crashdump::read_minidump(files[0].c_str(), d, error)) << error;
    EXPECT_EQ(d.signal, r.dumped);
    // Shows where the thread stopped: abort() raises its signal inside the C library, the other
    // modes stop in the child's own code.
    EXPECT_NE(strstr(module_name_at(d, d.context.rip), r.ripIn), nullptr) << std::hex << d.context.rip;
    EXPECT_NE(module_name_at(d, d.context.rip), std::string());
    EXPECT_EQ(d.stackThreadId, d.threadId);
    EXPECT_FALSE(d.stack.empty());
    // On Linux the main thread's id equals the process id, so a different id means that another
    // thread crashed.
    EXPECT_EQ(d.threadId != uint32_t(o.pid), r.otherThread);
    bool hasChild = false;
    for (const crashdump::MinidumpModule &m : d.modules)
      hasChild = hasChild || m.name == progDir + "/crash_child";
    EXPECT_TRUE(hasChild);
    if (std::string(r.mode) == "null")
    {
      // The write went to address 0, where nothing is mapped.
      EXPECT_EQ(d.address, 0u);
      EXPECT_EQ(d.code, uint32_t(SEGV_MAPERR));
    }
    if (std::string(r.mode) == "divzero")
    {
      EXPECT_EQ(d.code, uint32_t(FPE_INTDIV));
    }
    if (std::string(r.mode) == "dump")
    {
      EXPECT_TRUE(d.hasAssertion);
      // The child's message began with "src/app/"; the folder is cut from the record.
      EXPECT_EQ(d.expression, "main.cpp,12: bad state");
      EXPECT_EQ(d.file, "main.cpp");
      EXPECT_EQ(d.line, 12u);
    }
    else
      EXPECT_FALSE(d.hasAssertion);
  }
}

TEST_F(CrashChild, QuietCrashSkipsTheNotifyCallback)
{
  place(root.path + "/prog");
  const std::string dumps = root.path + "/dumps";
  mkdir(dumps.c_str(), 0755);
  const Outcome o = run("abort", dumps, true);
  // Quiet drops only the notify callback: the dump is still written and the sender still started,
  // with --silent 1.
  EXPECT_EQ(o.marks, (std::vector<std::string>{"crashtype 0", "cleanup 0"}));
  const std::vector<std::string> files = root.files("dumps");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(bindertest::recorded_args(recordPath()), expectedArgs(o, files[0], "abort", dumps, "0", "1"));

  // The real sender checks the same arguments and the dump and prints its line.
  std::vector<std::string> args = bindertest::recorded_args(recordPath());
  // Each argument is quoted for the shell; a bare <Unknown> would be taken as redirections. The
  // loop starts at 1 because element 0 is the recorder's own path.
  std::string command = std::string("'") + BPREPORT_PATH + "'";
  for (size_t i = 1; i < args.size(); i++)
    command += " '" + args[i] + "'";
  FILE *p = popen(command.c_str(), "r");
  char line[2048] = "";
  ASSERT_NE(fgets(line, sizeof(line), p), nullptr);
  // Status 0 means that the sender accepted the arguments and could read the dump.
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(std::string(line).rfind("bpreport: CrashChild 1.2.3.4: signal 6 (Aborted) in thread ", 0), 0u) << line;
  // The five elements are the program, the mode, the dump folder, the marks file and "quiet".
  EXPECT_NE(std::string(line).find(", 0 files, 5 command-line elements; kept in " + files[0] +
                                   ", not uploaded (no crash-report endpoint)\n"),
    std::string::npos)
    << line;
}

TEST_F(CrashChild, SendersAndFoldersThatCannotBeUsed)
{
  const std::string dumps = root.path + "/dumps";
  mkdir(dumps.c_str(), 0755);
  struct Row
  {
    const char *what;
    bool sender;
    mode_t senderMode;
    std::string dumpFolder;
    std::string stderrText; // "D" stands for the program folder
    const char *notify;
  };
  // A sender that cannot be started does not undo the dump, so notify still gets 1. A folder that
  // cannot be written gives notify 0 and no error text, and the sender is started all the same.
  const Row rows[] = {
    {"missing sender", false, 0755, dumps, "CrashChild: Could not execute D/bpreport: (2) No such file or directory\n",
      "notify 1"},
    {"sender not executable", true, 0644, dumps, "CrashChild: Could not execute D/bpreport: (13) Permission denied\n",
      "notify 1"},
    {"missing dump folder", true, 0755, root.path + "/nowhere", "", "notify 0"},
    {"read-only dump folder", true, 0755, "/proc", "", "notify 0"},
  };
  int n = 0;
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.what);
    // A new program folder for each row (prog0, prog1 and so on), so no sender or record is
    // carried over.
    place(root.path + "/prog" + std::to_string(n++), r.sender, r.senderMode);
    const Outcome o = run("null", r.dumpFolder);
    ASSERT_FALSE(o.hung);
    EXPECT_TRUE(WIFSIGNALED(o.status) && WTERMSIG(o.status) == SIGSEGV);
    EXPECT_EQ(o.marks, (std::vector<std::string>{"crashtype 0", r.notify, "cleanup 0", "previous 11"}));
    std::string expectedErr = r.stderrText;
    // Replaces only the "D"; the slash after it stays.
    if (size_t at = expectedErr.find("D/"); at != std::string::npos)
      expectedErr.replace(at, 1, progDir);
    // The failing child writes after the crashed process is gone: wait for its line.
    std::string err = o.stderrText;
    // Waits at most 500 * 10 ms = 5 seconds, and not at all when no text is expected.
    for (int i = 0; i < 500 && err.size() < expectedErr.size(); i++, usleep(10000))
      err = bindertest::read_file(root.path + "/stderr");
    EXPECT_EQ(err, expectedErr);
    if (r.sender && r.senderMode == 0755)
    {
      const std::vector<std::string> args = bindertest::recorded_args(recordPath());
      // Guards the two reads by index: fifteen opening arguments and four pairs put --dump_path at
      // 23 and its value at 24.
      ASSERT_GT(args.size(), 24u);
      EXPECT_EQ(args[23], "--dump_path");
      EXPECT_EQ(args[24].rfind(r.dumpFolder + "/", 0), 0u); // named though not written
    }
  }
  EXPECT_EQ(root.files("dumps").size(), 2u); // the two crashes whose sender failed
}

TEST_F(CrashChild, ACrashInsideTheHandlingEndsTheProcess)
{
  place(root.path + "/prog");
  const std::string dumps = root.path + "/dumps";
  mkdir(dumps.c_str(), 0755);
  const Outcome o = run("nested", dumps);
  ASSERT_FALSE(o.hung);
  EXPECT_TRUE(WIFSIGNALED(o.status) && WTERMSIG(o.status) == SIGSEGV);
  // The callback writes its mark before it crashes, and nothing after it runs.
  EXPECT_EQ(o.marks, std::vector<std::string>{"crashtype 0"});
  // The crash-type callback runs before the dump is written, so its crash leaves no file and
  // starts no sender.
  EXPECT_TRUE(root.files("dumps").empty());
  EXPECT_NE(access(recordPath().c_str(), F_OK), 0);
}

TEST_F(CrashChild, ProgramInAFolderOfMoreThan516Bytes)
{
  std::string deep = root.path;
  // Each step adds 101 characters: a root of 20 grows to 626 in six steps. Names of 100 characters
  // stay within the usual limit of 255 for one path component.
  while (deep.size() < 600)
    deep += "/" + std::string(100, 'd');
  place(deep);
  const std::string dumps = root.path + "/dumps";
  mkdir(dumps.c_str(), 0755);
  // Started by a relative name: the executable's link is too long to be read whole for the command line, so the
  // name it was started by stays, while the sender is still found beside it.
  const Outcome o = run("abort", dumps, false, "./crash_child", deep);
  const std::vector<std::string> files = root.files("dumps");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(bindertest::recorded_args(recordPath()), expectedArgs(o, files[0], "abort", dumps, "0", "0", "./crash_child"));
}
