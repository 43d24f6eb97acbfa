// The binding core's glue against hand-written natives and Lua 5.4: 10^6 script calls each of a bound
// `int add(int, int)` through the generated thunk, of a member thunk on an inline class, of a native bound
// from a declaration string, of a property read through "_get" and of a native-field read, beside the same
// add written by hand as an SQFUNCTION (and a hand-written member of the same class) and Lua calling a C
// function as many times. Every script loop is the same but for its callee. PushNativeInstance of a pointer
// that is already wrapped runs beside a bare lookup in the same hash map. Each timed loop reports how many VM
// blocks it left allocated (counter vm_blocks_moved, which must stay 0).
#include "bench_nivlo_loop.h"
#include "bench_ratio.h"
#include <benchmark/benchmark.h>
#include <nivlo/sqmemtrace.h>
#include <sqbind/sqbind.h>
#include <stdio.h>
#include <string.h>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace
{
constexpr SQInteger CALLS = 1000000;

struct Sample
{
  int x = 2;
  int tag = 3;
  int add(int a, int b) const { return a + b + x - 2; }
};

int add(int a, int b) { return a + b; }

SQInteger hand_add(HSRAVODIZVM vm)
{
  SQInteger a = 0, b = 0;
  if (SQ_FAILED(sq_getinteger(vm, 2, &a)) || SQ_FAILED(sq_getinteger(vm, 3, &b)))
    return sq_throwerror(vm, "integers expected");
  sq_pushinteger(vm, a + b);
  return 1;
}

SQInteger hand_member_add(HSRAVODIZVM vm)
{
  SQUserPointer self = nullptr;
  SQInteger a = 0, b = 0;
  if (SQ_FAILED(sq_getinstanceup(vm, 1, &self, Sqbind::ClassType<Sample>::tag())) || !self ||
      SQ_FAILED(sq_getinteger(vm, 2, &a)) || SQ_FAILED(sq_getinteger(vm, 3, &b)))
    return sq_throwerror(vm, "wrong arguments");
  sq_pushinteger(vm, static_cast<Sample *>(self)->add(int(a), int(b)));
  return 1;
}

struct Vm
{
  HSRAVODIZVM v = sq_open(1024);
  Sqbind::Object sample, freeLoop, memberLoop, handMemberLoop, getLoop, fieldLoop, thunkAdd, handAdd, declAdd;

  Vm()
  {
    Sqbind::Class<Sample> cls(v, "Sample");
    cls.UseInlineUserdata().NativeVar("x", &Sample::x).Var("tag", &Sample::tag).Func("add", &Sample::add);
    cls.SravodizFunc("handAdd", &hand_member_add, 3);
    Sqbind::Table natives(v);
    natives.Func("add", &add).SravodizFunc("hand", &hand_add, 3);
    natives.SravodizFuncDeclString(&hand_add, "decl(a: int, b: int): int");
    thunkAdd = natives.GetSlot("add");
    handAdd = natives.GetSlot("hand");
    declAdd = natives.GetSlot("decl");
    sample = call(Sqbind::Object(cls.GetObject(), v), {});
    freeLoop = compile("local s = 0\nfor (local i = 0; i < n; i++) s += f(i, 1)\nreturn s");
    memberLoop = compile("local s = 0\nfor (local i = 0; i < n; i++) s += f.add(i, 1)\nreturn s");
    // The same loop calling the hand-written member of the class.
    handMemberLoop = compile("local s = 0\nfor (local i = 0; i < n; i++) s += f.handAdd(i, 1)\nreturn s");
    getLoop = compile("local s = 0\nfor (local i = 0; i < n; i++) s += f.tag\nreturn s");
    fieldLoop = compile("local s = 0\nfor (local i = 0; i < n; i++) s += f.x\nreturn s");
  }
  ~Vm()
  {
    for (Sqbind::Object *o :
      {&sample, &freeLoop, &memberLoop, &handMemberLoop, &getLoop, &fieldLoop, &thunkAdd, &handAdd, &declAdd})
      o->Release();
    sq_close(v);
  }

  Sqbind::Object compile(const char *body) { return bench_nivlo::loop_function(v, body); }
  Sqbind::Object call(const Sqbind::Object &fn, std::initializer_list<Sqbind::Object> args)
  {
    return bench_nivlo::call(v, fn, args);
  }
  SQInteger loop(const Sqbind::Object &body, const Sqbind::Object &callee)
  {
    return bench_nivlo::run_loop(v, body, callee, CALLS);
  }
};

void run_loop(benchmark::State &state, Sqbind::Object Vm::*body, Sqbind::Object Vm::*callee, SQInteger expect)
{
  Vm vm;
  if (vm.loop(vm.*body, vm.*callee) != expect)
  {
    state.SkipWithError("the script loop gives a wrong sum");
    return;
  }
  const uint32_t blocks = sqmemtrace::mem_cur_ptrs.load(std::memory_order_relaxed);
  for (auto _ : state)
    benchmark::DoNotOptimize(vm.loop(vm.*body, vm.*callee));
  state.counters["vm_blocks_moved"] = double(sqmemtrace::mem_cur_ptrs.load(std::memory_order_relaxed)) - blocks;
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}

// The sum of add(i, 1) for i below CALLS.
constexpr SQInteger ADD_SUM = CALLS * (CALLS - 1) / 2 + CALLS;

void BM_BindThunkAdd(benchmark::State &state) { run_loop(state, &Vm::freeLoop, &Vm::thunkAdd, ADD_SUM); }
BENCHMARK(BM_BindThunkAdd)->Unit(benchmark::kMillisecond);

void BM_BindHandWrittenAdd(benchmark::State &state) { run_loop(state, &Vm::freeLoop, &Vm::handAdd, ADD_SUM); }
BENCHMARK(BM_BindHandWrittenAdd)->Unit(benchmark::kMillisecond);

void BM_BindDeclStringAdd(benchmark::State &state) { run_loop(state, &Vm::freeLoop, &Vm::declAdd, ADD_SUM); }
BENCHMARK(BM_BindDeclStringAdd)->Unit(benchmark::kMillisecond);

void BM_BindMemberThunk(benchmark::State &state) { run_loop(state, &Vm::memberLoop, &Vm::sample, ADD_SUM); }
BENCHMARK(BM_BindMemberThunk)->Unit(benchmark::kMillisecond);

void BM_BindHandWrittenMember(benchmark::State &state) { run_loop(state, &Vm::handMemberLoop, &Vm::sample, ADD_SUM); }
BENCHMARK(BM_BindHandWrittenMember)->Unit(benchmark::kMillisecond);

void BM_BindVarGet(benchmark::State &state) { run_loop(state, &Vm::getLoop, &Vm::sample, 3 * CALLS); }
BENCHMARK(BM_BindVarGet)->Unit(benchmark::kMillisecond);

void BM_BindNativeField(benchmark::State &state) { run_loop(state, &Vm::fieldLoop, &Vm::sample, 2 * CALLS); }
BENCHMARK(BM_BindNativeField)->Unit(benchmark::kMillisecond);

int lua_add(lua_State *L)
{
  lua_pushinteger(L, luaL_checkinteger(L, 1) + luaL_checkinteger(L, 2));
  return 1;
}

void BM_LuaCFunctionAdd(benchmark::State &state)
{
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, "return function(f, n) local s = 0 for i = 0, n - 1 do s = s + f(i, 1) end return s end") !=
        LUA_OK ||
      lua_pcall(L, 0, 1, 0) != LUA_OK)
  {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  const int loop = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_Integer s = 0;
  for (auto _ : state)
  {
    lua_rawgeti(L, LUA_REGISTRYINDEX, loop);
    lua_pushcfunction(L, lua_add);
    lua_pushinteger(L, CALLS);
    lua_pcall(L, 2, 1, 0);
    s = lua_tointeger(L, -1);
    lua_pop(L, 1);
    benchmark::DoNotOptimize(s);
  }
  if (s != ADD_SUM)
    state.SkipWithError("the Lua loop gives a wrong sum");
  lua_close(L);
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}
BENCHMARK(BM_LuaCFunctionAdd)->Unit(benchmark::kMillisecond);

struct Widget
{
  int id = 1;
};

// A VM with the class bound and one pointer wrapped (the instance kept alive).
struct WidgetVm
{
  HSRAVODIZVM v = sq_open(1024);
  Widget w;
  Sqbind::Object keep;
  WidgetVm()
  {
    Sqbind::Class<Widget, Sqbind::NoConstructor<Widget>> cls(v, "Widget");
    Sqbind::ClassType<Widget>::PushNativeInstance(v, &w);
    keep = Sqbind::Object(Sqbind::detail::stack_object(v, -1), v);
    sq_poptop(v);
  }
  ~WidgetVm()
  {
    keep.Release();
    sq_close(v);
  }
};

// Each step pushes the wrapped pointer's instance again (found in the class's map) and pops it.
void BM_BindPushNativeInstance(benchmark::State &state)
{
  WidgetVm vm;
  const uint32_t blocks = sqmemtrace::mem_cur_ptrs.load(std::memory_order_relaxed);
  for (auto _ : state)
  {
    Sqbind::ClassType<Widget>::PushNativeInstance(vm.v, &vm.w);
    sq_poptop(vm.v);
  }
  state.counters["vm_blocks_moved"] = double(sqmemtrace::mem_cur_ptrs.load(std::memory_order_relaxed)) - blocks;
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_BindPushNativeInstance);

void BM_BindInstanceMapLookup(benchmark::State &state)
{
  WidgetVm vm;
  std::unordered_map<Widget *, HSQOBJECT> &map = *Sqbind::ClassType<Widget>::getClassData(vm.v)->instances;
  Widget *p = &vm.w;
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(map.find(p)->second);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_BindInstanceMapLookup);
} // namespace

int main(int argc, char **argv)
{
  return bench_main_with_ratios(argc, argv,
    {
      {"bind_thunk_vs_handwritten", "BM_BindThunkAdd", "BM_BindHandWrittenAdd"},
      {"bind_member_thunk_vs_handwritten", "BM_BindMemberThunk", "BM_BindHandWrittenMember"},
      {"bind_declstring_vs_handwritten", "BM_BindDeclStringAdd", "BM_BindHandWrittenAdd"},
      {"bind_var_get_vs_handwritten", "BM_BindVarGet", "BM_BindHandWrittenAdd"},
      {"bind_native_field_vs_handwritten", "BM_BindNativeField", "BM_BindHandWrittenAdd"},
      {"bind_thunk_vs_lua", "BM_BindThunkAdd", "BM_LuaCFunctionAdd"},
      {"bind_handwritten_vs_lua", "BM_BindHandWrittenAdd", "BM_LuaCFunctionAdd"},
      {"bind_push_native_instance_vs_map_lookup", "BM_BindPushNativeInstance", "BM_BindInstanceMapLookup"},
    });
}
