// The script VM's allocator and the compiler's arena against their peers in the same run: the same patterns
// on scriptmem directly and on the C library's heap calls, and std::vector for the vector fill. Each timed
// iteration is one allocation and free pair (one allocation for the arena); at the end a "ratio NAME X.XX"
// line per pattern gives the peer's time divided by ours (above 1: ours is faster).
#include <nivlo/sqmem_tamro.h>
#include <arena.h>
#include <memory/tmv_memBase.h>
#include "../prog/gameLibs/nivlo/nivloHost/tests/recordingMemAlloc.h"
#include <benchmark/benchmark.h>
#include <map>
#include <stdio.h>
#include <string>
#include <utility>
#include <vector>

extern "C"
{
  void *__libc_malloc(size_t size);
  void __libc_free(void *p);
}

namespace
{
struct VmHeap
{
  SQAllocContextT *ctx = nullptr;
  VmHeap() { sq_vm_init_alloc_context(&ctx); }
  ~VmHeap() { sq_vm_destroy_alloc_context(&ctx); }
  void *alloc(size_t n) { return sq_vm_malloc(ctx, n); }
  void free(void *p, size_t n) { sq_vm_free(ctx, p, n); }
};
struct ScriptmemHeap
{
  void *alloc(size_t n) { return scriptmem->alloc(n); }
  void free(void *p, size_t) { scriptmem->free(p); }
};
struct LibcHeap
{
  void *alloc(size_t n) { return __libc_malloc(n); }
  void free(void *p, size_t) { __libc_free(p); }
};

// One block allocated and freed at once; for the VM heap the cached path, which must not call the engine.
template <typename Heap>
void BM_Pair(benchmark::State &state)
{
  const size_t size = size_t(state.range(0));
  Heap heap;
  heap.free(heap.alloc(size), size); // the VM heap now holds one cached block of this size
  RecordingMemAlloc rec(scriptmem);
  IMemAlloc *real = scriptmem;
  const bool isVm = std::is_same_v<Heap, VmHeap>;
  if (isVm)
    scriptmem = &rec;
  for (auto _ : state)
  {
    void *p = heap.alloc(size);
    benchmark::DoNotOptimize(p);
    heap.free(p, size);
  }
  scriptmem = real;
  if (isVm && rec.calls() != 0)
    state.SkipWithError("the cached path called scriptmem");
}

// The miss paths of a context: allocation from an empty class cache, free into a full one.
void BM_VmMissEmpty(benchmark::State &state)
{
  VmHeap heap;
  for (auto _ : state)
  {
    void *p = heap.alloc(24);
    benchmark::DoNotOptimize(p);
    sq_vm_free(nullptr, p, 24); // past the context: its cache stays empty
  }
}
void BM_VmMissFull(benchmark::State &state)
{
  VmHeap heap;
  void *fill[8];
  for (void *&p : fill)
    p = heap.alloc(24);
  for (void *p : fill)
    heap.free(p, 24);
  for (auto _ : state)
  {
    void *p = sq_vm_malloc(nullptr, 24); // past the context: its cache stays full
    benchmark::DoNotOptimize(p);
    heap.free(p, 24);
  }
}

// 10^5 live blocks of mixed sizes; each iteration frees one of them and allocates its replacement.
template <typename Heap>
void BM_Churn(benchmark::State &state)
{
  constexpr size_t live = 100000;
  static const size_t sizes[] = {8, 16, 24, 32, 40, 48, 64, 96, 128, 160, 200, 512};
  Heap heap;
  std::vector<void *> blocks(live);
  std::vector<size_t> blockSize(live);
  uint32_t rnd = 12345;
  auto next = [&rnd] { return rnd = rnd * 1664525u + 1013904223u; };
  for (size_t i = 0; i < live; i++)
    blocks[i] = heap.alloc(blockSize[i] = sizes[next() % 12]);
  for (auto _ : state)
  {
    size_t i = next() % live;
    heap.free(blocks[i], blockSize[i]);
    blocks[i] = heap.alloc(blockSize[i] = sizes[(next() >> 8) % 12]);
    // The read-only form: GCC 12 at -O3 dropped the store into the vector around the read-write form's asm,
    // which left a freed block in it.
    benchmark::DoNotOptimize(std::as_const(blocks[i]));
  }
  for (size_t i = 0; i < live; i++)
    heap.free(blocks[i], blockSize[i]);
}

// Pieces of 8 to 64 bytes taken one by one and given back in bulk every 4096 pieces.
struct ArenaPieces
{
  VmHeap heap;
  Arena arena{heap.ctx, "bench"};
  void *take(size_t n) { return arena.allocate(n); }
  void releaseAll() { arena.release(); }
};
template <typename Heap>
struct HeapPieces
{
  Heap heap;
  std::vector<std::pair<void *, size_t>> taken;
  void *take(size_t n)
  {
    void *p = heap.alloc(n);
    taken.push_back({p, n});
    return p;
  }
  void releaseAll()
  {
    for (auto &t : taken)
      heap.free(t.first, t.second);
    taken.clear();
  }
};
template <typename Pieces>
void BM_Pieces(benchmark::State &state)
{
  Pieces pieces;
  size_t k = 0;
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(pieces.take(8 + 8 * (k & 7)));
    if ((++k & 4095) == 0)
      pieces.releaseAll();
  }
  pieces.releaseAll();
}

// A fill of 10^5 pointers without reserving; the time is per element.
void BM_ArenaVectorFill(benchmark::State &state)
{
  VmHeap heap;
  for (auto _ : state)
  {
    Arena arena(heap.ctx, "bench");
    ArenaVector<void *> v(&arena);
    for (int i = 0; i < 100000; i++)
      v.push_back(&v);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
void BM_StdVectorFill(benchmark::State &state)
{
  for (auto _ : state)
  {
    std::vector<void *> v;
    for (int i = 0; i < 100000; i++)
      v.push_back(&v);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}

BENCHMARK_TEMPLATE(BM_Pair, VmHeap)->Arg(8)->Arg(24)->Arg(64)->Arg(160);
BENCHMARK_TEMPLATE(BM_Pair, ScriptmemHeap)->Arg(8)->Arg(24)->Arg(64)->Arg(160);
BENCHMARK_TEMPLATE(BM_Pair, LibcHeap)->Arg(8)->Arg(24)->Arg(64)->Arg(160);
BENCHMARK(BM_VmMissEmpty);
BENCHMARK(BM_VmMissFull);
BENCHMARK_TEMPLATE(BM_Churn, VmHeap);
BENCHMARK_TEMPLATE(BM_Churn, ScriptmemHeap);
BENCHMARK_TEMPLATE(BM_Churn, LibcHeap);
BENCHMARK_TEMPLATE(BM_Pieces, ArenaPieces);
BENCHMARK_TEMPLATE(BM_Pieces, HeapPieces<ScriptmemHeap>);
BENCHMARK_TEMPLATE(BM_Pieces, HeapPieces<LibcHeap>);
BENCHMARK(BM_ArenaVectorFill);
BENCHMARK(BM_StdVectorFill);

// Keeps each run's time per iteration (ns) for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run> &runs) override
  {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs)
      if (!r.error_occurred)
        ns[r.benchmark_name()] = r.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                                 benchmark::GetTimeUnitMultiplier(r.time_unit);
  }
};

void print_ratio(const RatioReporter &rep, const char *name, const std::string &ours, const std::string &peer)
{
  auto a = rep.ns.find(ours), b = rep.ns.find(peer);
  if (a != rep.ns.end() && b != rep.ns.end() && a->second > 0)
    printf("ratio %s %.2f\n", name, b->second / a->second);
}
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  for (const char *size : {"8", "24", "64", "160"})
  {
    std::string vm = std::string("BM_Pair<VmHeap>/") + size;
    print_ratio(rep, (std::string("pair_") + size + "_vs_scriptmem").c_str(), vm,
      std::string("BM_Pair<ScriptmemHeap>/") + size);
    print_ratio(rep, (std::string("pair_") + size + "_vs_libc").c_str(), vm, std::string("BM_Pair<LibcHeap>/") + size);
  }
  print_ratio(rep, "miss_empty_vs_scriptmem", "BM_VmMissEmpty", "BM_Pair<ScriptmemHeap>/24");
  print_ratio(rep, "miss_full_vs_scriptmem", "BM_VmMissFull", "BM_Pair<ScriptmemHeap>/24");
  print_ratio(rep, "churn_vs_scriptmem", "BM_Churn<VmHeap>", "BM_Churn<ScriptmemHeap>");
  print_ratio(rep, "churn_vs_libc", "BM_Churn<VmHeap>", "BM_Churn<LibcHeap>");
  print_ratio(rep, "arena_vs_scriptmem", "BM_Pieces<ArenaPieces>", "BM_Pieces<HeapPieces<ScriptmemHeap>>");
  print_ratio(rep, "arena_vs_libc", "BM_Pieces<ArenaPieces>", "BM_Pieces<HeapPieces<LibcHeap>>");
  print_ratio(rep, "arena_vector_fill_vs_std_vector", "BM_ArenaVectorFill", "BM_StdVectorFill");
  benchmark::Shutdown();
  return 0;
}
