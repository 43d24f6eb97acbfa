// The script profiler with a counter that steps by 1000 ticks per reading:
// exact rows, names from the root table, slow-call detection, and the module
// "tamro.profiler" as scripts use it.
#include "../sqScriptProfilerImpl.h"
#include <debug/tmv_log.h>
#include <debug/tmv_logCapture.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <modules_fixture.h>
#include <perfMon/tmv_refClock.h>
#include <regex>
#include <sstream>

namespace
{
uint64_t fake_counter = 0;
uint64_t read_fake_counter() { return fake_counter += 1000; }

std::string read_file(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
} // namespace

class ScriptProfiler : public ModulesFixture
{
protected:
  void SetUp() override
  {
    ModulesFixture::SetUp();
    fake_counter = 0;
    measure_cpu_freq(); // its first call measures the counter: not in the middle of a test
    set_profile_ticks_source(&read_fake_counter);
    savedToUs = profiler_ticks_to_us;
    savedFreq = profiler_ticks_frequency;
    profiler_ticks_to_us = 1;
    profiler_ticks_frequency = 1;
    useMemory({});
    scriptprofile::register_profiler_module(v, &manager());
    log = std::make_unique<LogCapture>();
  }
  void TearDown() override
  {
    scriptprofile::g_PerfProfile.slowCallThreshold = 0;
    scriptprofile::shutdown(v);
    log.reset();
    set_profile_ticks_source(nullptr);
    profiler_ticks_to_us = savedToUs;
    profiler_ticks_frequency = savedFreq;
    ModulesFixture::TearDown();
  }
  // Runs source (compiled as "prof.nut") whose functions land in the root table.
  void define(const std::string &source)
  {
    const std::string r = runSource(source + "\nreturn 0", "prof.nut");
    ASSERT_EQ(r, "0");
  }
  // Calls the root table's function name from native code.
  void call(const char *name)
  {
    const SQInteger top = sq_gettop(v);
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue)));
    sq_settop(v, top);
  }
  // The result with the profiled time set to 10 msec, so that the relative columns are exact.
  std::string result()
  {
    scriptprofile::g_PerfProfile.startTimeMs = 0;
    scriptprofile::g_PerfProfile.stopTimeMs = 10;
    std::string out;
    return scriptprofile::getProfileResult(out) ? out : "<none>";
  }
  int logLines(int level, const std::string &part)
  {
    int n = 0;
    for (const LogCapture::Line &l : log->lines())
      n += l.level == level && l.text.find(part) != std::string::npos;
    return n;
  }

  uint32_t savedToUs = 1;
  uint64_t savedFreq = 1;
  std::unique_ptr<LogCapture> log;
};

const char *const HEADER = "type;name;time_all(ms);time_self(ms);time_all(%);time_self(%);call_count;avg_time_all(ms);"
                           "avg_time_self(ms);relative_all(%);relative_self(%);source\n";

TEST_F(ScriptProfiler, ExactRowsOfNestedCalls)
{
  define("::g <- function() {\n}\n::f <- function() {\n  ::g()\n  ::g()\n}");
  scriptprofile::start(v);
  EXPECT_TRUE(scriptprofile::isStarted());
  call("f");
  // f: 1000 .. 6000, two calls of g of 1000 ticks each inside it.
  EXPECT_EQ(result(), std::string(HEADER) +
                        "script;f;   5.000;   3.000;100.00%; 60.00%;    1;   5.000;   3.000;  50.0000%;  30.0000%; "
                        "prof.nut:3\n"
                        "script;g;   2.000;   2.000; 40.00%; 40.00%;    2;   1.000;   1.000;  20.0000%;  20.0000%; "
                        "prof.nut:1\n"
                        "Time profiled: 10 msec");
  scriptprofile::stop(v);
  EXPECT_TRUE(scriptprofile::isStarted()) << "the stop waits for a top-level return";
  call("g");
  EXPECT_FALSE(scriptprofile::isStarted());
  call("g"); // not counted any more
  EXPECT_NE(result().find("script;g;   3.000;   3.000;"), std::string::npos) << result();
}

TEST_F(ScriptProfiler, NamesFromTheRootTable)
{
  define("::lib <- {util = {h = function() {}}}\n::lib.again <- ::lib.util\n"
         "class A { function m() {} }\nclass B(A) { function n() {} }\n::A <- A\n::B <- B\n"
         "::b <- B()\n::make <- function() { let cb = function() {}\n  return cb }\n"
         "::run <- function() { ::lib.util.h(); ::b.m(); ::b.n(); ::make()(); (@() 1)() }");
  scriptprofile::start(v);
  call("run");
  const std::string r = result();
  // Names are right-aligned in their column.
  const auto listed = [&r](const std::string &name) { return std::regex_search(r, std::regex(";\\s*" + name + ";")); };
  for (const char *name : {"run", "A\\.m", "B\\.n", "make", "cb", "\\(prof\\.nut:10\\)"})
    EXPECT_TRUE(listed(name)) << name << "\n" << r;
  EXPECT_FALSE(listed("B\\.m")) << "an inherited method is named under its class only";
  // The table reachable along two paths gets one record, named by one of them.
  EXPECT_NE(listed("lib\\.util\\.h"), listed("lib\\.again\\.h")) << r;
  // The function made after the start is named by its bare name, with its source and first line.
  EXPECT_NE(r.find("cb;   1.000;   1.000;  7.69%;  7.69%;    1;   1.000;   1.000;  10.0000%;  10.0000%; prof.nut:8"),
    std::string::npos) << r;
}

TEST_F(ScriptProfiler, SlowCallsAreLoggedAndCountersCleared)
{
  define("::g <- function() {}\n::f <- function() { ::g() }");
  memoryAccess.files["slow.nut"] = "require(\"tamro.profiler\").detect_slow_calls(1)\nreturn 0";
  EXPECT_EQ(require("slow.nut"), "0");
  EXPECT_EQ(scriptprofile::g_PerfProfile.slowCallThreshold, 1000) << "1000 ticks at a frequency of 1";
  scriptprofile::start(v);
  call("g");
  EXPECT_EQ(logLines(LOGLEVEL_DEBUG, "Script call with duration of"), 0) << "1000 ticks is not over the threshold";
  call("f");
  EXPECT_EQ(logLines(LOGLEVEL_DEBUG, "Script call with duration of 3 msec detected"), 1);
  EXPECT_EQ(logLines(LOGLEVEL_DEBUG, "Sravodiz Profiler Dump:\ntype;name;"), 1);
  EXPECT_EQ(result(), "<none>") << "every top-level return clears the counters";
}

TEST_F(ScriptProfiler, StopFromAnotherVmAndShutdown)
{
  define("::g <- function() {}");
  scriptprofile::start(v);
  HSRAVODIZVM other = sq_open(256);
  scriptprofile::stop(other);
  EXPECT_EQ(logLines(LOGLEVEL_ERR, "Trying to stop sravodiz profiler started from another VM"), 1);
  call("g");
  EXPECT_TRUE(scriptprofile::isStarted());
  scriptprofile::shutdown(other); // not the profiled VM: nothing happens
  EXPECT_TRUE(scriptprofile::isStarted());
  sq_close(other);
  scriptprofile::shutdown(v);
  EXPECT_FALSE(scriptprofile::isStarted());
  EXPECT_EQ(logLines(LOGLEVEL_DEBUG, "Sravodiz Profiler Dump:"), 1);
  EXPECT_EQ(result(), "<none>");
  // A start after the shutdown begins a new profile.
  scriptprofile::start(v);
  call("g");
  EXPECT_NE(result().find("script;g;   1.000;"), std::string::npos) << result();
}

TEST_F(ScriptProfiler, ModuleFromScripts)
{
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("profiler." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  start_classic_debug_system((dir / "debug.txt").c_str(), false, false, 0, false);
  std::ofstream(dir / "prof.csv") << std::string(100000, 'x');
  // A start takes hold for the calls the host makes afterwards (the running call goes on unprofiled).
  const auto runScript = [this](const char *name, const std::string &body) {
    memoryAccess.files[name] = "let p = require(\"tamro.profiler\")\n" + body;
    return require(name);
  };
  EXPECT_EQ(runScript("start.nut", "::work <- function() {}\np.start()\np.start()\nreturn 0"), "0");
  call("work");
  call("work");
  EXPECT_EQ(runScript("check.nut", "let total = p.get_total_time()\np.reset_values()\n"
                                   "let afterReset = p.get_total_time()\np.stop_and_save_to_file(\"prof.csv\")\n"
                                   "p.detect_slow_calls(0)\np.detect_slow_calls(-5)\nreturn [total, afterReset]"),
    "[2000, 0]");
  EXPECT_FALSE(scriptprofile::isStarted()) << "the stop took effect when check.nut returned";
  // Nothing was recorded after the reset: no file was written over the old one.
  EXPECT_EQ(read_file((dir / "prof.csv").string()).size(), 100000u);

  EXPECT_EQ(runScript("again.nut", "p.start()\nreturn 0"), "0");
  call("work");
  EXPECT_EQ(runScript("save.nut", "p.stop_and_save_to_file(\"prof.csv\")\nreturn 0"), "0");
  const std::string saved = read_file((dir / "prof.csv").string());
  EXPECT_EQ(saved.rfind(HEADER, 0), 0u) << saved;
  EXPECT_NE(saved.find("work;   1.000;   1.000;"), std::string::npos) << saved;
  EXPECT_LT(saved.size(), 100000u) << "the older file is replaced";

  EXPECT_EQ(runScript("dump.nut", "p.start()\np.stop()\np.dump()\nreturn 0"), "0");
  EXPECT_TRUE(scriptprofile::isStarted()) << "a dump cancels the pending stop";

  close_debug_files();
  std::filesystem::remove_all(dir);
  call("work");
  EXPECT_EQ(runScript("missing.nut", "p.stop_and_save_to_file(\"prof.csv\")\nreturn 1"), "1")
    << "a log directory that is gone is no error";
  EXPECT_FALSE(std::filesystem::exists(dir / "prof.csv"));
  EXPECT_EQ(scriptprofile::g_PerfProfile.slowCallThreshold, 0) << "0 and negative rates leave detection off";
}
