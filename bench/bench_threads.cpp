// The frame allocator against malloc, and delayed-action throughput with four producer threads.
#include <memory/tmv_framemem.h>
#include <util/tmv_delayedAction.h>
#include <benchmark/benchmark.h>
#include <atomic>
#include <stdlib.h>
#include <thread>
#include <vector>

namespace
{
// A burst of short-lived blocks freed in reverse order, as temporary containers use them.
template <bool Frame>
void BM_ShortLivedBlocks(benchmark::State &state)
{
  const size_t size = size_t(state.range(0));
  void *blocks[16];
  if (Frame && !as_framemem())
    alloc_thread_framemem(0);
  IMemAlloc *fm = framemem_ptr();
  for (auto _ : state)
  {
    for (void *&b : blocks)
      b = Frame ? fm->alloc(size) : malloc(size);
    benchmark::DoNotOptimize(blocks);
    for (int i = 15; i >= 0; i--)
      Frame ? fm->free(blocks[i]) : free(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_ShortLivedBlocks<true>)->Name("FrameMem/alloc_free")->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_ShortLivedBlocks<false>)->Name("malloc/alloc_free")->Arg(16)->Arg(256)->Arg(4096);

void BM_FrameRegion(benchmark::State &state)
{
  if (!as_framemem())
    alloc_thread_framemem(0);
  for (auto _ : state)
  {
    FramememScopedRegion region;
    for (int i = 0; i < 16; i++)
      benchmark::DoNotOptimize(framemem_ptr()->alloc(64));
  }
  state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_FrameRegion)->Name("FrameMem/region_of_16");

// Four threads queue actions while the main thread runs perform passes until all have run.
void BM_DelayedActionsFourProducers(benchmark::State &state)
{
  init_main_thread_id();
  set_delayed_action_max_quota(1000000);
  const int per_thread = int(state.range(0));
  for (auto _ : state)
  {
    std::atomic<int> ran{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; t++)
      producers.emplace_back([&] {
        for (int i = 0; i < per_thread; i++)
          add_delayed_action(make_delayed_action([&ran] { ran.fetch_add(1, std::memory_order_relaxed); }));
      });
    while (ran.load(std::memory_order_relaxed) < 4 * per_thread)
      perform_delayed_actions();
    for (auto &p : producers)
      p.join();
  }
  state.SetItemsProcessed(state.iterations() * 4 * per_thread);
}
BENCHMARK(BM_DelayedActionsFourProducers)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
