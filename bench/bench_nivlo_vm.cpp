// The VM against Lua 5.4 on the same work in the same run: a 10^7-step countdown loop, 10^6 calls of a
// script function and of a native function, generator resumes, string interning (new and existing, 8 and
// 100 bytes), string-keyed table set and get (16 keys, and 10^4), recursive fib(27) (also compiled from
// source, in the plain build, the debug build without a hook and with a line hook, against Lua without and
// with a line hook), literal-key field
// reads and writes through the inline caches, foreach over a 10^6-element array, fast native calls,
// appending 10^6 array elements, string concatenation, instance field reads and writes, method calls, a
// float arithmetic loop, foreach over a 10^5-slot table, and table fields by literal key (cached up to 32
// nodes) and through GET/SET. The VM runs code made by the test
// bytecode builder; Lua's chunks are compiled before the timed loop, interning and tables go through its
// C API. The embedding API's paths (string pushes, calls from native code, table reads and raw writes, full
// collections) run against Lua's C API.
#include "bench_ratio.h"
#include <benchmark/benchmark.h>
#include <sqarray.h>
#include <sqclass.h>
#include <sqclosure.h>
#include <sqgenerator.h>
#include <sqstring.h>
#include <sqtable.h>
#include <sqvm.h>
#include <sravodiz.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <testlib/proto_builder.h>
#include <vector>

// Lua's headers declare plain C functions and do not switch the linkage themselves, so without
// this block the calls would not link from C++.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace
{
constexpr SQInt32 LOOP_STEPS = 10000000;
// Also the length of the array in BM_NivloForeachArray. BM_LuaForeachArray writes the same number
// out in its chunk, so the two must change together.
constexpr SQInt32 CALLS = 1000000;

// Declare it first in a benchmark. Locals are destroyed in reverse order, so every SQObjectPtr
// declared after it lets go of its object while the VM is still open.
struct Vm
{
  HSRAVODIZVM v = sq_open(1024);
  ~Vm() { sq_close(v); }
  SQSharedState *ss() const { return v->_sharedstate; }
  // Finishes the builder's function and wraps it in a closure that can be called.
  SQObjectPtr closure(ProtoBuilder &b) { return SQObjectPtr(SQClosure::Create(ss(), _funcproto(b.build()))); }
  // Calls fn(null, args...) and answers the result.
  SQObjectPtr call(SQObjectPtr fn, std::initializer_list<SQObjectPtr> args)
  {
    // The old top becomes the base of the call: null goes there as this and the arguments follow,
    // which is why the count passed on is one more than args.size().
    const SQInteger top = v->_top;
    v->PushNull();
    for (const SQObjectPtr &a : args)
      v->Push(a);
    SQObjectPtr res;
    v->Call(fn, SQInteger(args.size()) + 1, top, res, false);
    // The result is in res, not on the stack. Popping the difference brings the stack back to its
    // old height whatever the call left there.
    v->Pop(v->_top - top);
    return res;
  }
};

struct Lua
{
  lua_State *L = luaL_newstate();
  Lua() { luaL_openlibs(L); }
  ~Lua() { lua_close(L); }
  // Compiles chunk (which returns a function) and leaves that function in the registry.
  int function(const char *chunk)
  {
    if (luaL_loadstring(L, chunk) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK)
    {
      fprintf(stderr, "lua: %s\n", lua_tostring(L, -1));
      return LUA_NOREF;
    }
    // luaL_ref pops the function and returns its integer key, so the Lua stack stays empty between
    // calls. After a failure the caller gets LUA_NOREF, under which the registry holds nil.
    return luaL_ref(L, LUA_REGISTRYINDEX);
  }
  lua_Integer call(int ref, lua_Integer arg)
  {
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    lua_pushinteger(L, arg);
    // A protected call leaves exactly one value in both cases, the result or the error message, so
    // the single pop below always balances the stack.
    lua_pcall(L, 1, 1, 0);
    const lua_Integer r = lua_tointeger(L, -1);
    lua_pop(L, 1);
    return r;
  }
};

// countdown(this, n): while (n) n -= 1; return n
SQObjectPtr countdown(Vm &vm)
{
  ProtoBuilder b(vm.ss(), "countdown");
  // Registers are numbered from the base of the frame: 0 holds this and 1 holds n, so two are
  // enough.
  b.stackSize(2).param("this").param("n");
  // A label may be the target of a jump before it is bound. done is used by the JZ at the top and
  // gets its position only after the loop.
  ProtoBuilder::Label top = b.label(), done = b.label();
  b.bind(top);
  b.jump(_OP_JZ, done, 1);
  // ADDI takes the target, the constant and the source. With n = 3 the loop runs for 3, 2 and 1,
  // and JZ leaves it at 0. A negative n would move away from zero.
  b.op(_OP_ADDI, 1, -1, 1);
  b.jump(_OP_JMP, top);
  b.bind(done);
  b.ret(1);
  return vm.closure(b);
}

void BM_NivloCountdown(benchmark::State &state)
{
  Vm vm;
  SQObjectPtr fn = countdown(vm);
  for (auto _ : state)
    benchmark::DoNotOptimize(vm.call(fn, {SQObjectPtr(SQInteger(LOOP_STEPS))}));
  // One iteration is one call that runs the whole loop, so the cost of entering the function is
  // spread over all its steps.
  state.SetItemsProcessed(int64_t(state.iterations()) * LOOP_STEPS);
}
BENCHMARK(BM_NivloCountdown)->Unit(benchmark::kMillisecond);

void BM_LuaCountdown(benchmark::State &state)
{
  Lua lua;
  // The comparison is written out because 0 counts as true in Lua.
  const int fn = lua.function("return function(n) while n ~= 0 do n = n - 1 end return n end");
  for (auto _ : state)
    benchmark::DoNotOptimize(lua.call(fn, LOOP_STEPS));
  state.SetItemsProcessed(int64_t(state.iterations()) * LOOP_STEPS);
}
BENCHMARK(BM_LuaCountdown)->Unit(benchmark::kMillisecond);

SQInteger native_identity(HSRAVODIZVM v)
{
  // Index -1 is the last argument. Returning 1 tells the VM that the value on top of the stack is
  // the result.
  v->Push(SQObjectPtr(v->GetUp(-1)));
  return 1;
}

// caller(this, f, n): while (n) { f(n); n -= 1 } return n
SQObjectPtr caller(Vm &vm, SQOpcode callop = _OP_CALL)
{
  ProtoBuilder b(vm.ss(), "caller");
  b.stackSize(6).param("this").param("f").param("n");
  ProtoBuilder::Label top = b.label(), done = b.label();
  b.bind(top);
  b.jump(_OP_JZ, done, 2);
  // Registers 4 and 5 are the argument window, this and then n. It is filled again on every turn
  // because n has changed.
  b.op(_OP_MOVE, 4, 0);
  b.op(_OP_MOVE, 5, 2);
  // The operands are the result register 3, the callee in 1, the first argument in 4 and the count
  // 2, which includes this. Taking the opcode as a parameter lets BM_NivloFastCalls run the same
  // loop.
  b.op(callop, 3, 1, 4, 2);
  b.op(_OP_ADDI, 2, -1, 2);
  b.jump(_OP_JMP, top);
  b.bind(done);
  b.ret(2);
  return vm.closure(b);
}

void BM_NivloScriptCalls(benchmark::State &state)
{
  Vm vm;
  // Returns its argument, which is in register 1, just as f in the Lua chunk does.
  ProtoBuilder f(vm.ss(), "f");
  f.stackSize(2).param("this").param("x");
  f.ret(1);
  SQObjectPtr callee = vm.closure(f), fn = caller(vm);
  for (auto _ : state)
    benchmark::DoNotOptimize(vm.call(fn, {callee, SQObjectPtr(SQInteger(CALLS))}));
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}
BENCHMARK(BM_NivloScriptCalls)->Unit(benchmark::kMillisecond);

void BM_NivloNativeCalls(benchmark::State &state)
{
  Vm vm;
  SQObjectPtr callee(SQNativeClosure::Create(vm.ss(), native_identity, 0)), fn = caller(vm);
  // _unused_
  for (auto _ : state)
    benchmark::DoNotOptimize(vm.call(fn, {callee, SQObjectPtr(SQInteger(CALLS))}));
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}
BENCHMARK(BM_NivloNativeCalls)->Unit(benchmark::kMillisecond);

const char *const lua_caller = "return function(f, n) while n ~= 0 do f(n) n = n - 1 end return n end";

void BM_LuaScriptCalls(benchmark::State &state)
{
  Lua lua;
  // Lua::call passes a single argument, so f reaches the loop as an upvalue. The VM's loop gets
  // its callee as a parameter.
  const int loop = lua.function("local function f(x) return x end\n"
                                "return function(n) while n ~= 0 do f(n) n = n - 1 end return n end");
  for (auto _ : state)
    benchmark::DoNotOptimize(lua.call(loop, CALLS));
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}
BENCHMARK(BM_LuaScriptCalls)->Unit(benchmark::kMillisecond);

int lua_identity(lua_State *L)
{
  // Index 1 is the first argument, since a C function in Lua has no this. The return value is the
  // number of results.
  lua_pushvalue(L, 1);
  return 1;
}

void BM_LuaNativeCalls(benchmark::State &state)
{
  Lua lua;
  const int loop = lua.function(lua_caller);
  for (auto _ : state)
  {
    // Pushed by hand instead of through Lua::call, because this loop takes the function as well as
    // the count.
    lua_rawgeti(lua.L, LUA_REGISTRYINDEX, loop);
    lua_pushcfunction(lua.L, lua_identity);
    lua_pushinteger(lua.L, CALLS);
    lua_pcall(lua.L, 2, 1, 0);
    lua_pop(lua.L, 1);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}
BENCHMARK(BM_LuaNativeCalls)->Unit(benchmark::kMillisecond);

// gen(this): for (;;) yield 1   and   driver(this, g, n): while (n) { resume g; n -= 1 }
void BM_NivloGenerator(benchmark::State &state)
{
  Vm vm;
  ProtoBuilder g(vm.ss(), "gen");
  // The mark makes a call of this closure return a suspended generator instead of running the
  // body.
  g.stackSize(2).param("this").generator();
  ProtoBuilder::Label again = g.label();
  g.bind(again);
  g.loadInt(1, 1);
  g.op(_OP_YIELD, 1, 1, 2);
  g.jump(_OP_JMP, again);
  // One generator serves all iterations. Its body loops without end, so it can be resumed any
  // number of times and never finishes.
  SQObjectPtr gen = vm.call(vm.closure(g), {});
  ProtoBuilder d(vm.ss(), "driver");
  d.stackSize(4).param("this").param("g").param("n");
  ProtoBuilder::Label top = d.label(), done = d.label();
  d.bind(top);
  d.jump(_OP_JZ, done, 2);
  // Resumes the generator in register 1 and puts the yielded value into 3, where nothing reads it.
  d.op(_OP_RESUME, 3, 1);
  d.op(_OP_ADDI, 2, -1, 2);
  d.jump(_OP_JMP, top);
  d.bind(done);
  d.ret(2);
  SQObjectPtr driver = vm.closure(d);
  for (auto _ : state)
    benchmark::DoNotOptimize(vm.call(driver, {gen, SQObjectPtr(SQInteger(CALLS))}));
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}
BENCHMARK(BM_NivloGenerator)->Unit(benchmark::kMillisecond);

void BM_LuaGenerator(benchmark::State &state)
{
  Lua lua;
  // The coroutine is likewise created once, when the chunk runs, and its endless loop keeps it
  // alive for every later call.
  const int loop = lua.function("local co = coroutine.wrap(function() while true do coroutine.yield(1) end end)\n"
                                "return function(n) while n ~= 0 do co() n = n - 1 end return n end");
  for (auto _ : state)
    benchmark::DoNotOptimize(lua.call(loop, CALLS));
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}
BENCHMARK(BM_LuaGenerator)->Unit(benchmark::kMillisecond);

// Interning: the same texts every time (existing) or a counter written into them (new).
constexpr int STRINGS = 100000;

// With distinct set, every text starts from its own number, the round in the upper 32 bits and the
// index in the lower. Otherwise only i % 64 counts: texts 0 and 64 are equal, and so is every
// round. The result has STRINGS entries, so callers may not index past that.
std::vector<std::string> texts(size_t len, bool distinct, int round)
{
  std::vector<std::string> r(STRINGS);
  for (int i = 0; i < STRINGS; i++)
  {
    // Pseudo-random letters from the text's number: texts differ wherever a hash looks.
    uint64_t x = (uint64_t(distinct ? round : 0) << 32) ^ uint64_t(distinct ? i : i % 64) ^ 0x9E3779B97F4A7C15ull;
    r[i].resize(len);
    for (size_t j = 0; j < len; j++)
    {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      // The top five bits are the best mixed ones of such a generator. They give 0 to 31, so the
      // bytes take 32 values from 'a' upward.
      r[i][j] = char('a' + (x >> 59));
    }
  }
  return r;
}

void BM_NivloIntern(benchmark::State &state)
{
  Vm vm;
  // The first benchmark argument is the text length, the second says whether the texts are new.
  const bool fresh = state.range(1) != 0;
  int round = 0;
  for (auto _ : state)
  {
    state.PauseTiming();
    const std::vector<std::string> t = texts(size_t(state.range(0)), fresh, round++);
    std::vector<SQObjectPtr> keep;
    // Reserved with the clock stopped, so that the timed push_back never has to move the vector.
    keep.reserve(STRINGS);
    state.ResumeTiming();
    for (const std::string &s : t)
      keep.push_back(SQObjectPtr(vm.ss(), s.data(), SQInteger(s.size())));
    state.PauseTiming();
    // Holding the strings until here matters for the existing case: after the first 64 are made,
    // the other 99936 find a string that is still alive. Releasing them is not timed.
    keep.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * STRINGS);
}
BENCHMARK(BM_NivloIntern)->ArgsProduct({{8, 100}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_LuaIntern(benchmark::State &state)
{
  Lua lua;
  const bool fresh = state.range(1) != 0;
  int round = 0;
  for (auto _ : state)
  {
    state.PauseTiming();
    const std::vector<std::string> t = texts(size_t(state.range(0)), fresh, round++);
    // The table plays the part of keep, holding the strings while they are pushed, and is presized
    // so that storing does not grow it.
    lua_createtable(lua.L, STRINGS, 0);
    state.ResumeTiming();
    int i = 1;
    for (const std::string &s : t)
    {
      // Lua 5.4 by default interns strings of up to 40 bytes only. In the 100-byte case it
      // therefore makes a new copy even of a repeated text.
      lua_pushlstring(lua.L, s.data(), s.size());
      lua_rawseti(lua.L, -2, i++);
    }
    state.PauseTiming();
    lua_pop(lua.L, 1);
    // Frees this round's strings with the clock stopped, so that they do not burden the next
    // round.
    lua_gc(lua.L, LUA_GCCOLLECT);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * STRINGS);
}
BENCHMARK(BM_LuaIntern)->ArgsProduct({{8, 100}, {0, 1}})->Unit(benchmark::kMillisecond);

// Raw set and get of string keys: 16 keys (a small table), and 10^4.
constexpr int TABLE_ROUNDS = 100000;

void BM_NivloTable(benchmark::State &state)
{
  Vm vm;
  const int nkeys = int(state.range(0));
  std::vector<SQObjectPtr> keys;
  // The keys become VM strings once, before the loop. Lua's setfield and getfield take C strings,
  // so its side has to find the Lua string for the key in each call.
  for (int i = 0; i < nkeys; i++)
    keys.push_back(SQObjectPtr(vm.ss(), ("key_" + std::to_string(i)).c_str(), -1));
  SQObjectPtr t(SQTable::Create(vm.ss(), nkeys));
  // Set only changes a key that is present, so every slot has to exist before the loop. The table
  // then never grows while it is timed.
  for (const SQObjectPtr &k : keys)
    _table(t)->NewSlot(k, SQObjectPtr(SQInteger(0)));
  SQObjectPtr val;
  for (auto _ : state)
    for (int r = 0; r < TABLE_ROUNDS; r++)
    {
      // Goes round the keys: in one iteration each of 16 keys is used 6250 times, each of 10000
      // keys 10 times.
      const SQObjectPtr &k = keys[size_t(r % nkeys)];
      _table(t)->Set(k, SQObjectPtr(SQInteger(r)));
      _table(t)->Get(k, val);
    }
  benchmark::DoNotOptimize(val);
  // One item is a set together with a get, here and in BM_LuaTable.
  state.SetItemsProcessed(int64_t(state.iterations()) * TABLE_ROUNDS);
}
BENCHMARK(BM_NivloTable)->Arg(16)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_LuaTable(benchmark::State &state)
{
  Lua lua;
  const int nkeys = int(state.range(0));
  std::vector<std::string> keys;
  for (int i = 0; i < nkeys; i++)
    keys.push_back("key_" + std::to_string(i));
  lua_createtable(lua.L, 0, nkeys);
  for (const std::string &k : keys)
  {
    lua_pushinteger(lua.L, 0);
    lua_setfield(lua.L, -2, k.c_str());
  }
  for (auto _ : state)
    for (int r = 0; r < TABLE_ROUNDS; r++)
    {
      const char *k = keys[size_t(r % nkeys)].c_str();
      lua_pushinteger(lua.L, r);
      lua_setfield(lua.L, -2, k);
      lua_getfield(lua.L, -1, k);
      // setfield has popped its value and getfield pushed one, so this pop puts the table back on
      // top for the next turn.
      lua_pop(lua.L, 1);
    }
  lua_pop(lua.L, 1);
  state.SetItemsProcessed(int64_t(state.iterations()) * TABLE_ROUNDS);
}
BENCHMARK(BM_LuaTable)->Arg(16)->Arg(10000)->Unit(benchmark::kMillisecond);
// fib(this, n): if (n < 2) return n; return fib(n - 1) + fib(n - 2), through JCMPI
SQObjectPtr fib(Vm &vm)
{
  ProtoBuilder b(vm.ss(), "fib");
  b.stackSize(7).param("this").param("n");
  ProtoBuilder::Label recurse = b.label();
  // The jump is taken when the comparison fails. With n below 2 control falls through and returns
  // n, otherwise it goes on at recurse.
  b.jump(_OP_JCMPI, recurse, 0, 2, 1, CMP_L);
  b.ret(1);
  b.bind(recurse);
  // Loads the running closure itself, so the recursion needs no lookup by name.
  b.op(_OP_LOADCALLEE, 2);
  b.op(_OP_MOVE, 3, 0);
  b.op(_OP_ADDI, 4, -1, 1);
  b.op(_OP_CALL, 2, 2, 3, 2);
  // The second call works one register higher, in 3 to 5, so that the first result in register 2
  // survives until the addition.
  b.op(_OP_LOADCALLEE, 3);
  b.op(_OP_MOVE, 4, 0);
  b.op(_OP_ADDI, 5, -2, 1);
  b.op(_OP_CALL, 3, 3, 4, 2);
  b.op(_OP_ADD, 2, 3, 2);
  b.ret(2);
  return vm.closure(b);
}

void BM_NivloFib(benchmark::State &state)
{
  Vm vm;
  // One fib(27) makes 635621 calls and returns 196418, so a single call is enough work for an
  // iteration.
  SQObjectPtr fn = fib(vm);
  for (auto _ : state)
    benchmark::DoNotOptimize(vm.call(fn, {SQObjectPtr(SQInteger(27))}));
}
BENCHMARK(BM_NivloFib)->Unit(benchmark::kMillisecond);

void BM_LuaFib(benchmark::State &state)
{
  Lua lua;
  // Here fib refers to itself through an upvalue, where the VM's version uses LOADCALLEE.
  const int fn = lua.function(
    "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end return fib");
  for (auto _ : state)
    benchmark::DoNotOptimize(lua.call(fn, 27));
}
BENCHMARK(BM_LuaFib)->Unit(benchmark::kMillisecond);

// The same fib compiled from source and called through the embedding API: arg 0 the plain build, 1 the
// debug build with no hook left (the hook removes itself at the call event, so the activation keeps the
// debug build), 2 the debug build with a native hook that counts line events.
int nivloLineEvents = 0;
void countingHook(HSRAVODIZVM, SQInteger type, const char *, SQInteger, const char *)
{
  // Call and return events come to the same hook. The comparison adds 0 for them, so just the line
  // events are counted.
  nivloLineEvents += type == 'l';
}
void selfRemovingHook(HSRAVODIZVM v, SQInteger, const char *, SQInteger, const char *)
{
  // Passing null uninstalls the hook from within its own first event.
  sq_setnativedebughook(v, nullptr);
}

void BM_NivloCompiledFib(benchmark::State &state)
{
  Vm vm;
  // The branches on lines of their own, as step points (line information in expressions), so that the
  // line changes as often as in Lua's fib.
  const char *src = "local function fib(n) {\n"
                    "  return n < 2\n"
                    "    ? n\n"
                    "    : fib(n - 1) + fib(n - 2)\n"
                    "}\n"
                    "return fib\n";
  // Switched on for this one compilation and off again before the result is looked at, so that it
  // is also reset when compiling fails.
  sq_lineinfo_in_expressions(vm.v, SQTrue);
  const SQRESULT compiled = sq_compile(vm.v, src, SQInteger(strlen(src)), "fib.nut", SQTrue, nullptr);
  sq_lineinfo_in_expressions(vm.v, SQFalse);
  if (SQ_FAILED(compiled))
  {
    state.SkipWithError("fib did not compile");
    return;
  }
  sq_pushroottable(vm.v);
  // Runs the chunk, which returns fib. The value stays on the stack for the whole benchmark and
  // keeps alive the function that fn refers to without a reference.
  sq_call(vm.v, 1, SQTrue, SQTrue);
  HSQOBJECT fn;
  sq_getstackobj(vm.v, -1, &fn);
  const int64_t mode = state.range(0);
  // The library may run this function several times to find the iteration count, so the global
  // counter has to start from zero each time.
  nivloLineEvents = 0;
  for (auto _ : state)
  {
    // Installed on every iteration: in mode 1 the hook has removed itself during the previous
    // call, and in mode 2 the end of the loop body cleared it.
    if (mode == 1)
      sq_setnativedebughook(vm.v, selfRemovingHook);
    else if (mode == 2)
      sq_setnativedebughook(vm.v, countingHook);
    sq_pushobj(vm.v, fn);
    sq_pushroottable(vm.v);
    sq_pushinteger(vm.v, 27);
    sq_call(vm.v, 2, SQTrue, SQTrue);
    SQInteger r = 0;
    sq_getinteger(vm.v, -1, &r);
    benchmark::DoNotOptimize(r);
    // sq_call consumed the two arguments but left the function under its result, so two values go.
    sq_pop(vm.v, 2);
    sq_setnativedebughook(vm.v, nullptr);
  }
  // Averaged over the iterations, so it can be compared with the same counter of BM_LuaFibHook.
  state.counters["line_events"] = double(nivloLineEvents) / double(state.iterations());
}
BENCHMARK(BM_NivloCompiledFib)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

int luaLineEvents = 0;
void luaCountingHook(lua_State *, lua_Debug *ar) { luaLineEvents += ar->event == LUA_HOOKLINE; }

// Arg 1: with a line hook.
void BM_LuaFibHook(benchmark::State &state)
{
  Lua lua;
  // The chunk contains real line breaks, because the hook reports changes of line.
  const int fn = lua.function(
    "local function fib(n)\n  if n < 2 then return n end\n  return fib(n - 1) + fib(n - 2)\nend\nreturn fib");
  // The last argument is an instruction count, which Lua uses only with LUA_MASKCOUNT. Unlike on
  // the VM side, the hook stays installed for the whole loop.
  if (state.range(0))
    lua_sethook(lua.L, luaCountingHook, LUA_MASKLINE, 0);
  luaLineEvents = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(lua.call(fn, 27));
  state.counters["line_events"] = double(luaLineEvents) / double(state.iterations());
}
BENCHMARK(BM_LuaFibHook)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// fields(this, n): t = {a = 0, x = 0}; while (n) { t.x = t.x + 1; n -= 1 } return t.x, through the literal
// caches
SQObjectPtr literalFields(Vm &vm)
{
  ProtoBuilder b(vm.ss(), "fields");
  b.stackSize(5).param("this").param("n");
  // These are indexes into the function's literals, which the opcodes below take as the key
  // instead of a register.
  const int a = b.literal("a"), x = b.literal("x");
  b.op(_OP_NEWOBJ, 2, 2, 0, NOT_TABLE);
  b.loadInt(3, 0);
  // The frame has five registers, so 0xFF names none of them: the value of the assignment is not
  // wanted.
  b.op(_OP_NEWSLOTK, 0xFF, a, 2, 3);
  b.op(_OP_NEWSLOTK, 0xFF, x, 2, 3);
  ProtoBuilder::Label top = b.label(), done = b.label();
  b.bind(top);
  b.jump(_OP_JZ, done, 1);
  // Reads x of the table in register 2 into 3, adds 1 there and writes it back. The table is
  // created once per call, so all steps of a call meet the same one.
  b.op(_OP_GET_LITERAL, 3, x, 2);
  b.op(_OP_ADDI, 3, 1, 3);
  b.op(_OP_SET_LITERAL, 0xFF, x, 2, 3);
  b.op(_OP_ADDI, 1, -1, 1);
  b.jump(_OP_JMP, top);
  b.bind(done);
  b.op(_OP_GET_LITERAL, 3, x, 2);
  b.ret(3);
  return vm.closure(b);
}

void BM_NivloLiteralFields(benchmark::State &state)
{
  Vm vm;
  SQObjectPtr fn = literalFields(vm);
  for (auto _ : state)
    benchmark::DoNotOptimize(vm.call(fn, {SQObjectPtr(SQInteger(CALLS))}));
  // One item is a field read, a field write and the countdown step.
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}
BENCHMARK(BM_NivloLiteralFields)->Unit(benchmark::kMillisecond);

void BM_LuaLiteralFields(benchmark::State &state)
{
  Lua lua;
  const int fn = lua.function(
    "return function(n) local t = {a = 0, x = 0} while n ~= 0 do t.x = t.x + 1; n = n - 1 end return t.x end");
  for (auto _ : state)
    benchmark::DoNotOptimize(lua.call(fn, CALLS));
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}
BENCHMARK(BM_LuaLiteralFields)->Unit(benchmark::kMillisecond);

// sum(this, a): s = 0; foreach (v in a) s += v; return s
void BM_NivloForeachArray(benchmark::State &state)
{
  Vm vm;
  ProtoBuilder b(vm.ss(), "sum");
  b.stackSize(7).param("this").param("a");
  // The foreach opcodes are given register 2 as the start of their own registers and leave the
  // value in 3, so the sum is kept above them in 5.
  b.loadInt(5, 0);
  ProtoBuilder::Label body = b.label(), end = b.label();
  // PREFOREACH begins the iteration, and FOREACH at the bottom fetches the next element and jumps
  // back to body while there is one. end is the way out when there is nothing to iterate.
  b.jump(_OP_PREFOREACH, end, 1, 0, 2);
  b.jump(_OP_POSTFOREACH, end, 1);
  b.bind(body);
  b.op(_OP_ADD, 5, 3, 5);
  b.jump(_OP_FOREACH, body, 1, 0, 2);
  b.bind(end);
  b.ret(5);
  SQObjectPtr fn = vm.closure(b);
  SQArray *arr = SQArray::Create(vm.ss(), CALLS);
  // Owns the array from here on. The raw pointer is used just to fill it.
  SQObjectPtr hold(arr);
  // Values 1 to 1000000, as in the Lua chunk. Their sum is 500000500000, which does not fit in 32
  // bits.
  for (SQInt32 i = 0; i < CALLS; i++)
    arr->_values[uint32_t(i)] = SQObjectPtr(SQInteger(i + 1));
  for (auto _ : state)
    benchmark::DoNotOptimize(vm.call(fn, {hold}));
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}
BENCHMARK(BM_NivloForeachArray)->Unit(benchmark::kMillisecond);

void BM_LuaForeachArray(benchmark::State &state)
{
  Lua lua;
  // The array is filled when the chunk runs, before the timed loop. The returned function ignores
  // its argument.
  const int fn = lua.function("local a = {} for i = 1, 1000000 do a[i] = i end "
                              "return function(n) local s = 0 for _, v in ipairs(a) do s = s + v end return s end");
  for (auto _ : state)
    benchmark::DoNotOptimize(lua.call(fn, 0));
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}
BENCHMARK(BM_LuaForeachArray)->Unit(benchmark::kMillisecond);
void BM_NivloFastCalls(benchmark::State &state)
{
  Vm vm;
  SQObjectPtr callee(SQNativeClosure::Create(vm.ss(), native_identity, 0)), fn = caller(vm, _OP_FASTCALL);
  // The native must carry this mark for _OP_FASTCALL. Apart from that and the opcode, the work
  // equals BM_NivloNativeCalls.
  _nativeclosure(callee)->_fastcall = 1;
  for (auto _ : state)
    benchmark::DoNotOptimize(vm.call(fn, {callee, SQObjectPtr(SQInteger(CALLS))}));
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}
BENCHMARK(BM_NivloFastCalls)->Unit(benchmark::kMillisecond);

// append(this, n): a = []; while (n) { a.append(n); n -= 1 } return n
void BM_NivloAppend(benchmark::State &state)
{
  Vm vm;
  ProtoBuilder b(vm.ss(), "append");
  b.stackSize(3).param("this").param("n");
  // A new array in every call, so its growth from empty is part of the measured time, as it is for
  // the table in the Lua chunk.
  b.op(_OP_NEWOBJ, 2, 0, 0, NOT_ARRAY);
  ProtoBuilder::Label top = b.label(), done = b.label();
  b.bind(top);
  b.jump(_OP_JZ, done, 1);
  // AAT_STACK says that the value comes from a register, here n in 1, and not from a literal. No
  // method lookup takes place.
  b.op(_OP_APPENDARRAY, 2, 1, AAT_STACK);
  b.op(_OP_ADDI, 1, -1, 1);
  b.jump(_OP_JMP, top);
  b.bind(done);
  b.ret(1);
  SQObjectPtr fn = vm.closure(b);
  for (auto _ : state)
    benchmark::DoNotOptimize(vm.call(fn, {SQObjectPtr(SQInteger(CALLS))}));
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}
BENCHMARK(BM_NivloAppend)->Unit(benchmark::kMillisecond);

void BM_LuaAppend(benchmark::State &state)
{
  Lua lua;
  // A second counter runs upward, because storing at n itself would begin at the far end and not
  // fill Lua's array part in order.
  const int fn = lua.function(
    "return function(n) local a = {} local i = 0 while n ~= 0 do i = i + 1 a[i] = n n = n - 1 end return n end");
  for (auto _ : state)
    benchmark::DoNotOptimize(lua.call(fn, CALLS));
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}
BENCHMARK(BM_LuaAppend)->Unit(benchmark::kMillisecond);

constexpr SQInt32 CONCATS = 100000;

// concat(this, n): while (n) { s = "x" + n; n -= 1 } return n
void BM_NivloConcat(benchmark::State &state)
{
  Vm vm;
  ProtoBuilder b(vm.ss(), "concat");
  b.stackSize(4).param("this").param("n");
  // Loaded once before the loop, so a step pays for the conversion and the joining only.
  b.op(_OP_LOAD, 3, b.literal("x"));
  ProtoBuilder::Label top = b.label(), done = b.label();
  b.bind(top);
  b.jump(_OP_JZ, done, 1);
  // The last operand is the left side and the middle one the right side, so this is "x" + n. For n
  // = 100000 it gives "x100000", and each step within a call makes a different text.
  b.op(_OP_ADD, 2, 1, 3);
  b.op(_OP_ADDI, 1, -1, 1);
  b.jump(_OP_JMP, top);
  b.bind(done);
  b.ret(1);
  SQObjectPtr fn = vm.closure(b);
  for (auto _ : state)
    benchmark::DoNotOptimize(vm.call(fn, {SQObjectPtr(SQInteger(CONCATS))}));
  state.SetItemsProcessed(int64_t(state.iterations()) * CONCATS);
}
BENCHMARK(BM_NivloConcat)->Unit(benchmark::kMillisecond);

void BM_LuaConcat(benchmark::State &state)
{
  Lua lua;
  const int fn = lua.function("return function(n) local s while n ~= 0 do s = \"x\" .. n n = n - 1 end return n end");
  for (auto _ : state)
    benchmark::DoNotOptimize(lua.call(fn, CONCATS));
  state.SetItemsProcessed(int64_t(state.iterations()) * CONCATS);
}
BENCHMARK(BM_LuaConcat)->Unit(benchmark::kMillisecond);
// A locked class with the fields a and x and the method m (returns this), and one instance.
struct FieldsClass
{
  // The class and its instance are both held here, so a FieldsClass must be declared after its Vm
  // to be released before it.
  SQObjectPtr cls, inst;
  explicit FieldsClass(Vm &vm)
  {
    cls = SQObjectPtr(sq_vm_new<SQClass>(vm.ss()->_alloc_ctx, vm.ss(), nullptr));
    // The last argument says whether the member is static. Here it is not, so each instance has
    // its own a and x.
    _class(cls)->NewSlot(vm.ss(), SQObjectPtr(vm.ss(), "a", -1), SQObjectPtr(SQInteger(0)), false);
    _class(cls)->NewSlot(vm.ss(), SQObjectPtr(vm.ss(), "x", -1), SQObjectPtr(SQInteger(0)), false);
    ProtoBuilder m(vm.ss(), "m");
    m.stackSize(1).param("this");
    // Returns register 0, which is this, like C.m in the Lua chunk.
    m.ret(0);
    _class(cls)->NewSlot(vm.ss(), SQObjectPtr(vm.ss(), "m", -1), vm.closure(m), false);
    // The first instance locks the class, so all fields and methods have to be added before this.
    inst = SQObjectPtr(_class(cls)->CreateInstance(vm.v));
  }
};

// fields(this, o, n): while (n) { o.x = o.x + 1; n -= 1 } return n
void BM_NivloInstanceFields(benchmark::State &state)
{
  Vm vm;
  FieldsClass fc(vm);
  ProtoBuilder b(vm.ss(), "fields");
  b.stackSize(4).param("this").param("o").param("n");
  const int x = b.literal("x");
  ProtoBuilder::Label top = b.label(), done = b.label();
  b.bind(top);
  b.jump(_OP_JZ, done, 2);
  // The same opcodes as in literalFields, but register 1 holds an instance. It is shared by all
  // iterations, so x goes on growing from call to call.
  b.op(_OP_GET_LITERAL, 3, x, 1);
  b.op(_OP_ADDI, 3, 1, 3);
  b.op(_OP_SET_LITERAL, 0xFF, x, 1, 3);
  b.op(_OP_ADDI, 2, -1, 2);
  b.jump(_OP_JMP, top);
  b.bind(done);
  b.ret(2);
  SQObjectPtr fn = vm.closure(b);
  for (auto _ : state)
    benchmark::DoNotOptimize(vm.call(fn, {fc.inst, SQObjectPtr(SQInteger(CALLS))}));
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}
BENCHMARK(BM_NivloInstanceFields)->Unit(benchmark::kMillisecond);

void BM_LuaInstanceFields(benchmark::State &state)
{
  Lua lua;
  // Both fields are present in the table itself, so neither the read nor the write has to consult
  // the empty metatable.
  const int fn = lua.function("local o = setmetatable({a = 0, x = 0}, {}) "
                              "return function(n) while n ~= 0 do o.x = o.x + 1; n = n - 1 end return n end");
  for (auto _ : state)
    benchmark::DoNotOptimize(lua.call(fn, CALLS));
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}
BENCHMARK(BM_LuaInstanceFields)->Unit(benchmark::kMillisecond);

// methods(this, o, n): while (n) { o.m(); n -= 1 } return n
void BM_NivloMethodCalls(benchmark::State &state)
{
  Vm vm;
  FieldsClass fc(vm);
  ProtoBuilder b(vm.ss(), "methods");
  b.stackSize(5).param("this").param("o").param("n");
  const int m = b.literal("m");
  ProtoBuilder::Label top = b.label(), done = b.label();
  b.bind(top);
  b.jump(_OP_JZ, done, 2);
  // Looks up m in the object in register 1, puts the method into 3 and the object into 4, where
  // the call expects this.
  b.op(_OP_PREPCALLK, 3, m, 1, 4);
  // The count of 1 is this alone.
  b.op(_OP_CALL, 3, 3, 4, 1);
  b.op(_OP_ADDI, 2, -1, 2);
  b.jump(_OP_JMP, top);
  b.bind(done);
  b.ret(2);
  SQObjectPtr fn = vm.closure(b);
  for (auto _ : state)
    benchmark::DoNotOptimize(vm.call(fn, {fc.inst, SQObjectPtr(SQInteger(CALLS))}));
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}
BENCHMARK(BM_NivloMethodCalls)->Unit(benchmark::kMillisecond);

void BM_LuaMethodCalls(benchmark::State &state)
{
  Lua lua;
  // The object does not hold m itself, so Lua finds the method through __index of its metatable.
  const int fn = lua.function("local C = {} C.__index = C function C.m(self) return self end "
                              "local o = setmetatable({a = 0, x = 0}, C) "
                              "return function(n) while n ~= 0 do o:m(); n = n - 1 end return n end");
  for (auto _ : state)
    benchmark::DoNotOptimize(lua.call(fn, CALLS));
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}
BENCHMARK(BM_LuaMethodCalls)->Unit(benchmark::kMillisecond);

// floats(this, n): x = 0.0; while (n) { x = x * 0.5 + 1.5; n -= 1 } return n
void BM_NivloFloatLoop(benchmark::State &state)
{
  Vm vm;
  ProtoBuilder b(vm.ss(), "floats");
  b.stackSize(5).param("this").param("n");
  // The opcode carries its float as an integer operand, so the bits are copied and the value is
  // not converted: 0.5f becomes 0x3F000000, where a cast would give 0.
  auto bits = [](float f) {
    SQInt32 i;
    memcpy(&i, &f, sizeof(i));
    return i;
  };
  b.op(_OP_LOADFLOAT, 2, bits(0.0f));
  b.op(_OP_LOADFLOAT, 3, bits(0.5f));
  b.op(_OP_LOADFLOAT, 4, bits(1.5f));
  ProtoBuilder::Label top = b.label(), done = b.label();
  b.bind(top);
  b.jump(_OP_JZ, done, 1);
  // From 0 the value goes to 1.5, 2.25 and 2.625 and closes in on 3, so the loop neither overflows
  // nor slows down on tiny numbers, however long it runs.
  b.op(_OP_MUL, 2, 3, 2);
  b.op(_OP_ADD, 2, 4, 2);
  b.op(_OP_ADDI, 1, -1, 1);
  b.jump(_OP_JMP, top);
  b.bind(done);
  b.ret(1);
  SQObjectPtr fn = vm.closure(b);
  for (auto _ : state)
    benchmark::DoNotOptimize(vm.call(fn, {SQObjectPtr(SQInteger(LOOP_STEPS))}));
  state.SetItemsProcessed(int64_t(state.iterations()) * LOOP_STEPS);
}
BENCHMARK(BM_NivloFloatLoop)->Unit(benchmark::kMillisecond);

void BM_LuaFloatLoop(benchmark::State &state)
{
  Lua lua;
  // Lua's floats are doubles by default, while the VM's loop starts from 32-bit constants.
  const int fn =
    lua.function("return function(n) local x = 0.0 while n ~= 0 do x = x * 0.5 + 1.5; n = n - 1 end return n end");
  for (auto _ : state)
    benchmark::DoNotOptimize(lua.call(fn, LOOP_STEPS));
  state.SetItemsProcessed(int64_t(state.iterations()) * LOOP_STEPS);
}
BENCHMARK(BM_LuaFloatLoop)->Unit(benchmark::kMillisecond);

// BM_LuaForeachTable writes this number out in its chunk, so both have to change together.
constexpr SQInt32 TABLE_SLOTS = 100000;

// sum(this, t): s = 0; foreach (k, v in t) s += v; return s, over string keys (as Lua's)
void BM_NivloForeachTable(benchmark::State &state)
{
  Vm vm;
  ProtoBuilder b(vm.ss(), "sum");
  b.stackSize(7).param("this").param("t");
  // The registers are laid out as in the array sum: the value arrives in 3 and the total stays in
  // 5.
  b.loadInt(5, 0);
  ProtoBuilder::Label body = b.label(), end = b.label();
  b.jump(_OP_PREFOREACH, end, 1, 0, 2);
  b.jump(_OP_POSTFOREACH, end, 1);
  b.bind(body);
  b.op(_OP_ADD, 5, 3, 5);
  b.jump(_OP_FOREACH, body, 1, 0, 2);
  b.bind(end);
  b.ret(5);
  SQObjectPtr fn = vm.closure(b);
  SQObjectPtr t(SQTable::Create(vm.ss(), TABLE_SLOTS));
  // Values run from 0 to 99999 here and from 1 to 100000 in Lua's table. The number of slots and
  // additions is the same.
  for (SQInt32 i = 0; i < TABLE_SLOTS; i++)
    _table(t)->NewSlot(SQObjectPtr(vm.ss(), ("k" + std::to_string(i)).c_str(), -1), SQObjectPtr(SQInteger(i)));
  for (auto _ : state)
    benchmark::DoNotOptimize(vm.call(fn, {t}));
  state.SetItemsProcessed(int64_t(state.iterations()) * TABLE_SLOTS);
}
BENCHMARK(BM_NivloForeachTable)->Unit(benchmark::kMillisecond);

void BM_LuaForeachTable(benchmark::State &state)
{
  Lua lua;
  // The table is built when the chunk runs, so the timed calls only walk it.
  const int fn = lua.function("local t = {} for i = 1, 100000 do t[\"k\" .. i] = i end "
                              "return function(n) local s = 0 for _, v in pairs(t) do s = s + v end return s end");
  for (auto _ : state)
    benchmark::DoNotOptimize(lua.call(fn, 0));
  state.SetItemsProcessed(int64_t(state.iterations()) * TABLE_SLOTS);
}
BENCHMARK(BM_LuaForeachTable)->Unit(benchmark::kMillisecond);
// keys(this, t, n): while (n) { t.x = t.x + 1; n -= 1 } return n, with the key a literal (GET_LITERAL /
// SET_LITERAL, state.range(0) == 0) or in a register (GET / SET), on a table of state.range(1) keys
// (more than 32 nodes: the literal caches do not apply).
void BM_NivloTableKeys(benchmark::State &state)
{
  Vm vm;
  const bool literal = state.range(0) == 0;
  ProtoBuilder b(vm.ss(), "keys");
  b.stackSize(5).param("this").param("t").param("n");
  const int x = b.literal("x");
  // Loaded in both variants, although only GET and SET read register 4. This way the variants
  // differ in nothing but the two opcodes inside the loop.
  b.op(_OP_LOAD, 4, x);
  ProtoBuilder::Label top = b.label(), done = b.label();
  b.bind(top);
  b.jump(_OP_JZ, done, 2);
  if (literal)
    b.op(_OP_GET_LITERAL, 3, x, 1);
  else
    b.op(_OP_GET, 3, 4, 1, 0);
  b.op(_OP_ADDI, 3, 1, 3);
  if (literal)
    b.op(_OP_SET_LITERAL, 0xFF, x, 1, 3);
  else
    b.op(_OP_SET, 0xFF, 4, 1, 3);
  b.op(_OP_ADDI, 2, -1, 2);
  b.jump(_OP_JMP, top);
  b.bind(done);
  b.ret(2);
  SQObjectPtr fn = vm.closure(b);
  SQObjectPtr t(SQTable::Create(vm.ss(), 0));
  // Starts at 1 because "x" takes the last place: an argument of 2 gives k1 and x, an argument of
  // 100 gives k1 to k99 and x.
  for (int64_t i = 1; i < state.range(1); i++)
    _table(t)->NewSlot(SQObjectPtr(vm.ss(), ("k" + std::to_string(i)).c_str(), -1), SQObjectPtr(SQInteger(0)));
  _table(t)->NewSlot(SQObjectPtr(vm.ss(), "x", -1), SQObjectPtr(SQInteger(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(vm.call(fn, {t, SQObjectPtr(SQInteger(CALLS))}));
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}
BENCHMARK(BM_NivloTableKeys)->ArgsProduct({{0, 1}, {2, 100}})->Unit(benchmark::kMillisecond);

void BM_LuaTableKeys(benchmark::State &state)
{
  Lua lua;
  // One filler key fewer than the argument, since x is already there. The key is read from the
  // local k, so this one chunk is the peer of the literal and the register variant alike.
  const std::string chunk = "local t = {x = 0} for i = 1, " + std::to_string(state.range(1) - 1) +
                            " do t[\"k\" .. i] = 0 end local k = \"x\" "
                            "return function(n) while n ~= 0 do t[k] = t[k] + 1; n = n - 1 end return n end";
  const int fn = lua.function(chunk.c_str());
  for (auto _ : state)
    benchmark::DoNotOptimize(lua.call(fn, CALLS));
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}
// The first argument is not read. It only gives the names the same form as those of
// BM_NivloTableKeys.
BENCHMARK(BM_LuaTableKeys)->Args({0, 2})->Args({0, 100})->Unit(benchmark::kMillisecond);

// The embedding API's paths natives use: pushing strings, calling from native code, table reads and raw
// writes, and full collections, each against Lua's C API doing the same.
constexpr int API_STRINGS = 100000;

void BM_NivloApiPushString(benchmark::State &state)
{
  Vm vm;
  const bool fresh = state.range(0) != 0;
  int round = 0;
  for (auto _ : state)
  {
    state.PauseTiming();
    // texts returns STRINGS entries and the loop reads the first API_STRINGS of them, so the
    // latter must not be the larger.
    const std::vector<std::string> t = texts(16, fresh, round++);
    state.ResumeTiming();
    for (int i = 0; i < API_STRINGS; i++)
    {
      sq_pushstring(vm.v, t[i].data(), SQInteger(t[i].size()));
      // Unlike in BM_NivloIntern, this benchmark holds on to no string once it has been popped.
      sq_poptop(vm.v);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * API_STRINGS);
}
BENCHMARK(BM_NivloApiPushString)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LuaApiPushString(benchmark::State &state)
{
  Lua lua;
  const bool fresh = state.range(0) != 0;
  int round = 0;
  for (auto _ : state)
  {
    state.PauseTiming();
    const std::vector<std::string> t = texts(16, fresh, round++);
    state.ResumeTiming();
    for (int i = 0; i < API_STRINGS; i++)
    {
      // Pushing a string can also run a step of Lua's collector. No collection is forced here, so
      // that work falls into the timed part.
      lua_pushlstring(lua.L, t[i].data(), t[i].size());
      lua_pop(lua.L, 1);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * API_STRINGS);
}
BENCHMARK(BM_LuaApiPushString)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

SQInteger api_identity(HSRAVODIZVM v)
{
  // Index 1 is this, so the first argument is at 2. The API call stands where native_identity
  // works on the VM directly.
  sq_push(v, 2);
  return 1;
}

// Calls a native (0) or a script function (1) of one argument from native code.
void BM_NivloApiCall(benchmark::State &state)
{
  Vm vm;
  if (state.range(0))
  {
    ProtoBuilder b(vm.ss(), "identity");
    b.stackSize(2).param("this").param("x");
    b.ret(1);
    // The stack slot takes its own reference, so the closure outlives the temporary it came from.
    sq_pushobj(vm.v, vm.closure(b));
  }
  else
    sq_newclosure(vm.v, api_identity, 0);
  for (auto _ : state)
  {
    for (int i = 0; i < CALLS; i++)
    {
      sq_pushnull(vm.v);
      sq_pushinteger(vm.v, i);
      // Pops null and the integer and leaves the result above the function. Removing the result
      // brings the function back to the top, ready for the next turn.
      sq_call(vm.v, 2, SQTrue, SQFalse);
      sq_poptop(vm.v);
    }
  }
  sq_poptop(vm.v);
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}
BENCHMARK(BM_NivloApiCall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LuaApiCall(benchmark::State &state)
{
  Lua lua;
  int ref = LUA_NOREF;
  if (state.range(0))
    ref = lua.function("return function(x) return x end");
  else
  {
    // Stored in the registry so that both kinds of function are pushed by the same code below.
    lua_pushcfunction(lua.L, lua_identity);
    ref = luaL_ref(lua.L, LUA_REGISTRYINDEX);
  }
  lua_rawgeti(lua.L, LUA_REGISTRYINDEX, ref);
  for (auto _ : state)
  {
    for (int i = 0; i < CALLS; i++)
    {
      // Unlike sq_call, lua_call consumes the function, so each turn calls a copy and keeps the
      // original underneath.
      lua_pushvalue(lua.L, -1);
      lua_pushinteger(lua.L, i);
      lua_call(lua.L, 1, 1);
      lua_pop(lua.L, 1);
    }
  }
  lua_pop(lua.L, 1);
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}
BENCHMARK(BM_LuaApiCall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Raw writes, then reads with delegates, of 10^4 string keys on one table.
constexpr int API_KEYS = 10000;

void BM_NivloApiTable(benchmark::State &state)
{
  Vm vm;
  // The fixed round number gives both sides the same keys. There are STRINGS of them, of which the
  // first API_KEYS are used.
  const std::vector<std::string> keys = texts(12, true, 7);
  // One table for all iterations: the first pass adds the keys, the later ones overwrite their
  // values.
  sq_newtable(vm.v);
  for (auto _ : state)
  {
    for (int i = 0; i < API_KEYS; i++)
    {
      sq_pushstring(vm.v, keys[i].data(), SQInteger(keys[i].size()));
      sq_pushinteger(vm.v, i);
      // The table is below key and value at -3. Both are popped, so the table is on top again.
      sq_rawset(vm.v, -3);
    }
    for (int i = 0; i < API_KEYS; i++)
    {
      sq_pushstring(vm.v, keys[i].data(), SQInteger(keys[i].size()));
      // The key is replaced by the value found, which the next call removes.
      sq_get(vm.v, -2);
      sq_poptop(vm.v);
    }
  }
  sq_poptop(vm.v);
  // Doubled because each key is written once and read once: 20000 items per iteration.
  state.SetItemsProcessed(int64_t(state.iterations()) * API_KEYS * 2);
}
BENCHMARK(BM_NivloApiTable)->Unit(benchmark::kMillisecond);

void BM_LuaApiTable(benchmark::State &state)
{
  Lua lua;
  const std::vector<std::string> keys = texts(12, true, 7);
  lua_newtable(lua.L);
  for (auto _ : state)
  {
    for (int i = 0; i < API_KEYS; i++)
    {
      lua_pushlstring(lua.L, keys[i].data(), keys[i].size());
      lua_pushinteger(lua.L, i);
      lua_rawset(lua.L, -3);
    }
    for (int i = 0; i < API_KEYS; i++)
    {
      lua_pushlstring(lua.L, keys[i].data(), keys[i].size());
      // Not a raw read, so a metatable would be respected, in keeping with sq_get on the other
      // side.
      lua_gettable(lua.L, -2);
      lua_pop(lua.L, 1);
    }
  }
  lua_pop(lua.L, 1);
  state.SetItemsProcessed(int64_t(state.iterations()) * API_KEYS * 2);
}
BENCHMARK(BM_LuaApiTable)->Unit(benchmark::kMillisecond);

// A full collection over 10^6 live arrays held by one array (0), or over 10^5 unreachable two-array
// cycles made again before each collection (1).
void BM_NivloApiCollect(benchmark::State &state)
{
  Vm vm;
  const bool cycles = state.range(0) != 0;
  if (!cycles)
  {
    // This array stays on the stack and keeps everything in it reachable, so each collection has
    // to visit all the arrays and may free none.
    sq_newarray(vm.v, 0);
    for (int i = 0; i < 1000000; i++)
    {
      sq_newarray(vm.v, 0);
      sq_arrayappend(vm.v, -2);
    }
  }
  for (auto _ : state)
  {
    if (cycles)
    {
      state.PauseTiming();
      // The previous collection freed the cycles, so they are made again each time, with the clock
      // stopped.
      for (int i = 0; i < 100000; i++)
      {
        sq_newarray(vm.v, 0);
        sq_newarray(vm.v, 0);
        // With a below b on the stack, a copy of a goes into b. Then a copy of b goes into a,
        // which is at -3 by that time.
        sq_push(vm.v, -2);
        sq_arrayappend(vm.v, -2);
        sq_push(vm.v, -1);
        sq_arrayappend(vm.v, -3);
        // Drops the last references from outside. Each array still holds the other, so reference
        // counts alone cannot free them and the collector has to.
        sq_pop(vm.v, 2);
      }
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(sq_collectgarbage(vm.v));
  }
  sq_settop(vm.v, 0);
}
BENCHMARK(BM_NivloApiCollect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LuaApiCollect(benchmark::State &state)
{
  Lua lua;
  const bool cycles = state.range(0) != 0;
  // Stops automatic collection, which could otherwise clear cycles while they are being built. An
  // explicit LUA_GCCOLLECT still runs in full.
  lua_gc(lua.L, LUA_GCSTOP);
  if (!cycles)
  {
    lua_createtable(lua.L, 1000000, 0);
    for (int i = 1; i <= 1000000; i++)
    {
      lua_newtable(lua.L);
      lua_rawseti(lua.L, -2, i);
    }
  }
  for (auto _ : state)
  {
    if (cycles)
    {
      state.PauseTiming();
      for (int i = 0; i < 100000; i++)
      {
        lua_newtable(lua.L);
        lua_newtable(lua.L);
        // The same pair as on the VM side: each table holds the other at index 1, and the pop
        // leaves both unreachable.
        lua_pushvalue(lua.L, -2);
        lua_rawseti(lua.L, -2, 1);
        lua_pushvalue(lua.L, -1);
        lua_rawseti(lua.L, -3, 1);
        lua_pop(lua.L, 2);
      }
      state.ResumeTiming();
    }
    lua_gc(lua.L, LUA_GCCOLLECT);
  }
  lua_settop(lua.L, 0);
}
BENCHMARK(BM_LuaApiCollect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
  // The library appends the arguments to a benchmark's name, so "BM_NivloIntern/100/1" is the run
  // with new texts of 100 bytes. Rows must use these full names. Some Lua runs serve more than one
  // row: BM_LuaNativeCalls is the peer of both the normal and the fast native calls, and
  // BM_LuaTableKeys of both the literal and the register keys.
  return bench_main_with_ratios(argc, argv,
    {{"nivlo_vs_lua_countdown", "BM_NivloCountdown", "BM_LuaCountdown"},
      {"nivlo_vs_lua_script_calls", "BM_NivloScriptCalls", "BM_LuaScriptCalls"},
      {"nivlo_vs_lua_native_calls", "BM_NivloNativeCalls", "BM_LuaNativeCalls"},
      {"nivlo_vs_lua_generator", "BM_NivloGenerator", "BM_LuaGenerator"},
      {"nivlo_vs_lua_intern_8_existing", "BM_NivloIntern/8/0", "BM_LuaIntern/8/0"},
      {"nivlo_vs_lua_intern_8_new", "BM_NivloIntern/8/1", "BM_LuaIntern/8/1"},
      {"nivlo_vs_lua_intern_100_existing", "BM_NivloIntern/100/0", "BM_LuaIntern/100/0"},
      {"nivlo_vs_lua_intern_100_new", "BM_NivloIntern/100/1", "BM_LuaIntern/100/1"},
      {"nivlo_vs_lua_table_16", "BM_NivloTable/16", "BM_LuaTable/16"},
      {"nivlo_vs_lua_table_10000", "BM_NivloTable/10000", "BM_LuaTable/10000"},
      {"nivlo_vs_lua_fib27", "BM_NivloFib", "BM_LuaFib"},
      {"nivlo_compiled_vs_lua_fib27", "BM_NivloCompiledFib/0", "BM_LuaFibHook/0"},
      {"nivlo_compiled_vs_built_fib27", "BM_NivloCompiledFib/0", "BM_NivloFib"},
      {"nivlo_debug_build_vs_plain_fib27", "BM_NivloCompiledFib/1", "BM_NivloCompiledFib/0"},
      {"nivlo_vs_lua_fib27_line_hook", "BM_NivloCompiledFib/2", "BM_LuaFibHook/1"},
      {"nivlo_vs_lua_literal_fields", "BM_NivloLiteralFields", "BM_LuaLiteralFields"},
      {"nivlo_vs_lua_foreach_array", "BM_NivloForeachArray", "BM_LuaForeachArray"},
      {"nivlo_fastcall_vs_lua_native_calls", "BM_NivloFastCalls", "BM_LuaNativeCalls"},
      {"nivlo_vs_lua_append", "BM_NivloAppend", "BM_LuaAppend"},
      {"nivlo_vs_lua_concat", "BM_NivloConcat", "BM_LuaConcat"},
      {"nivlo_vs_lua_instance_fields", "BM_NivloInstanceFields", "BM_LuaInstanceFields"},
      {"nivlo_vs_lua_method_calls", "BM_NivloMethodCalls", "BM_LuaMethodCalls"},
      {"nivlo_vs_lua_float_loop", "BM_NivloFloatLoop", "BM_LuaFloatLoop"},
      {"nivlo_vs_lua_foreach_table", "BM_NivloForeachTable", "BM_LuaForeachTable"},
      {"nivlo_vs_lua_literal_keys_cached", "BM_NivloTableKeys/0/2", "BM_LuaTableKeys/0/2"},
      {"nivlo_vs_lua_literal_keys_uncached", "BM_NivloTableKeys/0/100", "BM_LuaTableKeys/0/100"},
      {"nivlo_vs_lua_get_set_keys_2", "BM_NivloTableKeys/1/2", "BM_LuaTableKeys/0/2"},
      {"nivlo_vs_lua_get_set_keys_100", "BM_NivloTableKeys/1/100", "BM_LuaTableKeys/0/100"},
      {"nivlo_vs_lua_api_pushstring_existing", "BM_NivloApiPushString/0", "BM_LuaApiPushString/0"},
      {"nivlo_vs_lua_api_pushstring_new", "BM_NivloApiPushString/1", "BM_LuaApiPushString/1"},
      {"nivlo_vs_lua_api_call_native", "BM_NivloApiCall/0", "BM_LuaApiCall/0"},
      {"nivlo_vs_lua_api_call_script", "BM_NivloApiCall/1", "BM_LuaApiCall/1"},
      {"nivlo_vs_lua_api_table_rawset_get", "BM_NivloApiTable", "BM_LuaApiTable"},
      {"nivlo_vs_lua_api_collect_live", "BM_NivloApiCollect/0", "BM_LuaApiCollect/0"},
      {"nivlo_vs_lua_api_collect_cycles", "BM_NivloApiCollect/1", "BM_LuaApiCollect/1"}});
}
