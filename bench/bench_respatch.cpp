// Rebuilding a 256 MiB GRP pack whose every entry (4-64 KiB each) an installed pack already holds, in a tmpfs
// folder, against copying the same bytes with a plain 32 KiB read/write loop and with copy_file_range.
#include "bench_fileCopy.h"
#include "bench_ratio.h"
#include <resUpdProgressRecorder.h>
#include <resUpdTestFolder.h>
#include <resUpdTestImages.h>
#include <resUpdate.h>
#include <ioSys/tmv_dataBlock.h>
#include <algorithm>
#include <random>
#include <string.h>

using namespace resupdtest;

namespace
{
constexpr size_t PACK_BYTES = size_t(256) << 20;

// Two versions of one pack holding the same entries in other orders: each run rebuilds the installed one into
// the other, copying every entry.
struct Game
{
  TmpFolder dir{"/dev/shm"};
  std::string root, image[2];
  int next = 1;
  size_t packSize = 0;

  Game()
  {
    DataBlock::fatalOnMissingFile = DataBlock::fatalOnLoadFailed = false;
    root = dir.path("game");
    // One block of bytes that the entries are cut from.
    std::string blob(PACK_BYTES + 65536, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i + 8 <= blob.size(); i += 8)
    {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      memcpy(blob.data() + i, &x, 8);
    }
    std::mt19937 rng(7);
    std::vector<GrpRes> entries;
    for (size_t total = 0; total < PACK_BYTES;)
    {
      const size_t n = 4096 + rng() % (60 * 1024 + 1);
      entries.push_back({"res/entry" + std::to_string(entries.size()), blob.substr(total, n)});
      total += n;
    }
    blob.clear();
    blob.shrink_to_fit();
    std::vector<PackFile> version;
    for (int v = 0; v < 2; v++)
    {
      std::shuffle(entries.begin(), entries.end(), rng);
      version = {{"big.grp", make_grp(entries)}};
      image[v] = header_image_of("res", version);
      if (v == 0)
        install_version(root, "res", version);
    }
    packSize = version[0].bytes.size();
  }

  std::string pack() const { return root + "/res/big.grp"; }

  bool rebuild()
  {
    const std::string &img = image[next];
    next ^= 1;
    return patch_update_game_resources_mem(root.c_str(), nullptr, img.data(), int(img.size()), "res", nullptr, false,
             "grp_hdr.vromfs.bin", "resPacks.blk") == 100;
  }
};

Game &game()
{
  static Game g;
  return g;
}

void BM_RebuildPack(benchmark::State &state)
{
  Game &g = game();
  if (!g.dir.valid())
    return state.SkipWithError("no tmpfs folder");
  for (auto _ : state)
    if (!g.rebuild())
      return state.SkipWithError("the run did not reuse every byte");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g.packSize));
}

// The same bytes from the same file into a new one.
void BM_ReadWriteCopy(benchmark::State &state)
{
  Game &g = game();
  bench_file_copy(state, g.pack(), g.dir.path("copy.bin"), g.packSize, &copy_by_read_write);
}

void BM_CopyFileRange(benchmark::State &state)
{
  Game &g = game();
  bench_file_copy(state, g.pack(), g.dir.path("copy.bin"), g.packSize, &copy_by_copy_file_range);
}
} // namespace

BENCHMARK(BM_RebuildPack)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ReadWriteCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CopyFileRange)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char **argv)
{
  return bench_main_with_ratios(argc, argv,
    {{"respatch_rebuild_vs_rw_copy", "BM_RebuildPack/min_time:2.000/real_time",
       "BM_ReadWriteCopy/min_time:2.000/real_time"},
      {"respatch_rebuild_vs_copy_file_range", "BM_RebuildPack/min_time:2.000/real_time",
        "BM_CopyFileRange/min_time:2.000/real_time"}});
}
