// DataBlock typed access against the same work on nested std::unordered_map: reading an int by name from a
// block of 1000 params, and building a tree of 100 000 params.
#include <benchmark/benchmark.h>
#include <ioSys/tmv_dataBlock.h>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace
{
// The map-based tree the comparison builds: named params of a few value types and named children.
struct MapNode
{
  using Value = std::variant<int, float, Point3, std::string>;
  // The variant records which type a param holds, so a typed read can check it as well as the
  // name.
  std::unordered_map<std::string, Value> params;
  std::unordered_map<std::string, MapNode> children;
};

std::vector<std::string> param_names(int n)
{
  std::vector<std::string> v;
  v.reserve(n);
  for (int i = 0; i < n; i++)
    v.push_back("param_" + std::to_string(i));
  return v;
}

// run_reads wraps its index at this count, so the name and id lists it indexes need at least this
// many entries.
constexpr int LOOKUP_PARAMS = 1000;
} // namespace

// A block of 1000 int params named param_0.. inside a tree.
static DataBlock *make_lookup_block(DataBlock &root, const std::vector<std::string> &names)
{
  // The returned block belongs to the tree, so root must outlive the pointer.
  DataBlock *blk = root.addNewBlock("settings");
  for (int i = 0; i < int(names.size()); i++)
    blk->addInt(names[i].c_str(), i);
  return blk;
}

// Reads every 10th param of the block in turn (early, middle and late params alike) and sums them.
template <typename Read>
static void run_reads(benchmark::State &state, Read read)
{
  size_t i = 0;
  int64_t sum = 0;
  for (auto _ : state)
  {
    sum += read(i);
    // Visits indices 0, 10, 20 up to 990 and then 0 again, so 100 of the 1000 params are read.
    i = (i + 10) % LOOKUP_PARAMS;
  }
  // The sum depends on every read, so keeping it once here stops the compiler from dropping the
  // reads, without a barrier in each iteration.
  benchmark::DoNotOptimize(sum);
}

static void BM_BlkGetIntByName(benchmark::State &state)
{
  const auto names = param_names(LOOKUP_PARAMS);
  DataBlock root;
  const DataBlock *blk = make_lookup_block(root, names);
  run_reads(state, [&](size_t i) { return blk->getInt(names[i].c_str()); });
}
BENCHMARK(BM_BlkGetIntByName);

// The same reads with the name ids looked up once beforehand.
static void BM_BlkGetIntByNameId(benchmark::State &state)
{
  const auto names = param_names(LOOKUP_PARAMS);
  DataBlock root;
  const DataBlock *blk = make_lookup_block(root, names);
  std::vector<int> ids;
  // The ids come from the root but are used on its child block, which relies on the whole tree
  // sharing one name numbering.
  for (const std::string &n : names)
    ids.push_back(root.getNameId(n.c_str()));
  run_reads(state, [&](size_t i) { return blk->getIntByNameId(ids[i], 0); });
}
BENCHMARK(BM_BlkGetIntByNameId);

static void BM_MapGetIntByName(benchmark::State &state)
{
  const auto names = param_names(LOOKUP_PARAMS);
  MapNode root;
  MapNode &blk = root.children["settings"];
  for (int i = 0; i < LOOKUP_PARAMS; i++)
    blk.params.emplace(names[i], i);
  run_reads(state, [&](size_t i) {
    auto it = blk.params.find(names[i]);
    // A missing name and a param of another type both give null, and so 0. This keeps the type
    // check in the measured work.
    const int *v = it == blk.params.end() ? nullptr : std::get_if<int>(&it->second);
    return v ? *v : 0;
  });
}
BENCHMARK(BM_MapGetIntByName);

// 100 000 params in 1000 blocks of 100 under 10 groups: ints, reals, point3s and strings, 100 distinct names.
namespace
{
// Block b goes into group b % 10, so each group gets 100 blocks and the tree 1000 * 100 = 100,000
// params.
constexpr int GROUPS = 10, BLOCKS = 1000, PER_BLOCK = 100;
}

static void BM_BlkBuild100kParams(benchmark::State &state)
{
  const auto names = param_names(PER_BLOCK);
  for (auto _ : state)
  {
    DataBlock root;
    // The pointers are kept while further groups are added, so adding a block must not move its
    // earlier siblings.
    DataBlock *groups[GROUPS];
    for (int g = 0; g < GROUPS; g++)
      groups[g] = root.addNewBlock(("group" + std::to_string(g)).c_str());
    for (int b = 0; b < BLOCKS; b++)
    {
      DataBlock *blk = groups[b % GROUPS]->addNewBlock(("block" + std::to_string(b)).c_str());
      // The param names were made before timing. Block names and string values are made inside the
      // loop here and in the map version, so both pay for them.
      for (int p = 0; p < PER_BLOCK; p++)
      {
        const char *name = names[p].c_str();
        switch (p % 4)
        {
          case 0: blk->addInt(name, p); break;
          case 1: blk->addReal(name, float(p)); break;
          case 2: blk->addPoint3(name, Point3(float(p), 1.f, 2.f)); break;
          default: blk->addStr(name, ("value " + std::to_string(p + b)).c_str()); break;
        }
      }
    }
    benchmark::DoNotOptimize(root.blockCount());
  }
  // Counts params, so the rate is per param added, with the cost of the blocks and of destroying
  // the tree included.
  state.SetItemsProcessed(state.iterations() * int64_t(BLOCKS) * PER_BLOCK);
}
BENCHMARK(BM_BlkBuild100kParams)->Unit(benchmark::kMillisecond);

static void BM_MapBuild100kParams(benchmark::State &state)
{
  const auto names = param_names(PER_BLOCK);
  for (auto _ : state)
  {
    MapNode root;
    // unordered_map keeps its elements in place when it rehashes, so these pointers stay valid as
    // groups are added.
    MapNode *groups[GROUPS];
    for (int g = 0; g < GROUPS; g++)
      groups[g] = &root.children["group" + std::to_string(g)];
    for (int b = 0; b < BLOCKS; b++)
    {
      MapNode &blk = groups[b % GROUPS]->children["block" + std::to_string(b)];
      for (int p = 0; p < PER_BLOCK; p++)
      {
        const std::string &name = names[p];
        // The argument's type picks the variant alternative, so the float cast matters: a plain p
        // would be stored as an int.
        switch (p % 4)
        {
          case 0: blk.params.emplace(name, p); break;
          case 1: blk.params.emplace(name, float(p)); break;
          case 2: blk.params.emplace(name, Point3(float(p), 1.f, 2.f)); break;
          default: blk.params.emplace(name, "value " + std::to_string(p + b)); break;
        }
      }
    }
    benchmark::DoNotOptimize(root.children.size());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(BLOCKS) * PER_BLOCK);
}
BENCHMARK(BM_MapBuild100kParams)->Unit(benchmark::kMillisecond);

// Copying the built tree: the deep copy DataBlock makes against copying the map tree.
static void BM_BlkCopy100kParams(benchmark::State &state)
{
  const auto names = param_names(PER_BLOCK);
  DataBlock root;
  // Unlike the build benchmark, the blocks sit directly under the root and hold only ints. The
  // tree is built once, outside the timing.
  for (int b = 0; b < BLOCKS; b++)
  {
    DataBlock *blk = root.addNewBlock(("block" + std::to_string(b)).c_str());
    for (int p = 0; p < PER_BLOCK; p++)
      blk->addInt(names[p].c_str(), p);
  }
  for (auto _ : state)
  {
    // Each iteration makes a full copy and destroys it, so the time covers both.
    DataBlock copy(root);
    benchmark::DoNotOptimize(copy.blockCount());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(BLOCKS) * PER_BLOCK);
}
BENCHMARK(BM_BlkCopy100kParams)->Unit(benchmark::kMillisecond);

static void BM_MapCopy100kParams(benchmark::State &state)
{
  const auto names = param_names(PER_BLOCK);
  MapNode root;
  for (int b = 0; b < BLOCKS; b++)
  {
    MapNode &blk = root.children["block" + std::to_string(b)];
    for (int p = 0; p < PER_BLOCK; p++)
      blk.params.emplace(names[p], p);
  }
  for (auto _ : state)
  {
    // The implicit copy constructor copies both maps, and through children every node below.
    MapNode copy(root);
    benchmark::DoNotOptimize(copy.children.size());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(BLOCKS) * PER_BLOCK);
}
BENCHMARK(BM_MapCopy100kParams)->Unit(benchmark::kMillisecond);
