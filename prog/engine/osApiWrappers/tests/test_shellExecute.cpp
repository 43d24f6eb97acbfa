/*
 * Runs the shell launcher against small scripts in a temporary folder, so no real desktop program
 * is started. The scripts write what they received to the file "out", which the tests then compare
 * as text. With false as the last argument the child is left to the caller, and runAndRead waits
 * for it; with true it is collected in the background, so the test must not wait for it itself.
 */
#include <osApiWrappers/tmv_shellExecute.h>
#include <debug/tmv_log.h>
#include <gtest/gtest.h>
#include <errno.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

struct ShellExecute : testing::Test
{
  std::string dir;
  const char *prevOpener = nullptr;

  void SetUp() override
  {
    // An array and not a literal pointer, because mkdtemp writes the chosen name over the X
    // characters.
    char tmpl[] = "/tmp/shexecXXXXXX";
    dir = mkdtemp(tmpl);
    // A stand-in for the desktop opener: records its arguments, folder and loader variables.
    writeScript("opener", "#!/bin/sh\n{ for a in \"$@\"; do echo \"arg:$a\"; done; echo \"pwd:$(pwd)\";"
                          " env | grep '^LD_' ; true; } > \"" + dir + "/out\"\n");
    prevOpener = os_shell_opener_path;
    os_shell_opener_path_storage = dir + "/opener";
    // The global keeps only a pointer, so the string behind it is a member that lives until
    // TearDown has put the old path back.
    os_shell_opener_path = os_shell_opener_path_storage.c_str();
  }
  void TearDown() override
  {
    os_shell_opener_path = prevOpener;
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  void writeScript(const char *name, const std::string &text)
  {
    std::string p = dir + "/" + name;
    std::ofstream(p) << text;
    chmod(p.c_str(), 0755);
  }
  std::string runAndRead(pid_t pid)
  {
    EXPECT_GT(pid, 0);
    int status = -1;
    // Waiting for the exit also makes sure that the script has finished writing before its output
    // is read.
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream f(dir + "/out");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string os_shell_opener_path_storage;
};

TEST_F(ShellExecute, OpenPassesUrlAloneWithoutLoaderVariables)
{
  // The child takes its environment from this process. The variables are removed right after the
  // call, so that later children start without them.
  setenv("LD_PRELOAD", "", 1);
  setenv("LD_LIBRARY_PATH", "/nonexistent", 1);
  setenv("LD_TMV_KEEP", "1", 1);
  int err = -1;
  pid_t pid = os_shell_execute_ex("open", "https://example.invalid/a b", "", dir.c_str(), &err, false);
  unsetenv("LD_PRELOAD");
  unsetenv("LD_LIBRARY_PATH");
  unsetenv("LD_TMV_KEEP");
  EXPECT_EQ(err, 0);
  // The URL arrives as one argument despite its blank. Both loader variables are gone, even the
  // one set to an empty value, while another name starting with LD_ is kept.
  EXPECT_EQ(runAndRead(pid), "arg:https://example.invalid/a b\npwd:" + dir + "\nLD_TMV_KEEP=1\n");
}

TEST_F(ShellExecute, ExploreOpensTheFolderAndStartRunsTheProgram)
{
  // The folder is passed as the argument, and the path "ignored" does not appear. The opener
  // itself runs in the current folder of this process.
  EXPECT_EQ(runAndRead(os_shell_execute_ex("explore", "ignored", nullptr, dir.c_str(), nullptr, false)),
    "arg:" + dir + "\npwd:" + std::filesystem::current_path().string() + "\n");

  writeScript("prog", "#!/bin/sh\necho \"$#:$1:$(pwd)\" > \"" + dir + "/out\"\n");
  // "$#" is 1: the parameter text "one two" reaches the program as a single argument and is not
  // split at the blank.
  EXPECT_EQ(runAndRead(os_shell_execute_ex("start", (dir + "/prog").c_str(), "one two", dir.c_str(), nullptr, false)),
    "1:one two:" + dir + "\n");
}

TEST_F(ShellExecute, FailuresAreReportedNotHidden)
{
  static std::string logged;
  logged.clear();
  auto prev = debug_set_log_callback([](int level, const char *fmt, const void *, int, const char *, int) {
    // Only the raw format text is stored, without its arguments, which is why the check below
    // looks for a message with its %s marks.
    if (level == LOGLEVEL_ERR)
      logged += fmt, logged += "\n";
    return 0;
  });
  int err = 0;
  EXPECT_EQ(os_shell_execute_ex("start", (dir + "/missing").c_str(), nullptr, nullptr, &err, true), -1);
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(os_shell_execute_ex("open", "--help", nullptr, nullptr, &err, true), -1); // not an option of the opener
  // For "explore" the folder is the target, so here it is the folder that is refused for its
  // leading dash.
  EXPECT_EQ(os_shell_execute_ex("explore", nullptr, nullptr, "-x", &err, true), -1);
  os_shell_execute("print", "f", nullptr, nullptr);
  debug_set_log_callback(prev);
  EXPECT_NE(logged.find("cannot start"), std::string::npos);
  EXPECT_NE(logged.find("refused target"), std::string::npos);
  EXPECT_NE(logged.find("unsupported: shell_execute(%s, %s, %s, %s)"), std::string::npos);
  struct stat st;
  EXPECT_NE(stat((dir + "/out").c_str(), &st), 0); // the opener never ran
}

TEST_F(ShellExecute, StartedChildrenAreReaped)
{
  writeScript("prog", "#!/bin/sh\nexit 0\n");
  pid_t pid = os_shell_execute_ex("start", (dir + "/prog").c_str(), nullptr, nullptr, nullptr, true);
  ASSERT_GT(pid, 0);
  // The background reaper collects it: the pid disappears from /proc (no zombie stays behind).
  std::string proc = "/proc/" + std::to_string(pid);
  struct stat st;
  // Polls for up to 10 seconds, 1000 rounds of 10 ms, because the collection happens at no fixed
  // moment.
  for (int i = 0; i < 1000 && stat(proc.c_str(), &st) == 0; i++)
    usleep(10000);
  EXPECT_NE(stat(proc.c_str(), &st), 0);
}
