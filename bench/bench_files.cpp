// Image lookup by engine file name (normalisation, lower-casing and bisection in the mounted image)
// against a plain std::lower_bound over the same sorted names.
#include <generic/tmv_vector.h>
#include <osApiWrappers/tmv_direct.h>
#include <osApiWrappers/tmv_vromfs.h>
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int NAME_COUNT = 100000;

// One mounted image of NAME_COUNT files, the names in the order the lookups ask for them, and the same
// names in lower case for the plain bisection.
struct Fixture
{
  std::vector<std::string> sortedNames;
  tmv::Vector<const char *> namePtrs;
  tmv::Vector<VromfsEntry> entries;
  std::vector<char> block;
  std::vector<std::string> asked;      // as callers write them: mixed case, "./" and ".." on some
  std::vector<std::string> askedLower; // the stored form

  Fixture()
  {
    char buf[64];
    for (int i = 0; i < NAME_COUNT; i++)
    {
      snprintf(buf, sizeof(buf), "content/dir%03d/file%06d.blk", i % 500, i);
      sortedNames.push_back(buf);
    }
    std::sort(sortedNames.begin(), sortedNames.end());
    for (auto &n : sortedNames)
    {
      namePtrs.push_back(n.c_str());
      entries.push_back(VromfsEntry{n.c_str(), uint32_t(n.size()), 0});
    }
    // Zeroed room behind the header, so that the image never passes for a pack.
    block.resize(sizeof(VirtualRomFsPack));
    auto *fs = new (block.data()) VirtualRomFsData;
    fs->files = {namePtrs.data(), namePtrs.size()};
    fs->data = {entries.data(), entries.size()};
    add_vromfs(fs);

    std::mt19937 rng(1);
    std::vector<int> order(NAME_COUNT);
    for (int i = 0; i < NAME_COUNT; i++)
      order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (int i : order)
    {
      std::string n = sortedNames[i];
      askedLower.push_back(n);
      std::transform(n.begin(), n.begin() + 8, n.begin(), ::toupper);
      asked.push_back(i % 2 ? "./" + n : "content/x/../" + n.substr(8));
    }
  }
};

Fixture &fixture()
{
  static Fixture f;
  return f;
}

void BM_ImageLookupByEngineName(benchmark::State &state)
{
  Fixture &f = fixture();
  size_t i = 0, found = 0;
  for (auto _ : state)
  {
    VromReadHandle h = vromfs_get_file_data_one(f.asked[i].c_str());
    found += h.data != nullptr;
    if (++i == f.asked.size())
      i = 0;
  }
  if (found != size_t(state.iterations()))
    state.SkipWithError("a name was not found");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImageLookupByEngineName);

void BM_PlainLowerBound(benchmark::State &state)
{
  Fixture &f = fixture();
  size_t i = 0, found = 0;
  auto less = [](const char *a, const char *b) { return strcmp(a, b) < 0; };
  for (auto _ : state)
  {
    const char *name = f.askedLower[i].c_str();
    auto it = std::lower_bound(f.namePtrs.begin(), f.namePtrs.end(), name, less);
    found += it != f.namePtrs.end() && strcmp(*it, name) == 0;
    benchmark::DoNotOptimize(it);
    if (++i == f.askedLower.size())
      i = 0;
  }
  if (found != size_t(state.iterations()))
    state.SkipWithError("a name was not found");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainLowerBound);
} // namespace
