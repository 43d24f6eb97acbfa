// The script math and work-cycle modules. From script, 10^5 each of `Point3 + Point3`, `Point3 * float`,
// `TMatrix * Point3` and the native-field read `p.x`, per operation, against Lua 5.4 doing the same with
// table vectors and metatables (a matrix is a table of its four columns). Then one frame update of
// "tamro.workcycle" with 0, 8 and 10^4 timers that all fall due, against the floor: a native loop calling the
// same closures with sq_call. Each timed script loop reports how many VM blocks it left allocated
// (vm_blocks_moved, which must stay 0). The update with no timers has no floor to compare with: its time
// per update is the figure.
#include "bench_ratio.h"
#include <benchmark/benchmark.h>
#include <bindNivloEx/sqbindTamroMath.h>
#include <bindNivloEx/tamroWorkCycle.h>
#include <nivlo/sqmemtrace.h>
#include <osApiWrappers/tmv_threads.h>
#include <sqmodules/sqModulesFileAccess.h>
#include <sqmodules/sqmodules.h>
#include <stdint.h>
#include <stdio.h>
#include <memory>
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
constexpr SQInteger OPS = 100000;

// A VM with both modules registered; the math classes and the work cycle's functions are the names `m` and
// `wc` of the bench's script functions.
struct MathVm
{
  HSRAVODIZVM v = sq_open(1024);
  SqModulesTamroFileAccess files;
  std::unique_ptr<SqModules> modules = std::make_unique<SqModules>(v, &files);
  Sqbind::Object math, workcycle;

  MathVm()
  {
    bindnivlo::sqbind_bind_tamro_math(modules.get());
    bindnivlo::bind_tamro_workcycle(modules.get(), false, "bench");
    math = *modules->findNativeModule("tamro.math");
    workcycle = *modules->findNativeModule("tamro.workcycle");
  }
  ~MathVm()
  {
    bindnivlo::cleanup_tamro_workcycle_module(v);
    math.Release();
    workcycle.Release();
    modules.reset();
    sq_close(v);
  }

  // function(m, wc, n) { body }, made; null when it does not compile.
  Sqbind::Object compile(const char *body)
  {
    const std::string src = std::string("return function(m, wc, n) {\n") + body + "\n}";
    if (SQ_FAILED(sq_compile(v, src.data(), SQInteger(src.size()), "bench.nut", SQTrue, nullptr)))
    {
      fprintf(stderr, "does not compile: %s\n", src.c_str());
      return Sqbind::Object(v);
    }
    Sqbind::Object main(Sqbind::detail::stack_object(v, -1), v);
    sq_poptop(v);
    const SQInteger top = sq_gettop(v);
    sq_pushobj(v, main.GetObject());
    sq_pushroottable(v);
    Sqbind::Object fn(v);
    if (SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue)))
      fn = Sqbind::Object(Sqbind::detail::stack_object(v, -1), v);
    sq_settop(v, top);
    return fn;
  }

  // The function's result as a float (-1 when the call fails).
  SQFloat run(const Sqbind::Object &fn, SQInteger n)
  {
    const SQInteger top = sq_gettop(v);
    sq_pushobj(v, fn.GetObject());
    sq_pushroottable(v);
    sq_pushobj(v, math.GetObject());
    sq_pushobj(v, workcycle.GetObject());
    sq_pushinteger(v, n);
    SQFloat r = -1;
    if (SQ_SUCCEEDED(sq_call(v, 4, SQTrue, SQTrue)))
      sq_getfloat(v, -1, &r);
    sq_settop(v, top);
    return r;
  }
};

// The script loops; each gives a sum the benchmark checks once before timing.
const char *const NIVLO_ADD = "let a = m.Point3(1, 2, 3), b = m.Point3(0.5, 0, 0)\nlocal s = a\n"
                              "for (local i = 0; i < n; i++) s = a + b\nreturn s.x";
const char *const NIVLO_SCALE = "let a = m.Point3(1, 2, 3)\nlocal s = a\n"
                                "for (local i = 0; i < n; i++) s = a * 2.0\nreturn s.z";
const char *const NIVLO_TRANSFORM = "let t = m.TMatrix()\nt[3] = m.Point3(1, 0, 0)\nlet p = m.Point3(1, 2, 3)\n"
                                    "local s = p\nfor (local i = 0; i < n; i++) s = t * p\nreturn s.x";
const char *const NIVLO_FIELD = "let p = m.Point3(1, 2, 3)\nlocal s = 0.0\n"
                                "for (local i = 0; i < n; i++) s += p.x\nreturn s";

void run_nivlo(benchmark::State &state, const char *body, double expect)
{
  MathVm vm;
  const Sqbind::Object fn = vm.compile(body);
  if (vm.run(fn, OPS) != SQFloat(expect))
  {
    state.SkipWithError("the script loop gives a wrong result");
    return;
  }
  const uint32_t blocks = sqmemtrace::mem_cur_ptrs.load(std::memory_order_relaxed);
  for (auto _ : state)
    benchmark::DoNotOptimize(vm.run(fn, OPS));
  state.counters["vm_blocks_moved"] = double(sqmemtrace::mem_cur_ptrs.load(std::memory_order_relaxed)) - blocks;
  state.SetItemsProcessed(int64_t(state.iterations()) * OPS);
}

void BM_NivloPoint3Add(benchmark::State &state) { run_nivlo(state, NIVLO_ADD, 1.5); }
BENCHMARK(BM_NivloPoint3Add)->Unit(benchmark::kMillisecond);
void BM_NivloPoint3Scale(benchmark::State &state) { run_nivlo(state, NIVLO_SCALE, 6); }
BENCHMARK(BM_NivloPoint3Scale)->Unit(benchmark::kMillisecond);
void BM_NivloTMatrixTimesPoint3(benchmark::State &state) { run_nivlo(state, NIVLO_TRANSFORM, 2); }
BENCHMARK(BM_NivloTMatrixTimesPoint3)->Unit(benchmark::kMillisecond);
void BM_NivloNativeFieldRead(benchmark::State &state) { run_nivlo(state, NIVLO_FIELD, double(OPS)); }
BENCHMARK(BM_NivloNativeFieldRead)->Unit(benchmark::kMillisecond);

// The Lua side: P(x, y, z) makes a vector table with the metatable V; M() an identity matrix of four column
// vectors with the metatable Mt, whose __mul transforms a point.
const char *const LUA_PRELUDE =
  "local V = {}\nV.__index = V\n"
  "local function P(x, y, z) return setmetatable({x = x, y = y, z = z}, V) end\n"
  "V.__add = function(a, b) return P(a.x + b.x, a.y + b.y, a.z + b.z) end\n"
  "V.__mul = function(a, k) return P(a.x * k, a.y * k, a.z * k) end\n"
  "local Mt = {}\n"
  "local function M() return setmetatable({P(1, 0, 0), P(0, 1, 0), P(0, 0, 1), P(0, 0, 0)}, Mt) end\n"
  "Mt.__mul = function(t, p)\n"
  "  local c0, c1, c2, c3 = t[1], t[2], t[3], t[4]\n"
  "  return P(c0.x * p.x + c1.x * p.y + c2.x * p.z + c3.x, c0.y * p.x + c1.y * p.y + c2.y * p.z + c3.y,\n"
  "    c0.z * p.x + c1.z * p.y + c2.z * p.z + c3.z)\n"
  "end\n";
const char *const LUA_ADD = "local a, b = P(1, 2, 3), P(0.5, 0, 0)\nlocal s = a\n"
                            "for i = 1, n do s = a + b end\nreturn s.x";
const char *const LUA_SCALE = "local a = P(1, 2, 3)\nlocal s = a\nfor i = 1, n do s = a * 2.0 end\nreturn s.z";
const char *const LUA_TRANSFORM = "local t = M()\nt[4] = P(1, 0, 0)\nlocal p = P(1, 2, 3)\nlocal s = p\n"
                                  "for i = 1, n do s = t * p end\nreturn s.x";
const char *const LUA_FIELD = "local p = P(1, 2, 3)\nlocal s = 0.0\nfor i = 1, n do s = s + p.x end\nreturn s";

void run_lua(benchmark::State &state, const char *body, double expect)
{
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  const std::string src = std::string(LUA_PRELUDE) + "return function(n)\n" + body + "\nend";
  if (luaL_loadstring(L, src.c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK)
  {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  const int loop = luaL_ref(L, LUA_REGISTRYINDEX);
  auto call = [L, loop] {
    lua_rawgeti(L, LUA_REGISTRYINDEX, loop);
    lua_pushinteger(L, OPS);
    const double r = lua_pcall(L, 1, 1, 0) == LUA_OK ? lua_tonumber(L, -1) : -1;
    lua_pop(L, 1);
    return r;
  };
  if (call() != expect)
    state.SkipWithError("the Lua loop gives a wrong result");
  else
    for (auto _ : state)
      benchmark::DoNotOptimize(call());
  lua_close(L);
  state.SetItemsProcessed(int64_t(state.iterations()) * OPS);
}

void BM_LuaPoint3Add(benchmark::State &state) { run_lua(state, LUA_ADD, 1.5); }
BENCHMARK(BM_LuaPoint3Add)->Unit(benchmark::kMillisecond);
void BM_LuaPoint3Scale(benchmark::State &state) { run_lua(state, LUA_SCALE, 6); }
BENCHMARK(BM_LuaPoint3Scale)->Unit(benchmark::kMillisecond);
void BM_LuaTMatrixTimesPoint3(benchmark::State &state) { run_lua(state, LUA_TRANSFORM, 2); }
BENCHMARK(BM_LuaTMatrixTimesPoint3)->Unit(benchmark::kMillisecond);
void BM_LuaFieldRead(benchmark::State &state) { run_lua(state, LUA_FIELD, double(OPS)); }
BENCHMARK(BM_LuaFieldRead)->Unit(benchmark::kMillisecond);

// The work cycle's clock in the benchmark: each frame moves it 16 ms.
uint32_t g_bench_clock = 16;
int bench_clock() { return int(g_bench_clock); }

// N closures made by script; `timers` arms each as an interval shorter than a frame, so all fall due at
// every update.
struct TimerVm : MathVm
{
  std::vector<Sqbind::Object> closures;
  TimerVm(int n, bool timers)
  {
    const Sqbind::Object make = compile("let fns = []\nfor (local i = 0; i < n; i++) fns.append(@() null)\nreturn fns");
    const SQInteger top = sq_gettop(v);
    sq_pushobj(v, make.GetObject());
    sq_pushroottable(v);
    sq_pushobj(v, math.GetObject());
    sq_pushobj(v, workcycle.GetObject());
    sq_pushinteger(v, n);
    if (SQ_SUCCEEDED(sq_call(v, 4, SQTrue, SQTrue)))
      for (SQInteger i = 0; i < n; i++)
      {
        sq_pushinteger(v, i);
        if (SQ_SUCCEEDED(sq_get(v, -2)))
          closures.emplace_back(Sqbind::detail::stack_object(v, -1), v), sq_poptop(v);
      }
    sq_settop(v, top);
    if (!timers)
      return;
    const Sqbind::Function setInterval(v, Sqbind::Object(v).GetObject(), workcycle.GetSlot("setInterval").GetObject());
    for (const Sqbind::Object &c : closures)
      setInterval.Execute(0.001f, c);
    frame(); // the first update only takes the time
  }
  ~TimerVm()
  {
    for (Sqbind::Object &c : closures)
      c.Release();
  }
  void frame()
  {
    g_bench_clock += 16;
    bindnivlo::tamro_workcycle_frame_update(v);
  }
};

void BM_WorkCycleFrameUpdate(benchmark::State &state)
{
  const int n = int(state.range(0));
  const bindnivlo::WorkCycleClock prev = bindnivlo::set_workcycle_clock(&bench_clock);
  {
    TimerVm vm(n, true);
    if (int(vm.closures.size()) != n)
      state.SkipWithError("the closures were not made");
    const uint32_t blocks = sqmemtrace::mem_cur_ptrs.load(std::memory_order_relaxed);
    for (auto _ : state)
      vm.frame();
    state.counters["vm_blocks_moved"] = double(sqmemtrace::mem_cur_ptrs.load(std::memory_order_relaxed)) - blocks;
  }
  bindnivlo::set_workcycle_clock(prev);
  state.SetItemsProcessed(int64_t(state.iterations()) * (n ? n : 1));
}
BENCHMARK(BM_WorkCycleFrameUpdate)->Arg(0)->Arg(8)->Arg(10000);

void BM_NativeCallLoop(benchmark::State &state)
{
  const int n = int(state.range(0));
  TimerVm vm(n, false);
  if (int(vm.closures.size()) != n)
    state.SkipWithError("the closures were not made");
  for (auto _ : state)
    for (const Sqbind::Object &c : vm.closures)
    {
      const SQInteger top = sq_gettop(vm.v);
      sq_pushobj(vm.v, c.GetObject());
      sq_pushnull(vm.v);
      benchmark::DoNotOptimize(sq_call(vm.v, 1, SQFalse, SQTrue));
      sq_settop(vm.v, top);
    }
  state.SetItemsProcessed(int64_t(state.iterations()) * (n ? n : 1));
}
BENCHMARK(BM_NativeCallLoop)->Arg(0)->Arg(8)->Arg(10000);
} // namespace

int main(int argc, char **argv)
{
  init_main_thread_id();
  return bench_main_with_ratios(argc, argv,
    {
      {"math_point3_add_vs_lua", "BM_NivloPoint3Add", "BM_LuaPoint3Add"},
      {"math_point3_scale_vs_lua", "BM_NivloPoint3Scale", "BM_LuaPoint3Scale"},
      {"math_tmatrix_point3_vs_lua", "BM_NivloTMatrixTimesPoint3", "BM_LuaTMatrixTimesPoint3"},
      {"math_native_field_vs_lua", "BM_NivloNativeFieldRead", "BM_LuaFieldRead"},
      {"workcycle_update_8_vs_native_loop", "BM_WorkCycleFrameUpdate/8", "BM_NativeCallLoop/8"},
      {"workcycle_update_10000_vs_native_loop", "BM_WorkCycleFrameUpdate/10000", "BM_NativeCallLoop/10000"},
    });
}
