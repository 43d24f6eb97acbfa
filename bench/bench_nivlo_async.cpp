// The async runtime: pump throughput over 10^6 awaits of settled values beside the same generator resumed
// directly; a fault settled through a chain of 10^4 waiting tasks; callbacks posted by 4 producer threads and
// drained by pumps, beside a std::mutex + std::vector queue doing the same in the same run.
#include "bench_ratio.h"
#include <benchmark/benchmark.h>
#include <atomic>
#include <mutex>
#include <sqasync/sqasync.h>
#include <sqgenerator.h>
#include <sqvm.h>
#include <sravodiz.h>
#include <string.h>
#include <thread>
#include <vector>

namespace
{
constexpr int CHAIN = 10000;
constexpr int PRODUCERS = 4;
constexpr int PER_PRODUCER = 100000;

struct Vm
{
  HSRAVODIZVM v = sq_open(1024);
  Vm()
  {
    sqasync::bind(v);
    sq_pushroottable(v);
    sqasync_register(v);
    sq_pop(v, 1);
  }
  ~Vm() { sq_close(v); }
  // Runs a script with the root table as "this" and as its compile-time names; its result.
  SQObjectPtr run(const char *src)
  {
    const SQInteger top = sq_gettop(v);
    SQObjectPtr res;
    if (SQ_SUCCEEDED(sq_compile(v, src, SQInteger(strlen(src)), "bench.nut", SQTrue, &v->_roottable)))
    {
      sq_pushroottable(v);
      if (SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue)))
        res = v->GetAt(v->_top - 1);
    }
    sq_settop(v, top);
    return res;
  }
};

void BM_AsyncAwaitSettled(benchmark::State &state)
{
  Vm vm;
  SQInteger steps = 0;
  for (auto _ : state)
  {
    vm.run("async function loop(n) { for (local i = 0; i < n; i++) await i }\nloop(1000000)");
    while (sqasync::has_pending(vm.v))
      steps += sqasync::pump(vm.v, 1 << 20);
  }
  state.SetItemsProcessed(steps);
}

void BM_GeneratorResumeDirect(benchmark::State &state)
{
  Vm vm;
  SQInteger steps = 0;
  for (auto _ : state)
  {
    SQObjectPtr gen = vm.run("function loop(n) { for (local i = 0; i < n; i++) yield i }\nreturn loop(1000000)");
    SQObjectPtr out, sent;
    SQGenerator *g = _generator(gen);
    while (g->_state != SQGenerator::eDead && g->RunStep(vm.v, out, SQGenerator::RESUME_VALUE, sent))
    {
      sent = out;
      steps++;
    }
  }
  state.SetItemsProcessed(steps);
}

void BM_AsyncFaultThroughChain(benchmark::State &state)
{
  Vm vm;
  sq_setprintfunc(vm.v, nullptr, nullptr);
  for (auto _ : state)
  {
    state.PauseTiming();
    vm.run("::root <- Future()\n"
           "async function link(prev) { return await prev }\n"
           "local prev = ::root\n"
           "for (local i = 0; i < 10000; i++)\n"
           "  prev = link(prev)\n"
           "::last <- prev");
    sqasync::pump(vm.v, 1 << 20);
    state.ResumeTiming();
    vm.run("::root.reject(\"chain\")");
    state.PauseTiming();
    sqasync::pump(vm.v, 1 << 20);
    vm.run("::root <- null\n::last <- null");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * CHAIN);
}

std::atomic<int64_t> g_ran{0};
void count_callback(void *) { g_ran.fetch_add(1, std::memory_order_relaxed); }

// One round: PRODUCERS threads post PER_PRODUCER callbacks each while this thread drains until all ran.
template <typename Post, typename Drain>
void producers_round(Post post, Drain drain)
{
  g_ran = 0;
  std::vector<std::thread> producers;
  for (int p = 0; p < PRODUCERS; p++)
    producers.emplace_back([&] {
      for (int i = 0; i < PER_PRODUCER; i++)
        post();
    });
  while (g_ran.load(std::memory_order_relaxed) < PRODUCERS * PER_PRODUCER)
    drain();
  for (std::thread &t : producers)
    t.join();
}

void BM_AsyncPostFromProducers(benchmark::State &state)
{
  Vm vm;
  for (auto _ : state)
    producers_round([&] { sqasync::post_from_any_thread(vm.v, &count_callback, nullptr); },
      [&] { sqasync::pump(vm.v, 1 << 20); });
  state.SetItemsProcessed(int64_t(state.iterations()) * PRODUCERS * PER_PRODUCER);
}

// The plain queue: producers append under a mutex, the consumer swaps the vector out and runs it.
struct PlainQueue
{
  struct Record
  {
    void (*fn)(void *);
    void *data;
  };
  std::mutex lock;
  std::vector<Record> queue;
  std::vector<Record> running;
  void post(void (*fn)(void *), void *data)
  {
    std::lock_guard<std::mutex> g(lock);
    queue.push_back({fn, data});
  }
  void drain()
  {
    {
      std::lock_guard<std::mutex> g(lock);
      running.swap(queue);
    }
    for (const Record &r : running)
      r.fn(r.data);
    running.clear();
  }
};

void BM_MutexVectorFromProducers(benchmark::State &state)
{
  PlainQueue q;
  for (auto _ : state)
    producers_round([&] { q.post(&count_callback, nullptr); }, [&] { q.drain(); });
  state.SetItemsProcessed(int64_t(state.iterations()) * PRODUCERS * PER_PRODUCER);
}
} // namespace

BENCHMARK(BM_AsyncAwaitSettled)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GeneratorResumeDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AsyncFaultThroughChain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AsyncPostFromProducers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MutexVectorFromProducers)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
  return bench_main_with_ratios(argc, argv,
    {{"async_await_vs_generator_resume", "BM_AsyncAwaitSettled/real_time", "BM_GeneratorResumeDirect/real_time"},
      {"async_post_vs_mutex_vector", "BM_AsyncPostFromProducers/real_time", "BM_MutexVectorFromProducers/real_time"}});
}
