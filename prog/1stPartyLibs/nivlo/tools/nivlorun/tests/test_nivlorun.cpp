// The script runner as a program: its output, its diagnostics and its exit status on corpus scripts.
#include "../../nivloToolRun.h"
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using RunResult = ToolRunResult;

std::string scratch_dir()
{
  static std::string dir = [] {
    char tmpl[] = "/tmp/nivlorun_test_XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  return dir;
}

RunResult run(const std::vector<std::string> &args) { return run_tool(NIVLORUN_PATH, args, scratch_dir()); }

std::string script(const std::string &name) { return std::string(NIVLO_SCRIPT_DIR) + "/" + name; }

std::string write_script(const std::string &name, const std::string &text)
{
  const std::string path = scratch_dir() + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// The ways of running a script: as the entry module, and directly (one-shot and split compile).
const std::vector<std::vector<std::string>> RUN_MODES = {{}, {"--no-modules"}, {"--no-modules", "--split"}};

std::vector<std::string> with_mode(const std::vector<std::string> &mode, const std::string &path)
{
  std::vector<std::string> args = mode;
  args.push_back(path);
  return args;
}

// Every corpus file with a "// result: X" line prints X (strings without their quotes), in every mode.
TEST(NivloRun, PrintsTheResultOfEveryCorpusScript)
{
  DIR *d = opendir(NIVLO_SCRIPT_DIR);
  ASSERT_NE(d, nullptr);
  int checked = 0;
  while (dirent *e = readdir(d))
  {
    const std::string n = e->d_name;
    if (n.size() < 4 || n.compare(n.size() - 4, 4, ".nut") != 0)
      continue;
    const std::string src = tool_read_all(script(n));
    const std::string first = src.substr(0, src.find('\n'));
    if (first.rfind("// result: ", 0) != 0)
      continue;
    std::string want = first.substr(11);
    if (want.size() >= 2 && want.front() == '"' && want.back() == '"')
      want = want.substr(1, want.size() - 2);
    for (const std::vector<std::string> &mode : RUN_MODES)
    {
      const RunResult r = run(with_mode(mode, script(n)));
      EXPECT_EQ(r.status, 0) << n << "\n" << r.err;
      EXPECT_EQ(r.out, want + "\n") << n;
      checked++;
    }
  }
  closedir(d);
  EXPECT_GT(checked, 20);
}

TEST(NivloRun, CompileErrorShowsTheSourceWindowAndExitsWith1)
{
  for (const std::vector<std::string> &mode : RUN_MODES)
  {
    const RunResult r = run(with_mode(mode, script("break_outside_loop.nut")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("break_outside_loop.nut:4:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("'break' has to be in a loop block"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  break"), std::string::npos) << "the source line is shown:\n" << r.err;
  }
}

TEST(NivloRun, RuntimeErrorShowsTheCallStackAndExitsWith2)
{
  const RunResult r = run({script("throw_uncaught.nut")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("\nAN ERROR HAS OCCURRED [out of range]\n\nCALLSTACK\n*FUNCTION [check()] ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("throw_uncaught.nut:4\n*FUNCTION [__main__()] "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nLOCALS\n[i] 5\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nivlorun: Failed to run script throw_uncaught.nut ("), std::string::npos) << r.err;

  // The direct run keeps its own report.
  const RunResult direct = run({"--no-modules", script("throw_uncaught.nut")});
  EXPECT_EQ(direct.status, 2);
  EXPECT_NE(direct.err.find("error: out of range"), std::string::npos) << direct.err;
  EXPECT_NE(direct.err.find("at check ("), std::string::npos) << direct.err;
  EXPECT_NE(direct.err.find("throw_uncaught.nut:4)"), std::string::npos) << direct.err;
}

// Each frame of the trace is at its own line: the failing instruction's in the innermost frame, the line of the
// call in each caller (for a call written over several lines, the line it starts on), never the line after it.
// Both reports show it: the module manager's call stack and the direct run's trace.
TEST(NivloRun, RuntimeErrorTraceGivesTheLinesOfTheCalls)
{
  struct Frame
  {
    const char *func;
    int line;
  };
  const struct
  {
    const char *name, *source, *error;
    std::vector<Frame> frames;
  } cases[] = {
    {"call.nut", "function check(x) {\n  if (x > 3)\n    throw \"out of range\"\n}\ncheck(5)\nreturn 1\n", "out of range",
      {{"check", 3}, {"__main__", 5}}},
    {"multiline.nut",
      "function fail(x, y) {\n  throw \"bad \" + x\n}\nlocal a = 1\nlocal r = fail(a,\n  a + 1)\n\nreturn r\n", "bad 1",
      {{"fail", 2}, {"__main__", 5}}},
    {"nested.nut",
      "function inner() {\n  return [][1]\n}\nfunction outer() {\n  local v = inner()\n  return v\n}\n"
      "outer()\nreturn 0\n",
      "the index '1' (type='integer') does not exist", {{"inner", 2}, {"outer", 5}, {"__main__", 8}}},
  };
  for (const auto &c : cases)
  {
    const std::string path = write_script(c.name, c.source);
    std::string callstack = "\nCALLSTACK\n", trace = std::string("error: ") + c.error + "\n";
    for (const Frame &f : c.frames)
    {
      const std::string at = path + ":" + std::to_string(f.line);
      callstack += std::string("*FUNCTION [") + f.func + "()] " + at + "\n";
      trace += std::string("  at ") + f.func + " (" + at + ")\n";
    }
    const RunResult r = run({path});
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_NE(r.err.find(std::string("AN ERROR HAS OCCURRED [") + c.error + "]\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(callstack + "\nLOCALS\n"), std::string::npos) << r.err;
    const RunResult direct = run({"--no-modules", path});
    EXPECT_EQ(direct.status, 2) << c.name;
    EXPECT_EQ(direct.err, trace) << c.name;
  }
}

// A recursion past the stack limit that nothing catches: both reports still give the message and the frames,
// the innermost first.
TEST(NivloRun, AStackOverflowIsReportedWithItsFrames)
{
  const std::string path = write_script("dr.nut", "function f(n) { return n == 0 ? 0 : 1 + f(n-1) }\nprintln(f(20000))\n");
  const RunResult r = run({path});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("\nAN ERROR HAS OCCURRED [stack overflow, cannot resize stack]\n\nCALLSTACK\n"
                        "*FUNCTION [f()] " + path + ":1\n*FUNCTION [f()] ", 0), 0u) << r.err.substr(0, 300);
  EXPECT_NE(r.err.find("*FUNCTION [__main__()] " + path + ":2\n\nLOCALS\n[n] "), std::string::npos);
  EXPECT_NE(r.err.find("nivlorun: Failed to run script dr.nut ("), std::string::npos);

  const RunResult direct = run({"--no-modules", path});
  EXPECT_EQ(direct.status, 2);
  EXPECT_EQ(direct.err.rfind("error: stack overflow, cannot resize stack\n  at f (" + path + ":1)\n", 0), 0u)
    << direct.err.substr(0, 300);
  EXPECT_NE(direct.err.find("  at __main__ (" + path + ":2)\n"), std::string::npos);
}

// Calls through threads, their wake-ups and generators all nest on the runner's one C stack: each chain ends
// in the script error, in every mode, and a caught one leaves the VM working.
TEST(NivloRun, ChainsThroughThreadsEndInNativeStackOverflow)
{
  const char *const chains[] = {
    "local f; f = function() { return newthread(f).call() }; f()\n",
    "local ping, pong\n"
    "ping = function() { let t = newthread(function() { suspend(); return pong() }); t.call(); return t.wakeup() }\n"
    "pong = function() { return newthread(ping).call() }\n"
    "ping()\n",
    "local gen\ngen = function() { yield newthread(@() resume gen()).call() }\nresume gen()\n",
    "local f\nclass C { function _cmp(o) { return newthread(f).call() } }\n"
    "f = function() { return [C(), C()].sort().map(@(x) newthread(f).call()) }\nf()\n",
  };
  for (const char *src : chains)
  {
    const std::string path = write_script("chain.nut", src);
    for (const std::vector<std::string> &mode : RUN_MODES)
    {
      const RunResult r = run(with_mode(mode, path));
      EXPECT_EQ(r.status, 2) << src << r.err.substr(0, 300);
      EXPECT_EQ(r.out, "") << src;
      EXPECT_NE(r.err.find("Native stack overflow"), std::string::npos) << src << r.err.substr(0, 300);
    }
  }
  const std::string path = write_script("caught.nut", "local f; f = function() { return newthread(f).call() }\n"
                                                      "try { f() } catch (e) { println(e) }\n"
                                                      "return newthread(@(x) x * 2).call(21)\n");
  for (const std::vector<std::string> &mode : RUN_MODES)
  {
    const RunResult r = run(with_mode(mode, path));
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
    EXPECT_EQ(r.out, "Native stack overflow\n42\n");
  }
}

TEST(NivloRun, AsyncFunctionsRunToTheirEndAfterTheScriptReturns)
{
  // The fault is raised in the third step of the task, long after the script returned: the runner must pump.
  const std::string path = write_script("async.nut",
    "let gate = ::Future()\n"
    "async function worker(n) {\n"
    "  let v = await gate\n"
    "  let w = await (v + n)\n"
    "  throw \"finished \" + w\n"
    "}\n"
    "worker(2)\n"
    "gate.resolve(40)\n"
    "return \"returned\"\n");
  const RunResult r = run({path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "returned\n");
  EXPECT_NE(r.err.find("AN ERROR HAS OCCURRED [finished 42]"), std::string::npos) << r.err;
  EXPECT_NE(run({"--no-modules", path}).err.find("error: finished 42"), std::string::npos);

  // The class is the module "async", a global of the root table and, in the direct run, of the bindings.
  const RunResult module = run({write_script("future.nut",
    "let {Future} = require(\"async\")\nlet f = Future()\nf.resolve(5)\nreturn f.getValue() + (Future == ::Future ? 1 : 0)\n")});
  EXPECT_EQ(module.status, 0) << module.err;
  EXPECT_EQ(module.out, "6\n");
  const RunResult plain =
    run({"--no-modules", write_script("future_plain.nut", "let f = Future()\nf.resolve(5)\nreturn f.getValue()\n")});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "5\n");
}

TEST(NivloRun, ArgumentsArriveInArgvOrVargv)
{
  const std::string path = write_script("argv.nut", "return \";\".join(::__argv.slice(1)) + \" \" + ::__argv.len()");
  const RunResult r = run({path, "one", "two words", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "one;two words;3 4\n");
  EXPECT_EQ(run({path}).out, " 1\n");

  const std::string direct =
    write_script("args.nut", "local s = \"\"\nforeach (i, a in vargv)\n  s += i + \"=\" + a + \";\"\nreturn s");
  EXPECT_EQ(run({"--no-modules", direct, "one", "two words", "3"}).out, "0=one;1=two words;2=3;\n");
  EXPECT_EQ(run({"--no-modules", direct}).out, "\n");
}

// A small tree whose modules import and require each other, resolved from the entry script's folder.
TEST(NivloRun, RunsATreeOfModules)
{
  const std::string dir = scratch_dir() + "/tree";
  mkdir(dir.c_str(), 0700);
  mkdir((dir + "/lib").c_str(), 0700);
  write_script("tree/main.nut", "from \"lib/math.nut\" import twice\n"
                                "import \"lib/text.nut\" as text\n"
                                "let {on_module_unload} = require(\"modules\")\n"
                                "on_module_unload(@(closing) println(closing ? \"closing\" : \"soft\"))\n"
                                "return text.shout(twice(21)) + \" \" + __name__");
  write_script("tree/lib/math.nut", "return {twice = @(x) x * 2}");
  write_script("tree/lib/text.nut", "let helpers = require(\"helpers.nut\")\nreturn {shout = @(x) helpers.wrap(x)}");
  write_script("tree/lib/helpers.nut", "from \"math.nut\" import twice\nreturn {wrap = @(x) $\"<{x}:{twice(1)}>\"}");
  write_script("tree/broken.nut", "import \"lib/nowhere.nut\" as n\nreturn n");
  write_script("tree/late.nut", "return require(\"broken.nut\")");
  RunResult r = run({dir + "/main.nut"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "<42:2> __main__\nclosing\n");

  // From the folder itself, by a relative path.
  r = run_tool(NIVLORUN_PATH, {"main.nut"}, scratch_dir(), dir.c_str());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "<42:2> __main__\nclosing\n");

  // An import that fails keeps the entry from compiling (1); a require that fails is its code failing (2).
  r = run({dir + "/broken.nut"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nivlorun: Failed to compile file broken.nut (" + dir + "/broken.nut): Import error at " + dir +
                       "/broken.nut:1:7: Script file lib/nowhere.nut (lib/nowhere.nut) not found"),
    std::string::npos)
    << r.err;
  r = run({dir + "/late.nut"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("AN ERROR HAS OCCURRED [Failed to compile file broken.nut ("), std::string::npos) << r.err;

  // --dump lists every module as it is compiled, dependencies first.
  r = run({"--dump", dir + "/main.nut"});
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t mathAt = r.out.find("FUNCTION [(math.nut:1)]"), mainAt = r.out.find("FUNCTION [(main.nut:4)]");
  EXPECT_NE(mathAt, std::string::npos) << r.out;
  EXPECT_LT(mathAt, mainAt) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 24), "<42:2> __main__\nclosing\n");
}

// --analyze: every module the run loads is analysed (the required one through the entry's require), then the
// cross-file report; the reports go to stderr in the runner's form and the status stays that of the run.
TEST(NivloRun, AnalyzeChecksEveryLoadedModuleAndTheGlobalNames)
{
  const std::string dir = scratch_dir() + "/analyzed";
  mkdir(dir.c_str(), 0700);
  write_script("analyzed/main.nut", "let lib = require(\"lib.nut\")\n"
                                    "let again = require(\"lib.nut\")\n"
                                    "global const LIMIT = 3\n"
                                    "return lib.twice(LIMIT) + again.twice(1)\n");
  write_script("analyzed/lib.nut", "local unused = 1\nglobal const LIMIT = 4\nreturn {twice = @(x) x * 2}\n");
  RunResult r = run({"--analyze", dir + "/main.nut"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "8\n");
  const std::vector<std::string> wanted = {
    "WARNING: w228 (declared-never-used) variable 'unused' was declared but never used.\n" + dir + "/lib.nut:1:6\n",
    "WARNING: w241 (already-required) Module 'lib.nut' has been required already.\n" + dir + "/main.nut:2:12\n",
    "WARNING: w307 (global-id-redef) Redefinition of existing global name 'LIMIT'.\n" + dir + "/lib.nut:2:0\n",
    "WARNING: w307 (global-id-redef) Redefinition of existing global name 'LIMIT'.\n" + dir + "/main.nut:3:0\n"};
  size_t at = 0;
  for (const std::string &w : wanted)
  {
    const size_t found = r.err.find(w, at);
    EXPECT_NE(found, std::string::npos) << w << "in:\n" << r.err;
    at = found == std::string::npos ? at : found;
  }

  // Without the switch nothing is analysed; a direct run cannot analyse.
  r = run({dir + "/main.nut"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  r = run({"--analyze", "--no-modules", dir + "/main.nut"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--analyze needs the module run"), std::string::npos) << r.err;
}

TEST(NivloRun, DumpPrintsTheListingBeforeTheValue)
{
  const RunResult r = run({"--dump", script("for_loop.nut")});
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t listing = r.out.find("_OP_RETURN");
  ASSERT_NE(listing, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "1060\n");
  EXPECT_EQ(run({"--hoisting", script("for_loop.nut")}).out, "1060\n");
}

TEST(NivloRun, HoistingMovesClosuresAndKeepsResults)
{
  const std::string path =
    write_script("hoist.nut", "function top() { return function() { return 1 } }\nreturn top()()\n");
  const RunResult off = run({"--dump", path}), on = run({"--hoisting", "--dump", path});
  EXPECT_EQ(off.out.find("$ch0"), std::string::npos) << off.out;
  EXPECT_NE(on.out.find("$ch0"), std::string::npos) << on.out;
  EXPECT_EQ(on.out.substr(on.out.rfind('\n', on.out.size() - 2) + 1), "1\n");

  // The innermost closure reads the `a` of its own group, not the root's.
  const std::string group = write_script("hoist_group.nut",
    "local a = 99\n"
    "function outer() {\n"
    "  local a = 1, f = function() { return function() { return a } }\n"
    "  return f()()\n"
    "}\n"
    "return outer()\n");
  for (const std::vector<std::string> &args : {std::vector<std::string>{"--hoisting", group},
         std::vector<std::string>{"--no-modules", "--split", "--hoisting", group}, std::vector<std::string>{group}})
  {
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\n") << args[0];
  }
}

TEST(NivloRun, BaseGlobalsPrintToStdoutAndErrorsToStderr)
{
  for (const std::vector<std::string> &mode : RUN_MODES)
  {
    const std::string path = write_script("hello.nut",
      "println(\"hello\", 1)\nprint(\"no newline\")\nerrorln(\"to stderr\")\nerror(type(print))\nreturn 7");
    const RunResult r = run(with_mode(mode, path));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "hello 1\nno newline7\n");
    EXPECT_EQ(r.err, "to stderr\nfunction");
  }
  const RunResult failed = run({write_script("assert.nut", "assert(1 == 2, \"sums differ\")")});
  EXPECT_EQ(failed.status, 2);
  EXPECT_EQ(failed.out, "");
  EXPECT_NE(failed.err.find("AN ERROR HAS OCCURRED [sums differ]"), std::string::npos) << failed.err;
}

// The engine modules the runner registers; the logging modules print to standard output.
TEST(NivloRun, RegistersTheDebugLoggingAndTimeModules)
{
  const RunResult r = run({write_script("engine.nut",
    "require(\"tamro.debug\").debug(\"said\")\n"
    "let t = require(\"tamro.time\").unixtime_to_utc_timetbl(0)\n"
    "let size = require(\"tamro.memtrace\").get_nivlo_object_size(1).size\n"
    "let names = require(\"modules\").get_native_module_names()\n"
    "let ours = [\"debug\", \"tamro.debug\", \"tamro.memtrace\", \"tamro.perf\", \"tamro.time\"]\n"
    "return \" \".join(ours.filter(@(n) names.indexof(n) != null)) + $\" {t.year} {size} \"\n"
    "  + require(\"debug\").getbuildinfo().version")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[SQ]: said\ndebug tamro.debug tamro.memtrace tamro.perf tamro.time 1970 16 4.37.0\n");
}

TEST(NivloRun, RegistersTheJsonBase64ManifestAndProfilerModules)
{
  const RunResult r = run({write_script("services.nut",
    "let json = require(\"json\")\n"
    "let b64 = require(\"base64\")\n"
    "let z = require(\"zvpfile_parse\")\n"
    "let p = require(\"tamro.profiler\")\n"
    "return json.object_to_json_string(json.parse_json(\"[1, {\\\"a\\\": 2}]\")) + \" \"\n"
    "  + b64.decodeString(b64.encodeString(\"ok\")) + \" \" + z.getStr(\"no_such.zvp\", \"a\") + \" \"\n"
    "  + p.get_total_time()")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[1,{\"a\":2}] ok null 0\n");
}

// The engine's error lines reach standard error; its debug lines (the queue's dump) do not.
TEST(NivloRun, EngineErrorLinesGoToStandardError)
{
  const RunResult r = run({"--frames", "2", write_script("overflow.nut",
    "let { Watched, Computed } = require(\"frp\")\n"
    "let w = Watched(1)\n"
    "let nodes = [w]\n"
    "for (local i = 0; i < 250; i++) {\n"
    "  let prev = nodes.top()\n"
    "  let c = Computed(@() prev.get() + 1)\n"
    "  c.subscribe(@(_) null)\n"
    "  nodes.append(c)\n"
    "}\n"
    "w.set(2)\n"
    "require(\"tamro.workcycle\").setInterval(1, @() nodes)\n" // keeps the chain alive
    "return \"set\"")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "set\n");
  EXPECT_NE(r.err.find("[frp:error] Max subscribers queue length exceeded (current size = 250), see log for details\n"),
    std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("subscribers queue dump"), std::string::npos) << r.err;
}

// The profiler's figures are microseconds: a call that runs for 50 ms of the monotonic clock is about 50,000 of them
// (not the counter's ticks, thousands of times as many). The bounds leave room for a rate measured while the
// machine was busy.
TEST(NivloRun, ProfilerTimesAreMicroseconds)
{
  const RunResult r = run({write_script("profiled.nut",
    "let p = require(\"tamro.profiler\")\n"
    "let { ref_time_ticks } = require(\"tamro.time\")\n"
    "function busy() {\n"
    "  let t0 = ref_time_ticks()\n"
    "  while (ref_time_ticks() - t0 < 50000000) {}\n"
    "}\n"
    "let t0 = ref_time_ticks()\n"
    "p.start()\n"
    "let _ = [0].map(@(_) busy())\n" // through native code, so the VM enters the call with the hook in place
    "p.stop()\n"
    "let wallUs = (ref_time_ticks() - t0) / 1000\n"
    "let us = p.get_total_time()\n"
    "return $\"{us >= 25000} {us <= 2 * wallUs} {us} {wallUs}\"")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 10), "true true ") << r.out;
  EXPECT_EQ(r.err.find("Profiler Dump"), std::string::npos) << r.err;
}

TEST(NivloRun, BadCommandLinesAndMissingFilesExitWith1)
{
  EXPECT_EQ(run({}).status, 1);
  EXPECT_EQ(run({"--nonsense", script("for_loop.nut")}).status, 1);
  const RunResult missing = run({scratch_dir() + "/no_such.nut"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "nivlorun: Script file no_such.nut (no_such.nut) not found\n");
  const RunResult direct = run({"--no-modules", scratch_dir() + "/no_such.nut"});
  EXPECT_EQ(direct.status, 1);
  EXPECT_NE(direct.err.find("cannot read"), std::string::npos) << direct.err;
}

// The engine's modules are there; --frames drives the work cycle after the entry returns, 16 ms of clock a
// frame, so the same timers fire in the same frames on every run.
TEST(NivloRun, FramesDriveTheWorkCycleUnderAFixedClock)
{
  const std::string path = write_script("frames.nut",
    "let { setTimeout, setInterval, defer } = require(\"tamro.workcycle\")\n"
    "let { Point3 } = require(\"tamro.math\")\n"
    "local frame = 0\n"
    "setInterval(0.016, @() frame++, \"frames\")\n"
    "setInterval(0.032, @() print($\"tick {frame}\\n\"))\n"
    "setTimeout(0.05, @() print($\"once {frame} {Point3(1, 2, 3) * 2}\\n\"))\n"
    "setTimeout(0.05, @() assert(false, \"handler failed\"))\n"
    "defer(@() print(\"deferred\\n\"))\n"
    "return \"started\"");
  const RunResult none = run({path});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "started\n");
  // The first update only takes the time; the ticks count from the second.
  const char *const framed = "started\ndeferred\ntick 2\ntick 4\nonce 4 Point3(2, 4, 6)\ntick 6\n";
  for (int pass = 0; pass < 2; pass++)
  {
    const RunResult r = run({"--frames", "7", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, framed);
    EXPECT_NE(r.err.find("Failed to call sravodiz function"), std::string::npos) << r.err;
  }
  for (const char *count : {"", "-1", "x", "2x"})
  {
    const RunResult bad = run({"--frames", count, path});
    EXPECT_EQ(bad.status, 1) << count;
    EXPECT_EQ(bad.err, "nivlorun: --frames needs a count from 0 to 100000000\n") << count;
  }
  EXPECT_EQ(run({"--frames"}).status, 1);
  EXPECT_EQ(run({"--no-modules", "--frames", "2", path}).err, "nivlorun: --frames runs with the module manager only\n");
}

// "frp" is there, and every frame ends with the graph's deferred update.
TEST(NivloRun, FramesEndWithTheDeferredUpdate)
{
  const std::string path = write_script("frp.nut",
    "let { Watched, Computed } = require(\"frp\")\n"
    "let { setTimeout, setInterval } = require(\"tamro.workcycle\")\n"
    "let w = Watched(1)\n"
    "let c = Computed(@() w.get() * 2)\n"
    "c.subscribe(@(v) print($\"c={v}\\n\"))\n"
    "setTimeout(0.02, @() w.set(5))\n"
    "setInterval(1, @() c)\n" // keeps the computed value alive
    "return typeof c");
  const RunResult r = run({"--frames", "6", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ComputedValue\nc=10\n");
}
} // namespace

// The engine modules of the launcher: the command line through "tamro.system", "DataBlock" and "tamro.fs";
// exit(n) ends the run with status n.
TEST(NivloRun, EngineModulesSeeTheCommandLineAndExitEndsTheRun)
{
  const std::string path = write_script(
    "system.nut", "let sys = require(\"tamro.system\")\n"
                  "let DataBlock = require(\"DataBlock\")\n"
                  "let fs = require(\"tamro.fs\")\n"
                  "let b = DataBlock(); b.loadFromText(\"a:i=1\")\n"
                  "println($\"{sys.argv.len()} {sys.argv[0].indexof(\"nivlorun\") != null} {sys.argv[1]}\")\n"
                  "println(\",\".join(sys.get_all_arg_values_by_name(\"opt\")) + \";\" + sys.get_arg_value_by_name(\"opt\"))\n"
                  "println($\"[{sys.get_arg_value_by_name(\"flag\")}] {sys.get_arg_value_by_name(\"absent\") == null} \""
                  " + sys.get_all_arg_values_by_name(\"absent\").len())\n"
                  "println($\"{b.a} {fs.file_exists(\"system.nut\")}\")\n"
                  "sys.exit(7)\n"
                  "println(\"not reached\")");
  RunResult r = run({path, "-opt:one", "--opt", "two", "/opt=three", "-flag", "-other"});
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_EQ(r.out, "8 true " + path + "\none,two,three;one\n[] true 0\n1 true\n");
  r = run({write_script("exit0.nut", "require(\"tamro.system\").exit(0)\nreturn 5")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

// The text, hash, time, platform, random, shell and clipboard modules are there too.
TEST(NivloRun, ScriptModulesOfTheLauncherAreRegistered)
{
  const std::string path = write_script(
    "mods.nut", "let hash = require(\"hash\")\n"
                "let iso = require(\"tamro.iso8601\")\n"
                "let platform = require(\"platform\")\n"
                "let regexp2 = require(\"regexp2\")\n"
                "let utf8 = require(\"utf8\")\n"
                "let rnd = require(\"tamro.random\")\n"
                "let shell = require(\"tamro.shell\")\n"
                "let clip = require(\"tamro.clipboard\")\n"
                "println(hash.crc32(\"abc\") + \" \" + iso.format_msec(1500) + \" \" + platform.get_host_arch())\n"
                "println(regexp2(\"o\").replace(\"0\", \"foo\") + \" \" + utf8(\"\\xCE\\xA3\").toLower().len())\n"
                "rnd.set_rnd_seed(1233453241)\n"
                "println($\"{rnd.rnd()} {type(shell.shell_execute)} {clip.get_clipboard_text()}.\")");
  const RunResult r = run({path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "352441c2 1970-01-01T00:00:01.500Z x86_64\nf00 2\n577514958 function .\nnull\n");
}

// "tamro.http" is among the runner's modules; a request refused by its admission raises in the script.
TEST(NivloRun, HttpModuleIsRegistered)
{
  RunResult r = run({write_script("http.nut", "let http = require(\"tamro.http\")\n"
                                              "println($\"{http.HTTP_SUCCESS} {http.HTTP_SHUTDOWN} {type(http.httpRequest)}\")\n"
                                              "try { http.httpRequest({url = \"file:///etc/passwd\"}) } catch (e) { println(e) }\n"
                                              "http.poll()")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0 3 function\nUnknown scheme (only http and https are supported)\nnull\n");
}
