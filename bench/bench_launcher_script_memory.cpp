// What the launcher's script VM holds after scripts have made and dropped ten thousand cycles, one a pass of
// the main loop (a script call, then act_script), through the real script host: a table that holds itself, a
// closure that holds its owner and a child that points back at its parent. The host's paced collector against
// the same passes with reference counting alone (the pace set out of reach), and for reference Lua 5.4 running
// the same loop under its incremental collector. The figure is the memory the VM holds beyond what it held
// after its start (the process-wide VM counter: the host runs the one VM here), and the time of a pass.
#include "bench_ratio.h"
#include "bench_script_host.h"
#include <fileManager.h>
#include <nivlo/sqmemtrace.h>
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#include <osApiWrappers/tmv_threads.h>
#include <errno.h>
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
constexpr int REPETITIONS = 10000;

struct Cycle
{
  const char *name;
  const char *nut; // the body of a script function making one cycle
  const char *lua; // the same in Lua
};
const Cycle CYCLES[] = {
  {"self", "let a = {}; a.self <- a", "local a = {}; a.self = a"},
  {"closure", "let o = {}; o.f <- @() o", "local o = {}; o.f = function() return o end"},
  {"parent", "let p = {kids = []}; p.kids.append({parent = p})", "local p = {kids = {}}; p.kids[1] = {parent = p}"},
};

// The entry script: a root function per cycle, named make_<cycle>.
struct ScriptFolder
{
  ScriptFolder()
  {
    char tmpl[] = "/tmp/bench_launcher_script_memory_XXXXXX";
    if (!mkdtemp(tmpl))
    {
      fprintf(stderr, "Could not make the script folder in /tmp: %s\n", strerror(errno));
      return;
    }
    dir = tmpl;
    std::string nut;
    for (const Cycle &c : CYCLES)
      nut += std::string("getroottable().make_") + c.name + " <- function() { " + c.nut + " }\n";
    std::ofstream(dir + "/script.nut") << nut;
    fm.addFolder("", ZvPath(dir.c_str()));
  }
  ~ScriptFolder()
  {
    if (!dir.empty())
      std::filesystem::remove_all(dir);
  }
  std::string dir;
  FileManager fm{false, true};
};

ScriptFolder &folder()
{
  static ScriptFolder f;
  return f;
}

// Arguments: the cycle, and whether the collector keeps its pace (1) or never reaches it (0).
void BM_ScriptHostCycles(benchmark::State &state)
{
  const Cycle &c = CYCLES[state.range(0)];
  const std::string fn = std::string("make_") + c.name;
  if (folder().dir.empty())
  {
    state.SkipWithError("no script folder");
    return;
  }
  init_main_thread_id();
  file_manager = &folder().fm;
  script_gc_min_growth = state.range(1) ? SCRIPT_GC_MIN_GROWTH : SIZE_MAX / 4;
  double held = 0;
  for (auto _ : state)
  {
    if (!launcher_script::init_script())
    {
      state.SkipWithError("init_script failed");
      break;
    }
    const uint32_t start = sqmemtrace::mem_used.load();
    for (int i = 0; i < REPETITIONS; i++)
    {
      launcher_script::run_script_func(fn.c_str(), nullptr, true);
      launcher_script::act_script();
    }
    held = double(int64_t(sqmemtrace::mem_used.load()) - int64_t(start));
    bench_stop_script_host_untimed(state);
  }
  file_manager = nullptr;
  script_gc_min_growth = SCRIPT_GC_MIN_GROWTH;
  state.counters["held_bytes"] = held;
  state.SetItemsProcessed(int64_t(state.iterations()) * REPETITIONS);
}

void BM_Lua54Cycles(benchmark::State &state)
{
  const Cycle &c = CYCLES[state.range(0)];
  const std::string src = std::string("function make() ") + c.lua + " end";
  double held = 0;
  for (auto _ : state)
  {
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_dostring(L, src.c_str()) != LUA_OK)
    {
      state.SkipWithError("lua failed");
      lua_close(L);
      break;
    }
    const auto bytes = [L] { return double(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0); };
    const double start = bytes();
    for (int i = 0; i < REPETITIONS; i++)
    {
      lua_getglobal(L, "make");
      lua_call(L, 0, 0);
    }
    held = bytes() - start;
    state.PauseTiming();
    lua_close(L);
    state.ResumeTiming();
  }
  state.counters["held_bytes"] = held;
  state.SetItemsProcessed(int64_t(state.iterations()) * REPETITIONS);
}
} // namespace

BENCHMARK(BM_ScriptHostCycles)->ArgsProduct({{0, 1, 2}, {1, 0}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua54Cycles)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
  BenchRatioReporter reporter;
  if (!bench_run_all(argc, argv, reporter))
    return 1;
  for (int i = 0; i < 3; i++)
  {
    const std::string ours = "BM_ScriptHostCycles/" + std::to_string(i) + "/1";
    const std::string peer = "BM_ScriptHostCycles/" + std::to_string(i) + "/0";
    const std::string lua = "BM_Lua54Cycles/" + std::to_string(i);
    const double a = reporter.counterOf(ours.c_str(), "held_bytes"), b = reporter.counterOf(peer.c_str(), "held_bytes");
    if (a > 0 && b > 0)
      printf("ratio launcher_script_cycles_%s_held_vs_refcount_only %.2f (%.0f KB against %.0f KB after %d passes, "
             "Lua 5.4 %.0f KB; lower is better)\n",
        CYCLES[i].name, a / b, a / 1024, b / 1024, REPETITIONS,
        std::max(0.0, reporter.counterOf(lua.c_str(), "held_bytes")) / 1024);
    if (const double r = reporter.ratio(ours.c_str(), peer.c_str()))
      printf("ratio launcher_script_cycles_%s_pass_vs_refcount_only %.2f\n", CYCLES[i].name, r);
  }
  fflush(stdout);
  return 0;
}
