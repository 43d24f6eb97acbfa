// The engine allocator (counted, through the default entry points and the process's malloc) against the
// C library's own heap calls beneath it, on one thread and on eight.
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

#define TMV_HEAP_BENCH(fn, heap) \
  BENCHMARK_TEMPLATE(fn, heap)->Arg(16)->Arg(256)->Arg(4096)->Threads(1)->Threads(8)->UseRealTime()
#define TMV_BATCH_BENCH(heap) BENCHMARK_TEMPLATE(BM_MixedBatch, heap)->Threads(1)->Threads(8)->UseRealTime()

TMV_HEAP_BENCH(BM_AllocFree, LibcHeap);
TMV_HEAP_BENCH(BM_AllocFree, EngineMemalloc);
TMV_HEAP_BENCH(BM_AllocFree, EngineDefault);
TMV_HEAP_BENCH(BM_AllocFree, ProcessMalloc);
TMV_BATCH_BENCH(LibcHeap);
TMV_BATCH_BENCH(EngineMemalloc);
TMV_BATCH_BENCH(EngineDefault);
TMV_BATCH_BENCH(ProcessMalloc);
} // namespace
