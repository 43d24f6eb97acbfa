// DataBlock storage: name lookup against a standard hash map, and the memory a tree costs per param and block.
#include <benchmark/benchmark.h>
#include <blk_shared.h>
#include <ioSys/tmv_dataBlock.h>
#include <ioSys/tmv_dbNameMap.h>
#include <string>
#include <unordered_map>
#include <vector>

// Measures DBNameMap beside std::unordered_map for finding and adding names, then builds large
// DataBlock trees to report the memory they take. Both maps get the same generated names, made
// before timing starts. The lookup loops ask only for names that were added, while the add loops
// build and destroy a whole map per iteration. The tree benchmarks shrink the finished tree before
// reading its size, and their counters come from the last iteration.
static std::vector<std::string> make_names(int n)
{
  std::vector<std::string> v;
  v.reserve(n);
  // The multiplier keeps the names distinct and spreads their digits: param_name_0,
  // param_name_7919, param_name_15838. At 100,000 names the largest product is 791,892,081, which
  // still fits an int.
  for (int i = 0; i < n; i++)
    v.push_back("param_name_" + std::to_string(i * 7919));
  return v;
}

static void BM_NameMapLookup(benchmark::State &state)
{
  const auto names = make_names(int(state.range(0)));
  DBNameMap m;
  for (const auto &s : names)
    m.addNameId(s.c_str(), s.size());
  size_t i = 0;
  for (auto _ : state)
  {
    const std::string &s = names[i++ % names.size()];
    benchmark::DoNotOptimize(m.getNameId(s.c_str(), s.size()));
  }
}
BENCHMARK(BM_NameMapLookup)->Arg(64)->Arg(4096)->Arg(100000);

static void BM_UnorderedMapLookup(benchmark::State &state)
{
  const auto names = make_names(int(state.range(0)));
  std::unordered_map<std::string, int> m;
  // The value is the map's size before the insertion, so names are numbered 0, 1, 2 and so on.
  for (const auto &s : names)
    m.emplace(s, int(m.size()));
  size_t i = 0;
  for (auto _ : state)
  {
    const std::string &s = names[i++ % names.size()];
    benchmark::DoNotOptimize(m.find(s));
  }
}
BENCHMARK(BM_UnorderedMapLookup)->Arg(64)->Arg(4096)->Arg(100000);

static void BM_NameMapAddAll(benchmark::State &state)
{
  const auto names = make_names(int(state.range(0)));
  for (auto _ : state)
  {
    DBNameMap m;
    for (const auto &s : names)
      m.addNameId(s.c_str(), s.size());
    benchmark::DoNotOptimize(m.nameCount());
  }
  // Counts names rather than whole maps, so the rate is per name added.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NameMapAddAll)->Arg(4096)->Arg(100000);

static void BM_UnorderedMapAddAll(benchmark::State &state)
{
  const auto names = make_names(int(state.range(0)));
  for (auto _ : state)
  {
    std::unordered_map<std::string, int> m;
    for (const auto &s : names)
      m.emplace(s, int(m.size()));
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UnorderedMapAddAll)->Arg(4096)->Arg(100000);

// 100 000 params in 1000 blocks of 100: ints, reals, point3s and strings, with 50 distinct param names.
static void BM_TreeOf100kParams(benchmark::State &state)
{
  const int blocks = 1000, per_block = 100;
  size_t mem = 0, pages = 0;
  for (auto _ : state)
  {
    DataBlock root;
    for (int b = 0; b < blocks; b++)
    {
      DataBlock *blk = root.addNewBlock(("block" + std::to_string(b % 20)).c_str());
      for (int p = 0; p < per_block; p++)
      {
        // Each block uses a name twice, with different types: p = 3 and p = 53 are both p3, the
        // first a string and the second a real.
        const uint32_t id = uint32_t(blk->addNameId(("p" + std::to_string(p % 50)).c_str()));
        // Serves two cases: TYPE_REAL is given the same pointer and stands for the first float,
        // TYPE_POINT3 for all three.
        const float v3[3] = {float(p), 1.f, 2.f};
        const int iv = p;
        // Texts repeat between blocks: p = 3, b = 4 and p = 7, b = 0 both give "value 7".
        const std::string text = "value " + std::to_string(p + b);
        switch (p % 4)
        {
          case 0: blk->insertParamAt(blk->paramCount(), id, DataBlock::TYPE_INT, &iv); break;
          case 1: blk->insertParamAt(blk->paramCount(), id, DataBlock::TYPE_REAL, v3); break;
          case 2: blk->insertParamAt(blk->paramCount(), id, DataBlock::TYPE_POINT3, v3); break;
          default: blk->insertParamAt(blk->paramCount(), id, DataBlock::TYPE_STRING, text.c_str()); break;
        }
      }
    }
    root.shrink();
    mem = root.memUsed();
    pages = root.shared->names.totalAllocated();
    benchmark::DoNotOptimize(mem);
  }
  const double params = double(blocks) * per_block;
  state.counters["tree_bytes"] = double(mem);
  state.counters["string_page_bytes"] = double(pages);
  state.counters["bytes_per_param"] = double(mem + pages) / params;
  // The same total as above divided by 1000 blocks, so it includes each block's 100 params and is
  // 100 times bytes_per_param.
  state.counters["bytes_per_block"] = double(mem + pages) / blocks;
}
BENCHMARK(BM_TreeOf100kParams)->Unit(benchmark::kMillisecond);

// The cost of a block itself: 100 000 empty named children of one root.
static void BM_TreeOf100kBlocks(benchmark::State &state)
{
  const int blocks = 100000;
  size_t mem = 0;
  for (auto _ : state)
  {
    DataBlock root;
    DataBlock *level = nullptr;
    for (int b = 0; b < blocks; b++)
    {
      // The leaves hang under 100 intermediate blocks of 1000 each. b = 0 takes this branch, so
      // level is set before its first use.
      if (b % 1000 == 0)
        level = root.addNewBlock("level");
      level->addNewBlock("leaf");
    }
    root.shrink();
    mem = root.memUsed() + root.shared->names.totalAllocated();
    benchmark::DoNotOptimize(mem);
  }
  // Divides by the leaves alone; the 100 level blocks are spread over them.
  state.counters["bytes_per_block"] = double(mem) / blocks;
}
BENCHMARK(BM_TreeOf100kBlocks)->Unit(benchmark::kMillisecond);
