// Localisation: lookups of 10-40-byte keys in a table of 50,000 keys on 1 and 8 threads against
// std::unordered_map<std::string, std::string> (behind a std::shared_mutex on 8 threads), with the heap
// allocations each lookup makes; and the parse of a generated 30 MB CSV against a memchr line count of the
// same bytes.
//
// Allocations are counted where every heap block of the process is taken (the engine's malloc calls into
// the C library's __libc_malloc, which this program wraps at link time).
#include "bench_heap_count.h"
#include "bench_ratio.h"
#include <ioSys/tmv_memIo.h>
#include <util/tmv_localization.h>
#include <locTable.h> // the table itself, for the parse alone
#include <random>
#include <shared_mutex>
#include <string.h>
#include <string>
#include <unordered_map>
#include <vector>


namespace
{
constexpr int KEYS = 50000;
constexpr int LOOKUP_ORDER = 1 << 16;

// Keys of 10 to 40 bytes ("menu/..." and the like), their texts, and a shuffled order of lookups.
struct LookupData
{
  std::vector<std::string> keys, texts;
  std::vector<const char *> order;
  std::unordered_map<std::string, std::string> map;
  std::shared_mutex mapLock;

  LookupData()
  {
    std::mt19937 rng(60);
    const char *prefixes[] = {"menu/", "hud/", "shop/item/", "msg/", "options/"};
    std::string csv;
    for (int i = 0; i < KEYS; i++)
    {
      std::string k = prefixes[i % 5] + std::to_string(i) + "_";
      const size_t len = 10 + rng() % 31;
      while (k.size() < len)
        k += char('a' + rng() % 26);
      k.resize(len);
      keys.push_back(k);
      texts.push_back("Text of " + k);
      csv += k + ";" + texts.back() + "\n";
      map.emplace(k, texts.back());
    }
    MemGeneralLoadCB stream(csv.data(), int(csv.size()));
    if (!load_localization_table_from_csv(&stream, 0, nullptr))
      abort();
    for (int i = 0; i < LOOKUP_ORDER; i++)
      order.push_back(keys[rng() % KEYS].c_str());
  }
};
LookupData &lookup_data()
{
  static LookupData d;
  return d;
}

template <typename Lookup>
void run_lookups(benchmark::State &state, Lookup &&lookup)
{
  LookupData &d = lookup_data();
  size_t i = size_t(state.thread_index()) * 7919;
  const uint64_t blocks0 = heap_blocks_taken;
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(lookup(d, d.order[i & (LOOKUP_ORDER - 1)]));
    i++;
  }
  state.counters["allocs_per_lookup"] =
    benchmark::Counter(double(heap_blocks_taken - blocks0), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
}

void BM_LocLookup(benchmark::State &state)
{
  run_lookups(state, [](LookupData &, const char *key) { return get_localized_text_id_silent(key); });
}
void BM_UnorderedMapLookup(benchmark::State &state)
{
  run_lookups(state, [](LookupData &d, const char *key) { return d.map.find(key)->second.data(); });
}
void BM_SharedMutexMapLookup(benchmark::State &state)
{
  run_lookups(state, [](LookupData &d, const char *key) {
    std::shared_lock<std::shared_mutex> lock(d.mapLock);
    return d.map.find(key)->second.data();
  });
}
BENCHMARK(BM_UnorderedMapLookup)->Threads(1)->UseRealTime();
BENCHMARK(BM_LocLookup)->Threads(1)->UseRealTime();
BENCHMARK(BM_SharedMutexMapLookup)->Threads(8)->UseRealTime();
BENCHMARK(BM_LocLookup)->Threads(8)->UseRealTime();

// About 30 MB of rows of a key and three language columns, under a header; some values quoted, with escapes.
const std::string &csv_30mb()
{
  static const std::string text = [] {
    std::mt19937 rng(30);
    std::string s = "ID;<English>;<French>;<German>\n";
    s.reserve(31 << 20);
    for (int row = 0; s.size() < (30u << 20); row++)
    {
      s += "section" + std::to_string(row % 97) + "/key_" + std::to_string(row);
      for (int c = 0; c < 3; c++)
      {
        const size_t len = 10 + rng() % 60;
        std::string v;
        while (v.size() < len)
          v += "lorem ipsum dolor sit amet "[rng() % 27];
        s += row % 9 == 0 ? ";\"" + v + ";\\n\"\"q\"\"\"" : ";" + v;
      }
      s += "\n";
    }
    return s;
  }();
  return text;
}

void BM_LocCsvParse(benchmark::State &state)
{
  const std::string &text = csv_30mb();
  for (auto _ : state)
  {
    LocalizationTable table;
    if (!table.loadCsvV2(text.c_str(), int(text.size()), 1, nullptr))
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(table.table.size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
void BM_MemchrLineCount(benchmark::State &state)
{
  const std::string &text = csv_30mb();
  for (auto _ : state)
  {
    size_t lines = 0;
    for (const char *p = text.data(), *end = p + text.size(); (p = (const char *)memchr(p, '\n', end - p)); p++)
      lines++;
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_MemchrLineCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocCsvParse)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  return bench_main_with_ratios(argc, argv,
    {{"loc_lookup_1t_vs_unordered_map", "BM_LocLookup/real_time/threads:1", "BM_UnorderedMapLookup/real_time/threads:1"},
      {"loc_lookup_8t_vs_shared_mutex_map", "BM_LocLookup/real_time/threads:8",
        "BM_SharedMutexMapLookup/real_time/threads:8"},
      {"loc_csv_parse_vs_memchr", "BM_LocCsvParse", "BM_MemchrLineCount"}});
}
