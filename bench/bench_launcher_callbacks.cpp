// The launcher's script callback queue: pushes and runs of calls to an empty script function, from one thread
// and from eight, plain and with duplicate replacement into a queue of 1,000 calls, against a std::mutex and a
// std::deque of std::function making the same script calls; and the script host's start with every module
// and a generated 2,000-line script.nut, against Lua 5.4 opening its libraries and running the same script.
#include "bench_ratio.h"
#include "bench_script_host.h"
#include <fileManager.h>
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#include <osApiWrappers/tmv_threads.h>
#include <sqstdlib/sqstdaux.h>
#include <stdlib.h>
#include <string.h>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
constexpr int CALLS = 1000;
constexpr int THREADS = 8;

// A VM with CALLS empty functions of distinct names in the root table.
struct Vm
{
  Vm()
  {
    init_main_thread_id();
    v = sq_open(1024);
    std::string src;
    for (int i = 0; i < CALLS; i++)
      src += "::f" + std::to_string(i) + " <- function f" + std::to_string(i) + "(_x) {}\n";
    sq_compile(v, src.c_str(), SQInteger(src.size()), "bench.nut", SQTrue, nullptr);
    sq_pushroottable(v);
    sq_call(v, 1, SQFalse, SQTrue);
    sq_settop(v, 0);
    for (int i = 0; i < CALLS; i++)
      fns.emplace_back(Sqbind::RootTable(v).GetSlot(("f" + std::to_string(i)).c_str()));
  }
  ~Vm()
  {
    fns.clear();
    sq_close(v);
  }
  HSRAVODIZVM v;
  std::vector<Sqbind::Object> fns;
};

Vm &vm()
{
  static Vm instance;
  return instance;
}

void call_empty(HSRAVODIZVM v, const Sqbind::Object &fn)
{
  const SQInteger top = sq_gettop(v);
  sq_pushobj(v, fn.GetObject());
  sq_pushroottable(v);
  sq_pushinteger(v, 0);
  sq_call(v, 2, SQFalse, SQTrue);
  sq_settop(v, top);
}

// The peer: a locked deque of closures, with the same duplicate scan when asked.
struct PeerQueue
{
  struct Item
  {
    const Sqbind::Object *fn;
    std::function<void()> call;
  };
  void push(const Sqbind::Object *fn, bool replace)
  {
    std::lock_guard<std::mutex> g(lock);
    if (replace)
      for (Item &it : items)
        if (it.fn->GetObject()._unVal.pRefCounted == fn->GetObject()._unVal.pRefCounted)
        {
          it.call = [fn] { call_empty(fn->GetVM(), *fn); };
          return;
        }
    items.push_back({fn, [fn] { call_empty(fn->GetVM(), *fn); }});
  }
  bool act()
  {
    std::function<void()> f;
    {
      std::lock_guard<std::mutex> g(lock);
      if (items.empty())
        return false;
      f = std::move(items.front().call);
      items.pop_front();
    }
    f();
    std::lock_guard<std::mutex> g(lock);
    return !items.empty();
  }
  std::mutex lock;
  std::deque<Item> items;
};

// Each producer pushes its share; the main thread runs calls until all are pushed and run.
template <class Push, class Act>
void produce(int threads, bool replace, Push push, Act act)
{
  Vm &m = vm();
  if (threads == 1)
  {
    for (int i = 0; i < CALLS; i++)
      push(&m.fns[replace ? i : 0], replace);
    while (act())
      ;
    return;
  }
  std::atomic<int> done{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; t++)
    workers.emplace_back([&, t] {
      for (int i = t; i < CALLS; i += threads)
        push(&m.fns[replace ? i : 0], replace);
      ++done;
    });
  while (done < threads)
    act();
  for (std::thread &w : workers)
    w.join();
  while (act())
    ;
}

void BM_CbQueue(benchmark::State &state)
{
  const int threads = int(state.range(0));
  const bool replace = state.range(1) != 0;
  vm();
  for (auto _ : state)
    produce(
      threads, replace, [](const Sqbind::Object *fn, bool r) { (new ScriptCbCalleeInt(fn, 0, r))->queue(); },
      [] { return cb_queue.act(); });
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}

void BM_MutexDequeFunction(benchmark::State &state)
{
  const int threads = int(state.range(0));
  const bool replace = state.range(1) != 0;
  vm();
  PeerQueue peer;
  for (auto _ : state)
    produce(
      threads, replace, [&](const Sqbind::Object *fn, bool r) { peer.push(fn, r); }, [&] { return peer.act(); });
  state.SetItemsProcessed(int64_t(state.iterations()) * CALLS);
}

// A generated script of 2,000 lines: functions put in the root table, and a loop over part of them.
struct ScriptFolder
{
  ScriptFolder()
  {
    char tmpl[] = "/tmp/bench_launcher_callbacks_XXXXXX";
    dir = mkdtemp(tmpl);
    std::string nut, lua;
    const int functions = 1990;
    for (int i = 0; i < functions; i++)
    {
      nut += "getroottable().g" + std::to_string(i) + " <- function(x) { return x + " + std::to_string(i) + " }\n";
      lua += "function g" + std::to_string(i) + "(x) return x + " + std::to_string(i) + " end\n";
    }
    for (const char *m : {"math", "string", "tamro.math", "tamro.time", "DataBlock", "tamro.workcycle", "eventbus"})
      nut += std::string("require(\"") + m + "\")\n", lua += "local _ = math\n";
    nut += "local s = 0\n";
    lua += "local s = 0\n";
    nut += "s = ::g1(s)\n";
    lua += "s = g1(s)\n";
    std::ofstream(dir + "/script.nut") << nut;
    luaSource = lua;
    fm.addFolder("", ZvPath(dir.c_str()));
  }
  ~ScriptFolder() { std::filesystem::remove_all(dir); }
  std::string dir, luaSource;
  FileManager fm{false, true};
};

ScriptFolder &folder()
{
  static ScriptFolder f;
  return f;
}

void BM_InitScript(benchmark::State &state)
{
  init_main_thread_id();
  file_manager = &folder().fm;
  for (auto _ : state)
  {
    if (!launcher_script::init_script())
      state.SkipWithError("init_script failed");
    bench_stop_script_host_untimed(state);
  }
  file_manager = nullptr;
}

void BM_Lua54OpenLibsAndRun(benchmark::State &state)
{
  const std::string &src = folder().luaSource;
  for (auto _ : state)
  {
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_loadbuffer(L, src.data(), src.size(), "script") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
      state.SkipWithError("lua failed");
    state.PauseTiming();
    lua_close(L);
    state.ResumeTiming();
  }
}
} // namespace

BENCHMARK(BM_CbQueue)->Args({1, 0})->Args({1, 1})->Args({THREADS, 0})->Args({THREADS, 1})->UseRealTime();
BENCHMARK(BM_MutexDequeFunction)->Args({1, 0})->Args({1, 1})->Args({THREADS, 0})->Args({THREADS, 1})->UseRealTime();
BENCHMARK(BM_InitScript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua54OpenLibsAndRun)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
  return bench_main_with_ratios(argc, argv,
    {{"launcher_cb_queue_one_thread_vs_mutex_deque", "BM_CbQueue/1/0/real_time", "BM_MutexDequeFunction/1/0/real_time"},
      {"launcher_cb_queue_one_thread_replace_vs_mutex_deque", "BM_CbQueue/1/1/real_time",
        "BM_MutexDequeFunction/1/1/real_time"},
      {"launcher_cb_queue_eight_threads_vs_mutex_deque", "BM_CbQueue/8/0/real_time",
        "BM_MutexDequeFunction/8/0/real_time"},
      {"launcher_cb_queue_eight_threads_replace_vs_mutex_deque", "BM_CbQueue/8/1/real_time",
        "BM_MutexDequeFunction/8/1/real_time"},
      {"launcher_init_script_vs_lua54", "BM_InitScript", "BM_Lua54OpenLibsAndRun"}});
}
