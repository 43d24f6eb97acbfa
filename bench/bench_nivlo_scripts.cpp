// Whole scripts against Lua 5.4 in the same run. Programs written in both languages (bench/scripts/NAME.nut
// and NAME.lua: recursive fib, integer and float loops, string-keyed table get and set, array get and set by
// index, string concatenation and joining, method calls on class instances, closures made and called in a
// loop) are compiled before timing, their checksums compared, and then each run is timed (each side of the
// concatenation program in a child process of its own, on a fresh heap); the ratio printed per program is
// Lua time / script time, and at the end their geometric mean. Then the whole compile, text
// to runnable function: sq_compile (one-shot and split) against luaL_loadbuffer on equivalent generated
// sources of 1 MB and 10 MB, in MB/s, with `luac5.4 -p` on the same Lua file timed once as a cross-check.
// Closure hoisting against itself switched off in the same run: a closure-heavy program (closures made in
// loops inside functions) run with the pass off and on, and the 1 MB and 10 MB compiles with the pass on
// against the same compiles without it. Last, the peak resident memory of each program run once, the script
// and the Lua version each in a child process of its own (this program run again with --peak-rss-child).
#include "bench_peak.h"
#include "bench_process.h"
#include "bench_ratio.h"
#include "bench_untimed_first.h"
#include "nivlo_generated_sources.h"
#include <benchmark/benchmark.h>
#include <compiler/optimizations/closureHoisting.h>
#include <compiler/parseapi.h>
#include <compiler/sqcompile.h>
#include <sqarray.h>
#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqstring.h>
#include <sqvm.h>
#include <sravodiz.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace
{
const char *const PROGRAMS[] = {"fib", "int_loop", "float_loop", "table_strings", "array_index", "string_concat",
  "string_join", "method_calls", "closures"};

std::string read_script(const std::string &name)
{
  std::ifstream in(std::string(NIVLO_BENCH_SCRIPT_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A result reduced to one integer: numbers as they are (floats truncated), strings by their length.
long long checksum_of(const SQObjectPtr &o)
{
  switch (sq_type(o))
  {
    case OT_INTEGER: return _integer(o);
    case OT_FLOAT: return (long long)_float(o);
    case OT_STRING: return _string(o)->_len;
    default: return -1;
  }
}

long long lua_checksum(lua_State *L)
{
  if (lua_type(L, -1) == LUA_TSTRING)
    return (long long)lua_rawlen(L, -1);
  if (lua_isinteger(L, -1))
    return (long long)lua_tointeger(L, -1);
  if (lua_type(L, -1) == LUA_TNUMBER)
    return (long long)lua_tonumber(L, -1);
  return -1;
}

// What the host hands a script in vargv (the language's base library, with array makers, is not loaded).
SQObjectPtr host_argument(SQSharedState *ss, const std::string &name)
{
  if (name == "array_index")
  {
    SQArray *a = SQArray::Create(ss, 1000);
    for (SQUnsignedInteger32 i = 0; i < 1000; i++)
      a->_values[i] = SQObjectPtr(SQInteger(0));
    return SQObjectPtr(a);
  }
  if (name == "table_strings" || name == "string_join")
  {
    const bool keys = name == "table_strings";
    const SQUnsignedInteger32 n = keys ? 100 : 1000;
    SQArray *a = SQArray::Create(ss, n);
    char buf[32];
    for (SQUnsignedInteger32 i = 0; i < n; i++)
    {
      snprintf(buf, sizeof buf, keys ? "key%u" : "word%u", i);
      a->_values[i] = SQObjectPtr(ss, buf, SQInteger(strlen(buf)));
    }
    return SQObjectPtr(a);
  }
  return SQObjectPtr();
}

struct NivloProgram
{
  HSRAVODIZVM v = sq_open(1024);
  SQObjectPtr fn;
  std::string name;

  explicit NivloProgram(const std::string &n, bool hoisting = false) : name(n)
  {
    sq_setcompilationoption(v, SQCompilation::CO_CLOSURE_HOISTING, hoisting ? SQTrue : SQFalse);
    const std::string src = read_script(n + ".nut");
    if (SQ_FAILED(sq_compile(v, src.data(), SQInteger(src.size()), (n + ".nut").c_str(), SQTrue, nullptr)))
      return;
    fn = v->GetUp(-1);
    v->Pop();
  }
  ~NivloProgram()
  {
    fn.Null();
    sq_close(v);
  }
  SQObjectPtr run()
  {
    const SQInteger top = v->_top;
    v->PushNull();
    SQObjectPtr arg = host_argument(v->_sharedstate, name);
    SQInteger nargs = 1;
    if (sq_type(arg) != OT_NULL)
    {
      v->Push(arg);
      nargs++;
    }
    SQObjectPtr res;
    if (!v->Call(fn, nargs, v->_top - nargs, res, true))
      res.Null();
    v->Pop(v->_top - top);
    return res;
  }
};

struct LuaProgram
{
  lua_State *L = luaL_newstate();
  int ref = LUA_NOREF;

  explicit LuaProgram(const std::string &n)
  {
    luaL_openlibs(L);
    const std::string src = read_script(n + ".lua");
    if (luaL_loadbuffer(L, src.data(), src.size(), n.c_str()) != LUA_OK)
    {
      fprintf(stderr, "lua: %s\n", lua_tostring(L, -1));
      return;
    }
    ref = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  ~LuaProgram() { lua_close(L); }
  // Leaves the result on the stack.
  bool run()
  {
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    return lua_pcall(L, 0, 1, 0) == LUA_OK;
  }
};

void BM_NivloProgram(benchmark::State &state, std::string name, bool hoisting)
{
  NivloProgram p(name, hoisting);
  if (sq_type(p.fn) != OT_CLOSURE)
  {
    state.SkipWithError("the script does not compile");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(checksum_of(p.run()));
}

void BM_LuaProgram(benchmark::State &state, std::string name)
{
  LuaProgram p(name);
  if (p.ref == LUA_NOREF)
  {
    state.SkipWithError("the script does not load");
    return;
  }
  for (auto _ : state)
  {
    p.run();
    benchmark::DoNotOptimize(lua_checksum(p.L));
    lua_pop(p.L, 1);
  }
}

const char *const HOISTING_PROGRAM = "closures_in_functions";

// Both versions of every program compute the same checksum, or the program is not timed; so do the runs of
// the closure-heavy program with hoisting off and on.
bool checksums_agree()
{
  bool all = true;
  {
    NivloProgram off(HOISTING_PROGRAM, false), on(HOISTING_PROGRAM, true);
    const long long a = sq_type(off.fn) == OT_CLOSURE ? checksum_of(off.run()) : -2;
    const long long b = sq_type(on.fn) == OT_CLOSURE ? checksum_of(on.run()) : -3;
    printf("checksum %-14s hoisting off %lld on %lld%s\n", HOISTING_PROGRAM, a, b, a == b ? "" : "  MISMATCH");
    all = a == b && a >= 0;
  }
  for (const char *name : PROGRAMS)
  {
    NivloProgram n(name);
    LuaProgram l(name);
    const long long a = sq_type(n.fn) == OT_CLOSURE ? checksum_of(n.run()) : -2;
    long long b = -3;
    if (l.ref != LUA_NOREF && l.run())
      b = lua_checksum(l.L);
    printf("checksum %-14s script %lld lua %lld%s\n", name, a, b, a == b ? "" : "  MISMATCH");
    all = all && a == b && a >= 0;
  }
  return all;
}

// ---- whole compile on generated sources

// Each side compiles its text once untimed before the timed loop (bench_untimed_first.h).
using Sources = NivloLuaSources;

const Sources &sources(size_t megabytes)
{
  static const Sources one = generate_nivlo_lua_sources(1u << 20), ten = generate_nivlo_lua_sources(10u << 20);
  return megabytes == 1 ? one : ten;
}

void nivlo_compile(benchmark::State &state, bool hoisting)
{
  const std::string &text = sources(size_t(state.range(0))).nivlo;
  HSRAVODIZVM v = sq_open(1024);
  sq_setcompilationoption(v, SQCompilation::CO_CLOSURE_HOISTING, hoisting ? SQTrue : SQFalse);
  const auto compile_once = [&] {
    if (SQ_FAILED(sq_compile(v, text.data(), SQInteger(text.size()), "bench.nut", SQTrue, nullptr)))
      return false;
    sq_pop(v, 1);
    return true;
  };
  time_after_one_untimed_run(state, compile_once, "the generated script does not compile");
  sq_close(v);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
void BM_NivloCompile(benchmark::State &state) { nivlo_compile(state, false); }
BENCHMARK(BM_NivloCompile)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// The same compiles with closure hoisting on; the plain ones above are the peer.
void BM_NivloCompileHoisting(benchmark::State &state) { nivlo_compile(state, true); }
BENCHMARK(BM_NivloCompileHoisting)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_NivloCompileSplit(benchmark::State &state)
{
  const std::string &text = sources(size_t(state.range(0))).nivlo;
  HSRAVODIZVM v = sq_open(1024);
  const auto compile_once = [&] {
    SQCompilation::SqASTData *ast = sq_parsetoast(v, text.data(), SQInteger(text.size()), "bench.nut", SQFalse, SQTrue);
    SQObjectPtr proto;
    const bool ok =
      ast && SQCompilation::TranslateASTToBytecode(v, ast, nullptr, text.data(), SQInteger(text.size()), proto, true);
    sq_releaseASTData(v, ast);
    if (!ok)
      return false;
    SQObjectPtr closure(SQClosure::Create(v->_sharedstate, _funcproto(proto)));
    benchmark::DoNotOptimize(closure);
    return true;
  };
  time_after_one_untimed_run(state, compile_once, "the generated script does not compile");
  sq_close(v);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_NivloCompileSplit)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_LuaLoad(benchmark::State &state)
{
  const std::string &text = sources(size_t(state.range(0))).lua;
  lua_State *L = luaL_newstate();
  const auto load_once = [&] {
    const bool ok = luaL_loadbuffer(L, text.data(), text.size(), "bench.lua") == LUA_OK;
    if (!ok)
      state.SkipWithError(lua_tostring(L, -1));
    lua_pop(L, 1);
    return ok;
  };
  time_after_one_untimed_run(state, load_once, nullptr);
  lua_close(L);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_LuaLoad)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// `luac5.4 -p` on the 10 MB Lua text written to a file, timed once: the load benchmark's work plus the file.
void time_luac_once()
{
  const std::string &text = sources(10).lua;
  char path[] = "/tmp/bench_nivlo_scripts_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0)
    return;
  const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  const double seconds = written ? bench_time_program({"luac5.4", "-p", path}) : -1;
  unlink(path);
  if (seconds > 0)
    printf("luac5.4 -p on %zu bytes: %.3f s, %.1f MB/s\n", text.size(), seconds, double(text.size()) / seconds / 1e6);
  else
    printf("luac5.4 -p could not run (is the lua5.4 package installed?)\n");
}
// ---- programs timed in a process of their own

// Lua's concatenation program pays the C library for every block of up to 60 KB, and how much depends on the
// trim and mmap thresholds the heap was left with by whatever ran before in the same process: so each side
// of this program runs in a child process of its own, on the heap a new process starts with.
const char *const OWN_PROCESS_PROGRAMS[] = {"string_concat"};
const char *const TIME_CHILD = "--time-child";
constexpr double CHILD_MIN_SECONDS = 0.5;
constexpr int CHILD_MIN_RUNS = 3;

bool runs_in_own_process(const char *name)
{
  for (const char *p : OWN_PROCESS_PROGRAMS)
    if (strcmp(p, name) == 0)
      return true;
  return false;
}

// The name the reporter knows a benchmark by: a program timed in a child reports one manual-time iteration.
std::string program_run_name(const char *side, const char *name)
{
  std::string n = std::string(side) + name;
  return runs_in_own_process(name) ? n + "/iterations:1/manual_time" : n;
}

// Mean wall time of one call of `run` in nanoseconds: one untimed call first, then calls until
// CHILD_MIN_SECONDS have passed and at least CHILD_MIN_RUNS were made; negative when a call fails.
template <typename F>
long long mean_run_nanoseconds(F &&run)
{
  if (!run())
    return -1;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  int runs = 0;
  double seconds = 0;
  while (runs < CHILD_MIN_RUNS || seconds < CHILD_MIN_SECONDS)
  {
    if (!run())
      return -1;
    runs++;
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  return (long long)(seconds / runs * 1e9);
}

// The child's part: compiles one program in the language named by side and prints its mean run time.
int run_time_child(const std::string &side, const std::string &name)
{
  long long ns = -1;
  if (side == "lua")
  {
    LuaProgram l(name);
    if (l.ref != LUA_NOREF)
      ns = mean_run_nanoseconds([&] {
        const bool ok = l.run() && lua_checksum(l.L) >= 0;
        lua_settop(l.L, 0);
        return ok;
      });
  }
  else
  {
    NivloProgram n(name);
    if (sq_type(n.fn) == OT_CLOSURE)
      ns = mean_run_nanoseconds([&] { return checksum_of(n.run()) >= 0; });
  }
  if (ns <= 0)
    return 1;
  printf("%lld\n", ns);
  return 0;
}

// One iteration: a child process runs the program and reports the mean time of its runs.
void BM_ProgramInChild(benchmark::State &state, std::string side, std::string name)
{
  for (auto _ : state)
  {
    const long ns = bench_program_number({"/proc/self/exe", TIME_CHILD, side, name});
    if (ns <= 0)
    {
      state.SkipWithError("the child process did not time the program");
      break;
    }
    state.SetIterationTime(double(ns) * 1e-9);
  }
}

// ---- peak resident memory, one child process per side

const char *const PEAK_RSS_CHILD = "--peak-rss-child";

// The child's part: compiles and runs one program once in the language named by side, then prints its own
// peak resident set (VmHWM, which starts afresh at exec, unlike the rusage figure a child inherits).
int run_peak_rss_child(const std::string &side, const std::string &name)
{
  bool ok;
  if (side == "lua")
  {
    LuaProgram l(name);
    ok = l.ref != LUA_NOREF && l.run();
  }
  else
  {
    NivloProgram n(name);
    ok = sq_type(n.fn) == OT_CLOSURE && checksum_of(n.run()) >= 0;
  }
  const long peak = ok ? status_kb("VmHWM:") : -1;
  if (peak < 0)
    return 1;
  printf("%ld\n", peak);
  return 0;
}

// Peak resident set of a child running one side of a program, in KiB; negative when it failed.
long peak_rss_kib(const std::string &side, const std::string &name)
{
  return bench_program_number({"/proc/self/exe", PEAK_RSS_CHILD, side, name});
}

void print_peak_rss()
{
  for (const char *name : PROGRAMS)
  {
    const long ours = peak_rss_kib("nivlo", name), lua = peak_rss_kib("lua", name);
    if (ours > 0 && lua > 0)
      printf("peak_rss %-14s script %ld KiB lua %ld KiB, script over lua %.2f (goal <= 1.5)\n", name, ours, lua,
        double(ours) / double(lua));
    else
      printf("peak_rss %-14s could not be measured\n", name);
  }
}
} // namespace

int main(int argc, char **argv)
{
  if (argc == 4 && strcmp(argv[1], PEAK_RSS_CHILD) == 0)
    return run_peak_rss_child(argv[2], argv[3]);
  if (argc == 4 && strcmp(argv[1], TIME_CHILD) == 0)
    return run_time_child(argv[2], argv[3]);
  if (!checksums_agree())
  {
    fprintf(stderr, "the two versions of a program disagree: nothing timed\n");
    return 1;
  }
  for (const char *name : PROGRAMS)
  {
    const std::string nivloRow = std::string("BM_Nivlo/") + name, luaRow = std::string("BM_Lua/") + name;
    if (runs_in_own_process(name))
    {
      for (const auto &[row, side] : {std::pair{&nivloRow, "nivlo"}, std::pair{&luaRow, "lua"}})
        benchmark::RegisterBenchmark(row->c_str(), BM_ProgramInChild, std::string(side), std::string(name))
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->UseManualTime();
      continue;
    }
    benchmark::RegisterBenchmark(nivloRow.c_str(), BM_NivloProgram, std::string(name), false)
      ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(luaRow.c_str(), BM_LuaProgram, std::string(name))->Unit(benchmark::kMillisecond);
  }
  for (bool hoisting : {false, true})
    benchmark::RegisterBenchmark(
      (std::string("BM_NivloHoisting/") + HOISTING_PROGRAM + (hoisting ? "/on" : "/off")).c_str(), BM_NivloProgram,
      std::string(HOISTING_PROGRAM), hoisting)
      ->Unit(benchmark::kMillisecond);
  sources(1);
  BenchRatioReporter reporter;
  if (!bench_run_all(argc, argv, reporter))
    return 1;

  double logSum = 0;
  int count = 0;
  for (const char *name : PROGRAMS)
  {
    const double r =
      reporter.ratio(program_run_name("BM_Nivlo/", name).c_str(), program_run_name("BM_Lua/", name).c_str());
    if (r > 0)
    {
      printf("ratio %s_lua_time_over_nivlo_time %.2f\n", name, r);
      logSum += log(r);
      count++;
    }
  }
  if (count)
    printf("ratio programs_geometric_mean %.2f (%d programs; goal >= 1.0)\n", exp(logSum / count), count);
  const std::pair<const char *, const char *> compiles[] = {{"BM_NivloCompile/1", "BM_LuaLoad/1"},
    {"BM_NivloCompile/10", "BM_LuaLoad/10"}, {"BM_NivloCompileSplit/1", "BM_LuaLoad/1"},
    {"BM_NivloCompileSplit/10", "BM_LuaLoad/10"}};
  for (const auto &[ours, peer] : compiles)
    if (const double r = reporter.ratio(ours, peer))
      printf("ratio %s_vs_%s %.2f (MB/s over MB/s; goal >= 1.0)\n", ours + 3, peer + 3, r);
  const std::string hoistingRun = std::string("BM_NivloHoisting/") + HOISTING_PROGRAM;
  if (const double r = reporter.ratio((hoistingRun + "/on").c_str(), (hoistingRun + "/off").c_str()))
    printf("ratio hoisting_run_on_vs_off %.2f (run time off over on; goal >= 1.0)\n", r);
  for (const char *size : {"1", "10"})
    if (const double r = reporter.ratio((std::string("BM_NivloCompileHoisting/") + size).c_str(),
          (std::string("BM_NivloCompile/") + size).c_str()))
      printf("ratio hoisting_compile_%smb_on_vs_off %.2f (MB/s over MB/s; the pass may cost some)\n", size, r);
  time_luac_once();
  print_peak_rss();
  fflush(stdout);
  return 0;
}
