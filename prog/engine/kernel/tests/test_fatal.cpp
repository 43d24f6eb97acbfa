/*
 * Exercises fatal errors, assertions, quitting, restarting and the demo-mode idle timeout. Code
 * that ends the process runs inside EXPECT_EXIT, in a child whose exit status and stderr are
 * matched, so hooks set there do not reach the parent. In the parent a declining handler returns
 * false, which lets execution carry on, and leaves the message and a call count in shared
 * variables. That handler is a global pointer, so the tests that install it set it back to null.
 */
#include <osApiWrappers/tmv_cpuJobs.h>
#include "logTestUtil.h"
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <debug/tmv_messageBox.h>
#include <string>
#include <vector>
#include <thread>
#include <unistd.h>

extern char **tsg_argv;
extern int tsg_argc;

namespace
{
std::string last_message;
int handler_calls = 0;
bool declining_handler(const char *message, const char *stack, const char *, int)
{
  last_message = message;
  handler_calls++;
  // This check also runs on the second thread, so a fatal there must come with a stack text too.
  EXPECT_NE(std::string(stack).find("Call stack ("), std::string::npos);
  return false;
}
} // namespace

TEST(Fatal, DeclinedFatalReturnsAndFreesTheQuitLock)
{
  init_quit_crit_sec();
  tsg_fatal_handler = &declining_handler;
  TMV_FATAL("handled %d", 1);
  EXPECT_EQ(last_message, "handled 1");
  EXPECT_EQ(g_debug_is_in_fatal, 0);
  // Another thread must get through the quit lock now.
  std::thread([] { TMV_FATAL("from thread"); }).join();
  EXPECT_EQ(last_message, "from thread");
  EXPECT_EQ(handler_calls, 2);
  tsg_fatal_handler = nullptr;
  EXPECT_EXIT(TMV_FATAL("second %s", "one"), testing::ExitedWithCode(1), "FATAL ERROR:\n.*test_fatal.cpp,[0-9]+:\n    second one\n");
}

TEST(Fatal, HooksRunInOrderAndAReportGoesToTheMessageBoxHook)
{
  EXPECT_EXIT(
    {
      tsg_pre_shutdown_handler = [] { fputs("pre;", stderr); };
      tsg_shutdown = [] { fputs("shutdown;", stderr); };
      tsg_post_shutdown_handler = [] { fputs("post;", stderr); };
      tsg_report_fatal_error = [](const char *title, const char *msg, const char *) {
        fprintf(stderr, "report(%s|%s);", title, msg);
        // The nested message must appear in stderr, yet "report(" comes from the outer fatal.
        TMV_FATAL("nested"); // must not re-enter this hook
      };
      TMV_FATAL("boom");
    },
    testing::ExitedWithCode(1), "pre;.*shutdown;post;report\\(FATAL ERROR\\|boom\\);.*nested");
}

TEST(Fatal, AssertionTextIsCutAndHandledFatalContinues)
{
  tsg_fatal_handler = &declining_handler;
  std::string longfmt(2000, 'm');
  // The "./" in front of the file name is expected to be gone from the message.
  bool r = default_assertion_handler(false, "./a/b.cpp", 7, "fn", "x == 1", longfmt.c_str(), nullptr, 0);
  EXPECT_FALSE(r);
  // The 2000-character text does not fit: 1023 characters remain, and those at 1020 to 1022 are
  // dots.
  EXPECT_EQ(last_message.size(), 1023u);
  EXPECT_EQ(last_message.rfind("assert failed in a/b.cpp:7,fn() :\n\"x == 1\"\n\nmmm", 0), 0u);
  EXPECT_EQ(last_message.substr(1020), "...");

  int v = 3;
  G_VERIFY(v == 4); // handled: execution carries on
  EXPECT_EQ(last_message.rfind("verify failed in ", 0), 0u);
  EXPECT_NE(last_message.find("\"v == 4\"\n"), std::string::npos);
  G_ASSERTF(v == 5, "v is %d", v);
  EXPECT_NE(last_message.find("\"v == 5\"\n\nv is 3\n"), std::string::npos);
  tsg_fatal_handler = nullptr;
}

static void print_at_exit() { fputs("exit handler ran", stderr); }

TEST(QuitGame, ExitHandlersOnlyForStatusZeroOrLess)
{
  EXPECT_EXIT(
    {
      atexit(print_at_exit);
      quit_game(0);
    },
    testing::ExitedWithCode(0), "exit handler ran");
  // The anchored pattern leaves no room for output after "before", so a run of the exit handler
  // would fail the match.
  EXPECT_EXIT(
    {
      atexit(print_at_exit);
      fputs("before", stderr);
      quit_game(3);
    },
    testing::ExitedWithCode(3), "^before$");
}

// Reads the abort flag at the moment the shutdown hook is called, which turns the order of the two
// steps into text.
static void report_job_abort() { fputs(cpujobs::abortJobsRequested ? "jobs told to abort" : "jobs left running", stderr); }

TEST(QuitGame, ShutdownHooksRunAfterCpuJobsAreToldToAbort)
{
  EXPECT_EXIT(
    {
      tsg_shutdown = report_job_abort;
      quit_game(0);
    },
    testing::ExitedWithCode(0), "jobs told to abort");
}

static void restart_with(char **argv, int argc, int status, const char **more)
{
  tsg_argv = argv;
  tsg_argc = argc;
  quit_game(status, true, more);
}

TEST(QuitGame, RestartPassesTheFirst31Arguments)
{
  TempDir tmp;
  std::string script = tmp.path + "/again", out = tmp.path + "/args";
  // The script records its argument count, first and thirtieth argument. Status 9 can then only
  // come from the script, which shows that the restart took place.
  std::ofstream(script) << "#!/bin/sh\necho \"$#:$1:${30}\" > '" << out << "'\nexit 9\n";
  chmod(script.c_str(), 0755);
  static std::vector<std::string> args;
  static std::vector<char *> argv;
  args = {script};
  for (int i = 1; i < 40; i++)
    args.push_back("a" + std::to_string(i));
  // The pointers lead into the strings of args, so they are taken after the last push_back, which
  // may move the strings.
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  static const char *more1[] = {"more1", nullptr};
  // Of the 40 entries, the script and a1 to a39, the first 31 are passed on. The script therefore
  // counts 30, and "more1" finds no room.
  EXPECT_EXIT(restart_with(argv.data(), 40, 0, more1), testing::ExitedWithCode(9), "");
  EXPECT_EQ(read_file(out), "30:a1:a30\n");

  // Room left for `more`; an exec failure falls back to an ordinary exit.
  args = {script, "x"};
  // Assigning args anew made the old pointers stale, so argv is rebuilt. With m1 and m2 added the
  // script counts 3 and has no thirtieth argument.
  argv = {args[0].data(), args[1].data(), nullptr};
  static const char *more2[] = {"m1", "m2", nullptr};
  EXPECT_EXIT(restart_with(argv.data(), 2, 4, more2), testing::ExitedWithCode(9), "");
  EXPECT_EQ(read_file(out), "3:x:\n");
  unlink(script.c_str());
  EXPECT_EXIT(restart_with(argv.data(), 2, 4, nullptr), testing::ExitedWithCode(4), "");
}

TEST(DemoMode, IdleTimeout)
{
  tamro_force_demo_mode(true, 0);
  EXPECT_TRUE(tamro_is_demo_mode());
  EXPECT_FALSE(tamro_demo_check_idle_timeout()); // no timeout set
  tamro_force_demo_mode(true, 1);
  // usleep takes microseconds: this waits 5 ms, which has to outlast a timeout of 1.
  usleep(5000);
  EXPECT_TRUE(tamro_demo_check_idle_timeout());
  tamro_force_demo_mode(false, 1);
  usleep(5000);
  // The same wait has passed, but with demo mode off no timeout is reported.
  EXPECT_FALSE(tamro_demo_check_idle_timeout());
}
