// The base library's bulk operations beside plain C on the same bytes: split, replace, escape and join
// over 1 MB texts against memchr/memmem/memcpy bandwidth; sort of 10^5 integers without and with a native
// comparator against std::make_heap + std::sort_heap with the same comparator (time, and comparator calls
// as a counter); deduplication of 10^5 small containers.
#include "bench_ratio.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <random>
#include <sqarray.h>
#include <sqbaselib.h>
#include <sqclosure.h>
#include <sqstring.h>
#include <sqvm.h>
#include <sravodiz.h>
#include <string.h>
#include <string>
#include <testlib/method_call.h>
#include <vector>

namespace
{
constexpr size_t TEXT = 1 << 20;
constexpr int SORTED = 100000;

// Locals such as SQObjectPtr values are declared after the Vm in each benchmark, so they are
// destroyed first and let go of their objects while the VM is still open.
struct Vm
{
  HSRAVODIZVM v = sq_open(1024);
  ~Vm() { sq_close(v); }
  // The length is passed explicitly, so the size comes from the std::string and not from a
  // terminator.
  SQObjectPtr str(const std::string &s) { return SQObjectPtr(v->_sharedstate, s.data(), SQInteger(s.size())); }
};

// Words of 3 to 15 letters separated by commas, with a quote and a tab now and then.
std::string text()
{
  std::string s;
  // The fixed seed makes every call return the same bytes, so both sides of a comparison work on
  // identical input.
  std::mt19937 rng(1);
  while (s.size() < TEXT)
  {
    const size_t n = 3 + rng() % 13;
    for (size_t i = 0; i < n; i++)
      s += char('a' + rng() % 26);
    // A quote follows a word with chance 1/16, a tab with 15/256 and a comma otherwise, so a piece
    // between two commas can hold several words.
    s += rng() % 16 == 0 ? '"' : (rng() % 16 == 0 ? '\t' : ',');
  }
  // The last pass can overshoot by up to 15 bytes; cutting to exactly TEXT keeps the byte counts
  // given to SetBytesProcessed true, though the last word may be clipped.
  s.resize(TEXT);
  return s;
}

void BM_NivloSplit(benchmark::State &state)
{
  Vm vm;
  const SQObjectPtr t = vm.str(text()), sep = vm.str(",");
  for (auto _ : state)
    benchmark::DoNotOptimize(call_method(vm.v, t, "split", {sep}).ok);
  state.SetBytesProcessed(int64_t(state.iterations() * TEXT));
}

void BM_MemchrSplit(benchmark::State &state)
{
  const std::string t = text();
  std::vector<std::string> parts;
  for (auto _ : state)
  {
    // Clearing keeps the vector's capacity, so later iterations don't pay for growing it again.
    parts.clear();
    const char *p = t.data(), *end = p + t.size();
    // A null from memchr ends the loop. For "a,b" the first pass stores "a" and moves p past the
    // comma; the second finds nothing and leaves "b" for the append below.
    for (const char *q; (q = static_cast<const char *>(memchr(p, ',', size_t(end - p)))); p = q + 1)
      parts.emplace_back(p, q);
    parts.emplace_back(p, end);
    benchmark::DoNotOptimize(parts.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * TEXT));
}

void BM_NivloReplace(benchmark::State &state)
{
  Vm vm;
  // Each match grows the result by one byte, since two letters become three, so the output can't
  // simply overwrite the input in place.
  const SQObjectPtr t = vm.str(text()), from = vm.str("ab"), to = vm.str("xyz");
  for (auto _ : state)
    benchmark::DoNotOptimize(call_method(vm.v, t, "replace", {from, to}).ok);
  state.SetBytesProcessed(int64_t(state.iterations() * TEXT));
}

void BM_MemmemReplace(benchmark::State &state)
{
  const std::string t = text();
  std::string out;
  for (auto _ : state)
  {
    out.clear();
    const char *p = t.data(), *end = p + t.size();
    // Searching resumes two bytes after a match, so matches never overlap and inserted text is
    // never searched.
    for (const char *q; (q = static_cast<const char *>(memmem(p, size_t(end - p), "ab", 2))); p = q + 2)
      out.append(p, q).append("xyz", 3);
    out.append(p, end);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * TEXT));
}

void BM_NivloEscape(benchmark::State &state)
{
  Vm vm;
  const SQObjectPtr t = vm.str(text());
  for (auto _ : state)
    benchmark::DoNotOptimize(call_method(vm.v, t, "escape").ok);
  state.SetBytesProcessed(int64_t(state.iterations() * TEXT));
}

void BM_MemcpyEscape(benchmark::State &state)
{
  const std::string t = text();
  // Only the first TEXT bytes are written: the baseline copies the input without looking for
  // characters to escape.
  std::vector<char> out(TEXT * 4 + 1);
  for (auto _ : state)
  {
    memcpy(out.data(), t.data(), t.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * TEXT));
}

void BM_NivloJoin(benchmark::State &state)
{
  Vm vm;
  const std::string t = text();
  SQObjectPtr parts(SQArray::Create(vm.v->_sharedstate, 0));
  // Slices start every 16 bytes but keep 15, leaving room for a separator. That gives 65536 parts,
  // and joined they take 65536 * 15 + 65535 = 1048575 bytes, one short of the TEXT reported per
  // iteration.
  for (size_t i = 0; i + 16 <= t.size(); i += 16)
    _array(parts)->_values.push_back(vm.str(t.substr(i, 15)));
  const SQObjectPtr sep = vm.str(",");
  for (auto _ : state)
    benchmark::DoNotOptimize(call_method(vm.v, sep, "join", {parts}).ok);
  state.SetBytesProcessed(int64_t(state.iterations() * TEXT));
}

void BM_MemcpyJoin(benchmark::State &state)
{
  const std::string t = text();
  std::vector<std::string> parts;
  for (size_t i = 0; i + 16 <= t.size(); i += 16)
    parts.push_back(t.substr(i, 15));
  std::string out;
  for (auto _ : state)
  {
    out.clear();
    for (size_t i = 0; i < parts.size(); i++)
    {
      // The separator goes before every part except the first, so none trails at the end.
      if (i)
        out += ',';
      out += parts[i];
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * TEXT));
}

std::vector<SQInteger> random_ints()
{
  std::vector<SQInteger> xs(SORTED);
  std::mt19937 rng(2);
  // Values run from 0 to 999999, and with 100000 draws some repeat, so the comparators also meet
  // equal elements.
  for (SQInteger &x : xs)
    x = SQInteger(rng() % 1000000);
  return xs;
}

// Global because the native comparator receives only the VM and has no other argument to carry a
// counter.
int64_t comparisons = 0;
SQInteger compare_ints(HSRAVODIZVM v)
{
  comparisons++;
  // Slot 0 of the frame is "this"; the two elements follow in slots 1 and 2 and are read as
  // integers without a type check here.
  const SQInteger a = _integer(v->GetAt(v->_stackbase + 1)), b = _integer(v->GetAt(v->_stackbase + 2));
  v->Push(SQObjectPtr(SQInteger(a < b ? -1 : (a > b ? 1 : 0))));
  return 1;
}

// range(0): 0 the VM's ordering, 1 a native comparator.
void BM_NivloSort(benchmark::State &state)
{
  Vm vm;
  const std::vector<SQInteger> xs = random_ints();
  SQObjectPtr cmp(SQNativeClosure::Create(vm.v->_sharedstate, compare_ints, 0));
  // Three parameters: "this" and the two elements.
  _nativeclosure(cmp)->_nparamscheck = 3;
  // The library may run this function several times while it settles on an iteration count, so
  // calls from an earlier run must not leak into this average.
  comparisons = 0;
  for (auto _ : state)
  {
    // The sort works in place, so each iteration needs a fresh unsorted array, filled outside the
    // timed part.
    state.PauseTiming();
    SQObjectPtr a(SQArray::Create(vm.v->_sharedstate, 0));
    for (SQInteger x : xs)
      _array(a)->_values.push_back(SQObjectPtr(x));
    state.ResumeTiming();
    if (state.range(0))
      benchmark::DoNotOptimize(call_method(vm.v, a, "sort", {cmp}).ok);
    else
      benchmark::DoNotOptimize(call_method(vm.v, a, "sort").ok);
  }
  // Average calls per sort; it stays 0 for range(0), where the script-visible comparator is not
  // passed.
  state.counters["comparisons"] = double(comparisons) / double(state.iterations());
  state.SetItemsProcessed(int64_t(state.iterations() * SORTED));
}

void BM_StdHeapSort(benchmark::State &state)
{
  const std::vector<SQInteger> xs = random_ints();
  int64_t calls = 0;
  // The standard heap functions take the comparator by value, so the counter is captured by
  // reference for the copies to share it.
  auto less = [&calls](SQInteger a, SQInteger b) {
    calls++;
    return a < b;
  };
  for (auto _ : state)
  {
    state.PauseTiming();
    std::vector<SQInteger> a = xs;
    state.ResumeTiming();
    std::make_heap(a.begin(), a.end(), less);
    std::sort_heap(a.begin(), a.end(), less);
    benchmark::DoNotOptimize(a.data());
  }
  state.counters["comparisons"] = double(calls) / double(state.iterations());
  state.SetItemsProcessed(int64_t(state.iterations() * SORTED));
}

void BM_NivloDeduplicate(benchmark::State &state)
{
  Vm vm;
  SQSharedState *ss = vm.v->_sharedstate;
  for (auto _ : state)
  {
    state.PauseTiming();
    SQObjectPtr root(SQArray::Create(ss, 0));
    for (int i = 0; i < SORTED; i++)
    {
      SQObjectPtr item(SQArray::Create(ss, 0));
      // Only 1000 different contents exist: items 0, 1000, 2000 and so on are equal, which makes
      // 100 copies of each.
      _array(item)->_values.push_back(SQObjectPtr(SQInteger(i % 1000)));
      _array(item)->_values.push_back(vm.str("tag"));
      _array(root)->_values.push_back(item);
    }
    // The call below finds the root at stack index -1, so it has to be on top when timing resumes.
    sq_pushobj(vm.v, root);
    state.ResumeTiming();
    sq_deduplicate_object(vm.v, -1);
    // Both the stack's and the local reference are dropped while the clock is stopped, to keep
    // freeing the containers out of the measurement.
    state.PauseTiming();
    sq_poptop(vm.v);
    root.Null();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * SORTED));
}

BENCHMARK(BM_NivloSplit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemchrSplit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NivloReplace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemmemReplace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NivloEscape)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyEscape)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NivloJoin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyJoin)->Unit(benchmark::kMillisecond);
// The arguments become part of the registered names, BM_NivloSort/0 and BM_NivloSort/1, which the
// ratio table in main refers to.
BENCHMARK(BM_NivloSort)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdHeapSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NivloDeduplicate)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  // The strings must match the registered benchmark names. Both sort variants are set against the
  // same heap sort, and deduplication has no plain counterpart, so it gets no ratio.
  return bench_main_with_ratios(argc, argv,
    {{"nivlo_split_vs_memchr", "BM_NivloSplit", "BM_MemchrSplit"},
      {"nivlo_replace_vs_memmem", "BM_NivloReplace", "BM_MemmemReplace"},
      {"nivlo_escape_vs_memcpy", "BM_NivloEscape", "BM_MemcpyEscape"},
      {"nivlo_join_vs_memcpy", "BM_NivloJoin", "BM_MemcpyJoin"},
      {"nivlo_sort_vs_std_heap", "BM_NivloSort/0", "BM_StdHeapSort"},
      {"nivlo_sort_comparator_vs_std_heap", "BM_NivloSort/1", "BM_StdHeapSort"}});
}
