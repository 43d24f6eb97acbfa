// Rebuilding a 256 MiB GRP pack whose every entry (4-64 KiB each) an installed pack already holds, in a tmpfs
// folder, against copying the same bytes with a plain 32 KiB read/write loop and with copy_file_range.
#include "bench_ratio.h"
#include <resUpdProgressRecorder.h>
#include <resUpdTestFolder.h>
#include <resUpdTestImages.h>
#include <resUpdate.h>
#include <ioSys/tmv_dataBlock.h>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <memory>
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
template <typename CopyFn>
void copy_bench(benchmark::State &state, CopyFn &&copy)
{
  Game &g = game();
  const std::string to = g.dir.path("copy.bin");
  for (auto _ : state)
  {
    const int in = open(g.pack().c_str(), O_RDONLY), out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool ok = in >= 0 && out >= 0 && copy(in, out, g.packSize);
    if (in >= 0)
      close(in);
    if (out >= 0)
      close(out);
    if (!ok)
      return state.SkipWithError("copy failed");
  }
  unlink(to.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g.packSize));
}

void BM_ReadWriteCopy(benchmark::State &state)
{
  copy_bench(state, [](int in, int out, size_t n) {
    std::unique_ptr<char[]> buf(new char[32768]);
    while (n > 0)
    {
      const ssize_t r = read(in, buf.get(), n < 32768 ? n : 32768);
      if (r <= 0 || write(out, buf.get(), size_t(r)) != r)
        return false;
      n -= size_t(r);
    }
    return true;
  });
}

void BM_CopyFileRange(benchmark::State &state)
{
  copy_bench(state, [](int in, int out, size_t n) {
    while (n > 0)
    {
      const ssize_t r = copy_file_range(in, nullptr, out, nullptr, n, 0);
      if (r <= 0)
        return false;
      n -= size_t(r);
    }
    return true;
  });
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
