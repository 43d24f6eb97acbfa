// The engine allocator (counted, through the default entry points and the process's malloc) against the
// C library's own heap calls beneath it, on one thread and on eight.
#include "bench_ratio.h"
#include <memory/tmv_memBase.h>
#include <benchmark/benchmark.h>
#include <stddef.h>
#include <stdlib.h>

extern "C"
{
  void *__libc_malloc(size_t size);
  void __libc_free(void *p);
}

namespace
{
struct LibcHeap
{
  static void *alloc(size_t n) { return __libc_malloc(n); }
  static void free(void *p) { __libc_free(p); }
};
struct EngineMemalloc
{
  static void *alloc(size_t n) { return memalloc(n); }
  static void free(void *p) { memfree_anywhere(p); }
};
struct EngineDefault
{
  static void *alloc(size_t n) { return memalloc_default(n); }
  static void free(void *p) { memfree_default(p); }
};
struct ProcessMalloc
{
  static void *alloc(size_t n) { return malloc(n); }
  static void free(void *p) { ::free(p); }
};

// One block allocated and freed at once: the cost of the call pair and the counters.
template <typename Heap>
void BM_AllocFree(benchmark::State &state)
{
  const size_t size = size_t(state.range(0));
  for (auto _ : state)
  {
    void *p = Heap::alloc(size);
    benchmark::DoNotOptimize(p);
    Heap::free(p);
  }
  state.SetItemsProcessed(state.iterations());
}

// A working set of mixed sizes freed out of order, as containers and strings use the heap.
template <typename Heap>
void BM_MixedBatch(benchmark::State &state)
{
  constexpr int batch = 64;
  void *live[batch];
  for (auto _ : state)
  {
    for (int i = 0; i < batch; i++)
      live[i] = Heap::alloc(size_t(16 + (i * 97) % 2000));
    benchmark::DoNotOptimize(live);
    for (int i = 0; i < batch; i++)
      Heap::free(live[(i * 37) % batch]);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}

// Each case of the engine runs right after the same case of the C library, so that both see the same load of
// the machine.
#define TMV_HEAP_CASE(heap, size, threads) \
  BENCHMARK_TEMPLATE(BM_AllocFree, heap)->Arg(size)->Threads(threads)->UseRealTime()
#define TMV_HEAP_CASES(size, threads)                                                                 \
  TMV_HEAP_CASE(LibcHeap, size, threads);                                                              \
  TMV_HEAP_CASE(EngineMemalloc, size, threads);                                                        \
  TMV_HEAP_CASE(EngineDefault, size, threads);                                                         \
  TMV_HEAP_CASE(ProcessMalloc, size, threads)
#define TMV_BATCH_CASES(threads)                                                                      \
  BENCHMARK_TEMPLATE(BM_MixedBatch, LibcHeap)->Threads(threads)->UseRealTime();                        \
  BENCHMARK_TEMPLATE(BM_MixedBatch, EngineMemalloc)->Threads(threads)->UseRealTime();                  \
  BENCHMARK_TEMPLATE(BM_MixedBatch, EngineDefault)->Threads(threads)->UseRealTime();                   \
  BENCHMARK_TEMPLATE(BM_MixedBatch, ProcessMalloc)->Threads(threads)->UseRealTime()

TMV_HEAP_CASES(16, 1);
TMV_HEAP_CASES(256, 1);
TMV_HEAP_CASES(4096, 1);
TMV_HEAP_CASES(16, 8);
TMV_HEAP_CASES(256, 8);
TMV_HEAP_CASES(4096, 8);
TMV_BATCH_CASES(1);
TMV_BATCH_CASES(8);
} // namespace

// One ratio per size and thread count: the engine's entry points against the C library's own calls.
#define TMV_HEAP_PAIR(name, heap, size, threads)                                                      \
  BenchRatio                                                                                         \
  {                                                                                                  \
    name "_" #size "_" #threads "t", "BM_AllocFree<" #heap ">/" #size "/real_time/threads:" #threads, \
      "BM_AllocFree<LibcHeap>/" #size "/real_time/threads:" #threads                                 \
  }
#define TMV_HEAP_PAIRS(name, heap)                                                                  \
  TMV_HEAP_PAIR(name, heap, 16, 1), TMV_HEAP_PAIR(name, heap, 256, 1), TMV_HEAP_PAIR(name, heap, 4096, 1), \
    TMV_HEAP_PAIR(name, heap, 16, 8), TMV_HEAP_PAIR(name, heap, 256, 8), TMV_HEAP_PAIR(name, heap, 4096, 8)

int main(int argc, char **argv)
{
  return bench_main_with_ratios(argc, argv,
    {TMV_HEAP_PAIRS("heap_memalloc", EngineMemalloc), TMV_HEAP_PAIRS("heap_default", EngineDefault),
      TMV_HEAP_PAIRS("heap_malloc", ProcessMalloc),
      {"heap_memalloc_mixed_1t", "BM_MixedBatch<EngineMemalloc>/real_time/threads:1",
        "BM_MixedBatch<LibcHeap>/real_time/threads:1"},
      {"heap_memalloc_mixed_8t", "BM_MixedBatch<EngineMemalloc>/real_time/threads:8",
        "BM_MixedBatch<LibcHeap>/real_time/threads:8"}});
}
