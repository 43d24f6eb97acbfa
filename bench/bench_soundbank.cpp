// Rebuilding a 256 MiB sound bank in a tmpfs folder where 90% of the samples keep their name and length,
// against copy_file_range of the same bank; and writing and loading the index block of a bank of 10^4 samples,
// against plain ZSTD_compress at level 18 and ZSTD_decompress of the same bytes.
#include "bench_fileCopy.h"
#include "bench_ratio.h"
#include <resUpdSndBank.h>
#include <resUpdTestBanks.h>
#include <resUpdTestFolder.h>
#include <resUpdTestImages.h>
#include <resUpdate.h>
#include <debug/tmv_log.h>
#include <ioSys/tmv_memIo.h>
#include <memory/tmv_memBase.h>
#include <zstd.h>
#include <algorithm>
#include <random>
#include <string.h>

using namespace resupdtest;

namespace
{
// All samples have this one length: 4 chunks of 1024 samples of 65536 bytes make 268435456 bytes
// of audio.
constexpr size_t SAMPLE_BYTES = 64 << 10;
constexpr int CHUNKS = 4, SAMPLES_PER_CHUNK = 1024; // 256 MiB of audio

// A xorshift generator fills the string 8 bytes at a time, so the same seed gives the same bytes.
// The seed must not be 0, since the shifts and xors would keep it 0 for good. With n not a
// multiple of 8 the last n % 8 bytes stay zero.
std::string random_bytes(size_t n, uint64_t x)
{
  std::string s(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8)
  {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    memcpy(s.data() + i, &x, 8);
  }
  return s;
}

// Two versions of one bank: every tenth sample has another name in the second, and each chunk's samples stand
// in other orders. Each run rebuilds the installed version into the other, keeping 90% of the audio.
struct Banks
{
  TmpFolder dir{"/dev/shm"};
  std::string index[2];
  // Which of the two indexes the next rebuild() applies; it must be the version that is not on
  // disk.
  int next = 1;
  size_t bankSize = 0;

  Banks()
  {
    // The spare 4096 bytes leave room for the shift of each chunk below. The last sample of chunk
    // 3 ends 192 bytes past the 64 MiB, and without the spare substr() would cut it short without
    // an error.
    const std::string audio = random_bytes(SAMPLE_BYTES * SAMPLES_PER_CHUNK + 4096, 0x9E3779B97F4A7C15ull);
    std::mt19937 rng(11);
    for (int v = 0; v < 2; v++)
    {
      std::vector<BankChunk> chunks;
      for (int c = 0; c < CHUNKS; c++)
      {
        FsbBank fsb;
        for (int i = 0; i < SAMPLES_PER_CHUNK; i++)
        {
          std::string name = "sfx/bank" + std::to_string(c) + "/sample" + std::to_string(i);
          // Picks samples 0, 10, ... 1020, which is 103 of the 1024 in a chunk; the other 921 keep
          // their names.
          if (v == 1 && i % 10 == 0)
            name += "_v2";
          // Chunks cut their samples from one block, each 64 bytes further on, so that sample i
          // differs from chunk to chunk but is the same in both versions. Sample 5 of chunk 2
          // starts at 5 * 65536 + 2 * 64 = 327808.
          fsb.samples.push_back({name, audio.substr(size_t(i) * SAMPLE_BYTES + size_t(c) * 64, SAMPLE_BYTES), i % 3});
        }
        // The generator runs on from chunk to chunk and version to version, which gives each
        // shuffle its own order.
        std::shuffle(fsb.samples.begin(), fsb.samples.end(), rng);
        chunks.push_back(snd_chunk(std::move(fsb)));
      }
      const BankFile b = make_bank(chunks);
      bankSize = b.bytes.size();
      // Both versions go to the same path, so the file must be written before its index is made
      // from it, and version 1 is what stays on disk after the loop.
      write_file(bank(), b.bytes);
      DynamicMemGeneralSaveCB cwr(tmpmem);
      write_index_for_sound_bank_to_stream(bank().c_str(), cwr);
      index[v].assign(cwr.data(), size_t(cwr.size()));
    }
    // Version 1 is installed; the first run rebuilds it into version 0.
    next = 0;
  }

  std::string bank() const { return dir.path("music.fev"); }

  // Applies the index of the version not installed, which leaves the bank ready for the next call
  // to turn it back: 0, 1, 0 and so on.
  bool rebuild()
  {
    // Bound before `next` flips, so the reference keeps to the version chosen for this call.
    const std::string &idx = index[next];
    next ^= 1;
    InPlaceMemLoadCB crd(idx.data(), int(idx.size()));
    return patch_update_sound_bank_mem(crd, dir.path().c_str());
  }
};

// Built on the first call, which the cases make ahead of their timed loops, so making the bank is
// not timed.
Banks &banks()
{
  static Banks b;
  return b;
}

int quiet(int, const char *, const void *, int, const char *, int) { return 0; }

void BM_PatchBank(benchmark::State &state)
{
  Banks &b = banks();
  // The constructor does not look at the result of writing an index, so one that could not be made
  // shows up here as an empty string.
  if (!b.dir.valid() || b.index[0].empty() || b.index[1].empty())
    return state.SkipWithError("no tmpfs folder");
  // The callback in place before is put back on both ways out of the loop, the failed patch
  // included.
  const debug_log_callback_t prev = debug_set_log_callback(&quiet);
  for (auto _ : state)
    if (!b.rebuild())
      return debug_set_log_callback(prev), state.SkipWithError("the patch failed");
  debug_set_log_callback(prev);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.bankSize));
}

// Copies whichever version the bank file holds at the time, into the same tmpfs folder.
void BM_CopyFileRange(benchmark::State &state)
{
  Banks &b = banks();
  bench_file_copy(state, b.bank(), b.dir.path("copy.bin"), b.bankSize, &copy_by_copy_file_range);
}

// A bank of 10^4 samples of little audio: its index carries sample headers and names.
struct SmallBank
{
  TmpFolder dir;
  std::string index, data;
  // Where the compressed frame starts in `index`, for BM_ZstdDecompress to skip what stands before
  // it.
  size_t frameAt = 0;

  SmallBank()
  {
    FsbBank fsb;
    for (int i = 0; i < 10000; i++)
      fsb.samples.push_back({"ambient/forest/bird_call_" + std::to_string(i), random_bytes(64, 77 + i), i % 4});
    write_file(path(), make_bank({other_chunk("LIST", "small bank"), snd_chunk(std::move(fsb))}).bytes);
    DynamicMemGeneralSaveCB cwr(tmpmem);
    write_index_for_sound_bank_to_stream(path().c_str(), cwr);
    index.assign(cwr.data(), size_t(cwr.size()));
    InPlaceMemLoadCB crd(index.data(), int(index.size()));
    SoundIndexData loaded;
    // When the index does not load, `data` stays empty, and the index cases take that as the sign
    // to skip.
    if (loaded.load(crd))
    {
      data.assign(loaded.data.begin(), loaded.data.end());
      // The frame is the tail of the index: with 1000 bytes in all and a packedSize of 960 it
      // starts at 40.
      frameAt = index.size() - size_t(loaded.packedSize);
    }
  }
  std::string path() const { return dir.path("small.fev"); }
};

SmallBank &small_bank()
{
  static SmallBank b;
  return b;
}

// Starts from the path of the bank, while its peer compresses bytes already in memory. Both count
// the unpacked size as processed, so the ratio of their rates is the ratio of their times.
void BM_WriteIndex(benchmark::State &state)
{
  SmallBank &b = small_bank();
  if (b.data.empty())
    return state.SkipWithError("no index");
  for (auto _ : state)
  {
    DynamicMemGeneralSaveCB cwr(tmpmem);
    if (!write_index_for_sound_bank_to_stream(b.path().c_str(), cwr))
      return state.SkipWithError("no index written");
    benchmark::DoNotOptimize(cwr.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.data.size()));
}

void BM_ZstdCompress18(benchmark::State &state)
{
  SmallBank &b = small_bank();
  // Sized for the worst case and allocated once outside the loop, so only the compression is
  // timed.
  std::string out(ZSTD_compressBound(b.data.size()), '\0');
  for (auto _ : state)
    if (ZSTD_isError(ZSTD_compress(out.data(), out.size(), b.data.data(), b.data.size(), 18)))
      return state.SkipWithError("ZSTD_compress failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.data.size()));
}

void BM_LoadIndex(benchmark::State &state)
{
  SmallBank &b = small_bank();
  if (b.data.empty())
    return state.SkipWithError("no index");
  for (auto _ : state)
  {
    InPlaceMemLoadCB crd(b.index.data(), int(b.index.size()));
    // A new object for each iteration, so that the cost of its own storage is timed with the
    // unpacking.
    SoundIndexData loaded;
    if (!loaded.load(crd))
      return state.SkipWithError("the index did not load");
    benchmark::DoNotOptimize(loaded.data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.data.size()));
}

void BM_ZstdDecompress(benchmark::State &state)
{
  SmallBank &b = small_bank();
  std::string out(b.data.size(), '\0');
  // An error code of ZSTD_decompress is a huge size_t, so this one comparison catches both an
  // error and a wrong length.
  for (auto _ : state)
    if (ZSTD_decompress(out.data(), out.size(), b.index.data() + b.frameAt, b.index.size() - b.frameAt) != out.size())
      return state.SkipWithError("ZSTD_decompress failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.data.size()));
}
} // namespace

// MinTime and UseRealTime add "/min_time:2.000" and "/real_time" to the name under which the
// result is kept. With real time the bytes per second come from wall time, not from the CPU time
// of the thread.
BENCHMARK(BM_PatchBank)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CopyFileRange)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_WriteIndex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZstdCompress18)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadIndex)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ZstdDecompress)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The names must match the registered ones with their suffixes to the letter; a name not found
// gives a ratio of 0, and its line is not printed.
int main(int argc, char **argv)
{
  return bench_main_with_ratios(argc, argv,
    {{"soundbank_patch_vs_copy_file_range", "BM_PatchBank/min_time:2.000/real_time",
       "BM_CopyFileRange/min_time:2.000/real_time"},
      {"soundbank_index_write_vs_zstd18", "BM_WriteIndex/real_time", "BM_ZstdCompress18/real_time"},
      {"soundbank_index_load_vs_zstd_decompress", "BM_LoadIndex/real_time", "BM_ZstdDecompress/real_time"}});
}
