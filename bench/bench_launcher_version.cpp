// Launcher version comparison: compareStrVersion over 10^6 pairs of dotted versions (equal prefixes, long runs of
// pieces, letters, empty pieces) against glibc's strverscmp on the same pairs, with the heap blocks each
// comparison takes (counted where every heap block of the process is taken: the C library's __libc_malloc,
// wrapped at link time).
#include "bench_heap_count.h"
#include "bench_ratio.h"
#include <launcherVersion.h>
#include <random>
#include <string.h>
#include <string>
#include <vector>


namespace
{
constexpr int PAIRS = 1000000;

struct Pairs
{
  std::vector<std::string> a, b;
  Pairs()
  {
    std::mt19937 rng(79);
    auto piece = [&](std::string &s) {
      switch (rng() % 6)
      {
        case 0: s += "rc"; break;
        case 1: s += ""; break; // an empty piece: two dots in a row
        default: break;
      }
      if (rng() % 6)
        s += std::to_string(rng() % 2000);
    };
    a.reserve(PAIRS);
    b.reserve(PAIRS);
    for (int i = 0; i < PAIRS; i++)
    {
      std::string x;
      const int pieces = 1 + int(rng() % (i % 10 == 0 ? 24 : 5)); // every tenth a long run
      for (int p = 0; p < pieces; p++)
      {
        if (p)
          x += '.';
        piece(x);
      }
      std::string y = x; // an equal prefix, then a change near the end
      if (rng() % 3)
        y += "." + std::to_string(rng() % 100);
      else if (!y.empty())
        y.back() = char('0' + rng() % 10);
      a.push_back(x);
      b.push_back(y);
    }
  }
};

const Pairs &pairs()
{
  static Pairs p;
  return p;
}

template <int (*Compare)(const char *, const char *)>
void run(benchmark::State &state)
{
  const Pairs &p = pairs();
  size_t i = 0;
  const uint64_t blocks0 = heap_blocks_taken;
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(Compare(p.a[i].c_str(), p.b[i].c_str()));
    if (++i == p.a.size())
      i = 0;
  }
  state.counters["heap_blocks_per_compare"] =
    benchmark::Counter(double(heap_blocks_taken - blocks0), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
}

int glibc_strverscmp(const char *a, const char *b) { return strverscmp(a, b); }

void BM_CompareStrVersion(benchmark::State &state) { run<compareStrVersion>(state); }
void BM_Strverscmp(benchmark::State &state) { run<glibc_strverscmp>(state); }
BENCHMARK(BM_CompareStrVersion);
BENCHMARK(BM_Strverscmp);
} // namespace

int main(int argc, char **argv)
{
  pairs();
  return bench_main_with_ratios(argc, argv, {{"compare_str_version_vs_strverscmp", "BM_CompareStrVersion", "BM_Strverscmp"}});
}
