// "tamro.memtrace", "tamro.debug" and "tamro.perf": what each function writes to the log and to standard
// output, with console output off and on, the fatal error, the call-stack dump and the memory functions.
#include "bindNivlo_fixture.h"
#include <debug/tmv_logCapture.h>
#include <gtest/gtest.h>
#include <nivlo/sqmemtrace.h>
#include <sqstdlib/sqstdaux.h>

namespace
{
// Tag under which debug() and the stack dump reach the log. Comparing levels with it tells those
// lines from screenlog's, which arrive as LOGLEVEL_DEBUG, and from logerr's, which arrive as
// LOGLEVEL_ERR.
constexpr int SQRL = tmv_make_tag("SQRL");

// Swallows its text. The stack dump test needs only its address, as a hook it can recognise again
// afterwards.
void quiet_print(HSRAVODIZVM, const char *, ...) {}
} // namespace

// Watches two outputs of one script run at once: runCaptured returns the script's result and hands
// back standard output through out, while log gathers the engine's log lines for linesWith to
// search. The log keeps growing over the runs of a test, so a test that runs its script twice
// clears it in between.
class TamroLogsys : public BindNivloFixture
{
protected:
  // Runs main with standard output captured; the rendered exports.
  std::string runCaptured(const std::string &main, bool consoleOutput, std::string &out)
  {
    testing::internal::CaptureStdout();
    std::string result = runMain(main, consoleOutput);
    // Script output may still sit in the stdio buffer, so it is pushed out before the captured
    // text is read.
    fflush(stdout);
    out = testing::internal::GetCapturedStdout();
    return result;
  }
  std::vector<LogCapture::Line> linesWith(const std::string &part)
  {
    std::vector<LogCapture::Line> found;
    for (const LogCapture::Line &l : log.lines())
      if (l.text.find(part) != std::string::npos)
        found.push_back(l);
    return found;
  }

  LogCapture log;
};

TEST_F(TamroLogsys, ModulesInTheirOrderWithTheirFunctions)
{
  // keys() comes in table order, so each list is sorted before it is compared. Adding or renaming
  // a script function in one of the three modules means updating this text.
  EXPECT_EQ(runMain("let names = @(m) require(m).keys().sort()\n"
                    "return [names(\"tamro.memtrace\"), names(\"tamro.debug\"), names(\"tamro.perf\")]"),
    "[[\"dump_all\", \"dump_cur_vm\", \"get_memory_allocated_kb\", \"get_nivlo_object_size\", "
    "\"get_nivlo_object_size_as_string\", \"is_nivlo_object_larger_than\", \"reset_all\", \"reset_cur_vm\", "
    "\"set_huge_alloc_threshold\"], "
    "[\"clear_logerr_interceptors\", \"console_print\", \"debug\", \"debug_dump_stack\", \"fatal\", "
    "\"get_log_filename\", \"logerr\", \"register_logerr_interceptor\", \"register_logerr_monitor\", "
    "\"screenlog\", \"unregister_logerr_interceptor\"], "
    "[\"get_avg_cpu_only_cycle_time_usec\", \"reset_summed_cpu_only_cycle_time\"]]");
  // A second registration is refused module by module, but the switch is the last call's.
  bindnivlo::sqbind_bind_tamro_logsys(&manager(), true);
  // One assert for each of the three modules, as the fixture has registered them already.
  EXPECT_EQ(takeAsserts().size(), 3u);
  EXPECT_TRUE(bindnivlo::console_output);
  bindnivlo::sqbind_bind_tamro_logsys(&manager(), false);
  // Drains the asserts of this repeated registration, which the test does not count.
  takeAsserts();
}

TEST_F(TamroLogsys, DebugScreenlogAndConsolePrint)
{
  // The percent sign shows that the message is treated as plain text: used as a format string,
  // "hello 50%" would not come out unchanged.
  const char *main = "let d = require(\"tamro.debug\")\n"
                     "d.debug(\"hello 50%\")\nd.screenlog(\"on screen\")\nd.console_print(\"to console\")\n"
                     "return d.get_log_filename() != null";
  std::string out;
  EXPECT_EQ(runCaptured(main, false, out), "true");
  EXPECT_EQ(out, "");
  ASSERT_EQ(linesWith("hello").size(), 1u);
  EXPECT_EQ(linesWith("hello")[0].level, SQRL);
  EXPECT_EQ(linesWith("hello")[0].text, "hello 50%");
  ASSERT_EQ(linesWith("on screen").size(), 1u);
  EXPECT_EQ(linesWith("on screen")[0].level, LOGLEVEL_DEBUG);
  EXPECT_EQ(linesWith("on screen")[0].text, "VISUALLOG: on screen");
  EXPECT_EQ(linesWith("to console").size(), 0u) << "the console hook is asked not to copy to the log";

  // Without this the "hello" line of the first run would be counted again below, giving 2 instead
  // of 1.
  log.clear();
  EXPECT_EQ(runCaptured(main, true, out), "true");
  // The same screenlog text has the prefix SCREENLOG here and VISUALLOG in the log. The
  // console_print text is in neither place, even with console output on.
  EXPECT_EQ(out, "[SQ]: hello 50%\nSCREENLOG: on screen\n");
  EXPECT_EQ(linesWith("hello").size(), 1u);

  EXPECT_NE(runMain("require(\"tamro.debug\").debug(5)").find("Wrong argument type, expected 'string', got 'integer'"),
    std::string::npos);
}

TEST_F(TamroLogsys, LogerrWritesTheMessageWithTheCallStack)
{
  // The logerr call is on the third line of the script, hence "main:3" below. The argument is
  // passed in a parameter named password so that the dump of locals has a value to hide.
  const char *main = "let { logerr } = require(\"tamro.debug\")\n"
                     "function report(password) {\n"
                     "  logerr(\"went wrong\"); return null\n"
                     "}\n"
                     "report(\"hunter2\"); return 1";
  std::string out;
  EXPECT_EQ(runCaptured(main, false, out), "1");
  EXPECT_EQ(out, "");
  const std::vector<LogCapture::Line> lines = linesWith("went wrong");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LOGLEVEL_ERR);
  // rfind with position 0 tests for a prefix, so the rest of the stack text is left open; the two
  // checks below look into it for the hidden local.
  EXPECT_EQ(lines[0].text.rfind("[SQ]: went wrong\n\nCALLSTACK\n*FUNCTION [report()] main:3\n", 0), 0u) << lines[0].text;
  EXPECT_NE(lines[0].text.find("[password] <hidden>"), std::string::npos) << lines[0].text;
  EXPECT_EQ(lines[0].text.find("hunter2"), std::string::npos);

  log.clear();
  EXPECT_EQ(runCaptured(main, true, out), "1");
  // The console gets the message alone, without the call stack that follows it in the log.
  EXPECT_EQ(out, "[SQ] Error: went wrong\n");
}

TEST_F(TamroLogsys, DumpStackLogsTheCallStackAndKeepsThePrintFunctions)
{
  // Installs recognisable hooks for both printing and errors. The dump has to reach the log and
  // the console despite them, and they must be back in place when it returns.
  sq_setprintfunc(v, &quiet_print, &quiet_print);
  std::string out;
  EXPECT_EQ(runCaptured("function inner() { require(\"tamro.debug\").debug_dump_stack() }\ninner()\nreturn 2", true, out),
    "2");
  EXPECT_EQ(sq_getprintfunc(v), &quiet_print);
  EXPECT_EQ(sq_geterrorfunc(v), &quiet_print);
  bool sawFrame = false;
  for (const LogCapture::Line &l : log.lines())
  {
    // Holds for every captured line, not just the frame line, so a dump line logged at another
    // level fails here.
    EXPECT_EQ(l.level, SQRL) << l.text;
    sawFrame = sawFrame || l.text.find("*FUNCTION [inner()] main:1") != std::string::npos;
  }
  EXPECT_TRUE(sawFrame);
  EXPECT_NE(out.find("CALLSTACK"), std::string::npos) << out;
  EXPECT_NE(out.find("*FUNCTION [inner()] main:1\n"), std::string::npos) << out;
}

TEST_F(TamroLogsys, FatalEndsTheProcess)
{
  useMain("require(\"tamro.debug\").fatal(\"cannot go on\")", true);
  // EXPECT_EXIT runs the require in a child process, so ending that process does not end the test
  // run. The pattern is matched against the child's standard error, and its brackets are escaped
  // because it is a regular expression.
  EXPECT_EXIT(require("main"), testing::ExitedWithCode(1), "\\[SQ\\]: Fatal error:\ncannot go on");
}

TEST_F(TamroLogsys, MemtraceAndPerf)
{
  // The setter returns the previous threshold. Starting from a known 8388608, the script's call
  // with 4096 returns 8388608 and its next call returns 4096; the value saved here is put back
  // after the script.
  const int before = sqmemtrace::set_huge_alloc_threshold(8388608);
  EXPECT_EQ(runMain("let m = require(\"tamro.memtrace\")\n"
                    "let p = require(\"tamro.perf\")\n"
                    "let s = m.get_nivlo_object_size(5)\n"
                    "m.reset_cur_vm()\nm.reset_all()\nm.dump_cur_vm(10)\nm.dump_all(\"x\", 3)\n"
                    "return [s.size, s.type_count_histogram, m.get_nivlo_object_size_as_string(5).slice(0, 9),\n"
                    "  m.is_nivlo_object_larger_than(\"abc\", 83), m.is_nivlo_object_larger_than(\"abc\", 84),\n"
                    "  m.set_huge_alloc_threshold(4096), m.set_huge_alloc_threshold(8388608),\n"
                    "  type(m.get_memory_allocated_kb()), p.get_avg_cpu_only_cycle_time_usec(),\n"
                    "  p.reset_summed_cpu_only_cycle_time()]"),
    "[16, {\"integer\": 1}, \"Size = 16\", true, false, 8388608, 4096, \"integer\", 0f, null]");
  sqmemtrace::set_huge_alloc_threshold(before);
  // These are the names in the logged text, which can differ from the script's: reset_cur_vm
  // reports reset_statistics_for_current_vm. Each of the four script calls must leave exactly one
  // error line.
  for (const char *fn : {"reset_statistics_for_current_vm", "reset_all", "dump_statistics_for_current_vm", "dump_all"})
  {
    const std::vector<LogCapture::Line> lines =
      linesWith(std::string("compile exe with SqVarTrace=yes to call sqmemtrace::") + fn);
    ASSERT_EQ(lines.size(), 1u) << fn;
    EXPECT_EQ(lines[0].level, LOGLEVEL_ERR);
  }
  EXPECT_NE(runMain("return require(\"tamro.memtrace\").is_nivlo_object_larger_than(1, -1)")
              .find("size limit must be positive, got -1"),
    std::string::npos);
}
