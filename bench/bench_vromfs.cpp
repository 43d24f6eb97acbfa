// Loading 64 MiB vromfs dumps (stored and zstd-packed, from memory and from a file) against memcpy and
// ZSTD_decompress of the same body, alone and followed by an EVP MD5 of the body (what a load must do at least); and the engine's hashes against OpenSSL's EVP digests and zlib's crc32
// on 16 KiB blocks.
#include "bench_ratio.h"
#include <benchmark/benchmark.h>
#include <hash/tmv_crc32.h>
#include <hash/tmv_md5.h>
#include <hash/tmv_sha1.h>
#include <hash/tmv_sha256.h>
#include <hash/tmv_sha3.h>
#include <ioSys/tmv_seqIo.h>
#include <ioSys/tmv_vromfsLoad.h>
#include <ioSys/tmv_vromfsWrite.h>
#include <memory/tmv_memBase.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{
// Times how fast vromfs dumps load and how fast the engine hashes, each beside a library doing
// comparable work. Generated files are packed into one dump per packing, kept in memory and, for
// the file rows, also written to /tmp. These are built on first use and shared by later rows, so
// building them stays outside the timed loops. Loader rows load and release a dump per iteration,
// while their peers allocate, copy or decompress, and may hash. Hash rows feed one shared block
// through run_hash, and main pairs rows by name for the ratios.
constexpr size_t DUMP_SIZE = size_t(64) << 20;
constexpr size_t HASH_BLOCK = 16 << 10;

class StringSaveCB : public ISequentialSave
{
public:
  void write(const void *p, int n) override { s.append((const char *)p, size_t(n)); }
  const char *getTargetName() override { return "(string)"; }
  void flush() override {}
  std::string s;
};

// 1024 files of 64 KiB of word-like text with some noise (compresses about 4:1).
const std::vector<std::pair<std::string, std::string>> &files()
{
  // The fixed seed gives the same text in each run, so timings of different runs compare like with
  // like.
  static std::vector<std::pair<std::string, std::string>> f = [] {
    static const char *words[] = {"vromfs ", "dump ", "zstd ", "name ", "entry ", "table ", "data ", "launcher "};
    std::mt19937 rng(7);
    std::vector<std::pair<std::string, std::string>> r;
    for (int i = 0; i < 1024; i++)
    {
      std::string s;
      // Stops once a file has 65472 bytes, 64 short of 64 KiB. The longest step adds a 9-byte word
      // and one noise byte, so a file ends at 65481 bytes at most, which leaves room for names and
      // tables within about 64 MiB.
      while (s.size() < (DUMP_SIZE / 1024) - 64)
      {
        s += words[rng() % 8];
        if (rng() % 4 == 0)
          s += char('!' + rng() % 90);
      }
      r.emplace_back("res/file" + std::to_string(i) + ".dat", std::move(s));
    }
    return r;
  }();
  return f;
}

const std::string &dump(VromfsPacking p)
{
  // One slot per packing, indexed by the enum's value, which must stay within 0 to 2. An empty
  // slot means the dump is not built yet.
  static std::string d[3];
  std::string &out = d[int(p)];
  if (out.empty())
  {
    // The entries are made from pointers into the strings of files(), a static that does not
    // change once it is built.
    std::vector<VromfsDumpEntry> e;
    for (auto &f : files())
      e.push_back({f.first.c_str(), {f.second.data(), f.second.size()}});
    VromfsDumpWriteOptions o;
    o.packing = p;
    StringSaveCB s;
    write_vromfs_dump(s, {e.data(), e.size()}, o);
    out = std::move(s.s);
  }
  return out;
}

const std::string &dump_file(VromfsPacking p)
{
  static std::string names[3];
  std::string &n = names[int(p)];
  if (n.empty())
  {
    // The process id keeps two runs at once apart. FileCleanup builds this name again from the
    // same parts, so both must change together.
    n = "/tmp/bench_vromfs_" + std::to_string(getpid()) + "_" + std::to_string(int(p)) + ".bin";
    // The temporary stream closes at the end of the statement, so the file is written out before a
    // loader opens it.
    std::ofstream(n, std::ios::binary) << dump(p);
  }
  return n;
}

struct FileCleanup
{
  // Runs at exit, after the name strings in dump_file are gone: they are constructed later and so
  // destroyed earlier, which is why the names are built afresh. For a packing whose file was not
  // made, unlink just fails.
  ~FileCleanup()
  {
    for (int p = 0; p < 3; p++)
      unlink(("/tmp/bench_vromfs_" + std::to_string(getpid()) + "_" + std::to_string(p) + ".bin").c_str());
  }
} file_cleanup;

// The dump rows pass the nominal 64 MiB, for zstd too, so their rates count unpacked bytes and can
// be compared with the stored rows.
void set_bytes(benchmark::State &st, size_t per_iter) { st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(per_iter)); }

void BM_LoadStoredFromMem(benchmark::State &st)
{
  const std::string &d = dump(VromfsPacking::STORED);
  for (auto _ : st)
  {
    // Load and release are timed together, so the peers count their allocation and free as well.
    VirtualRomFsData *fs = load_vromfs_dump_from_mem({d.data(), d.size()}, defaultmem);
    benchmark::DoNotOptimize(fs);
    release_vromfs(fs, defaultmem);
  }
  set_bytes(st, DUMP_SIZE);
}

void BM_MemcpyBody(benchmark::State &st)
{
  const std::string &d = dump(VromfsPacking::STORED);
  for (auto _ : st)
  {
    char *p = (char *)defaultmem->tryAlloc(d.size());
    memcpy(p, d.data(), d.size());
    // Handing p to DoNotOptimize keeps the compiler from dropping a copy that nothing reads.
    benchmark::DoNotOptimize(p);
    defaultmem->free(p);
  }
  set_bytes(st, DUMP_SIZE);
}

void evp_md5(const void *p, size_t n)
{
  unsigned char out[16];
  EVP_Digest(p, n, out, nullptr, EVP_md5(), nullptr);
  benchmark::DoNotOptimize(out);
}

void BM_MemcpyMd5Body(benchmark::State &st)
{
  const std::string &d = dump(VromfsPacking::STORED);
  for (auto _ : st)
  {
    char *p = (char *)defaultmem->tryAlloc(d.size());
    memcpy(p, d.data(), d.size());
    evp_md5(p, d.size());
    defaultmem->free(p);
  }
  set_bytes(st, DUMP_SIZE);
}

void BM_LoadZstdFromMem(benchmark::State &st)
{
  const std::string &d = dump(VromfsPacking::ZSTD);
  for (auto _ : st)
  {
    VirtualRomFsData *fs = load_vromfs_dump_from_mem({d.data(), d.size()}, defaultmem);
    benchmark::DoNotOptimize(fs);
    release_vromfs(fs, defaultmem);
  }
  set_bytes(st, DUMP_SIZE);
}

// The peer of the zstd load: one-shot decompression of the unscrambled body, then its MD5 when asked.
void zstd_peer(benchmark::State &st, bool md5)
{
  // Cuts 16 bytes before and 16 bytes after the packed body, leaving the zstd frame: a dump of
  // 1000 bytes would leave 968. This is a copy, so the cached dump stays scrambled as the loader
  // expects it.
  std::string stored = dump(VromfsPacking::ZSTD).substr(16);
  stored.resize(stored.size() - 16);
  // The same call that scrambles also undoes it. It must run before the frame is parsed, and it is
  // not timed.
  vromfs_zstd_scramble(stored.data(), stored.size());
  // The frame header gives the unpacked size, so each iteration can allocate the exact room and
  // decompress in one call.
  const size_t full = ZSTD_getFrameContentSize(stored.data(), stored.size());
  for (auto _ : st)
  {
    char *p = (char *)defaultmem->tryAlloc(full);
    benchmark::DoNotOptimize(ZSTD_decompress(p, full, stored.data(), stored.size()));
    if (md5)
      evp_md5(p, full);
    defaultmem->free(p);
  }
  set_bytes(st, DUMP_SIZE);
}
void BM_ZstdDecompressBody(benchmark::State &st) { zstd_peer(st, false); }
void BM_ZstdDecompressMd5Body(benchmark::State &st) { zstd_peer(st, true); }

void BM_LoadFile(benchmark::State &st, VromfsPacking p)
{
  // Writes the file, if it is not there yet, before the timing starts; the iterations then load
  // the same file again and again.
  const std::string &name = dump_file(p);
  for (auto _ : st)
  {
    VirtualRomFsData *fs = load_vromfs_dump(name.c_str(), defaultmem);
    benchmark::DoNotOptimize(fs);
    release_vromfs(fs, defaultmem);
  }
  set_bytes(st, DUMP_SIZE);
}
void BM_LoadStoredFile(benchmark::State &st) { BM_LoadFile(st, VromfsPacking::STORED); }
void BM_LoadZstdFile(benchmark::State &st) { BM_LoadFile(st, VromfsPacking::ZSTD); }

const std::string &hash_block()
{
  static std::string b = [] {
    // The fixed seed gives the hash rows the same block in each run, so an engine hash and its
    // peer see equal input.
    std::mt19937 rng(3);
    std::string s(HASH_BLOCK, '\0');
    for (char &c : s)
      c = char(rng());
    return s;
  }();
  return b;
}

template <typename F>
void run_hash(benchmark::State &st, F f)
{
  const std::string &b = hash_block();
  // Room for the largest digest used here, 32 bytes for SHA-256 and SHA3-256; the CRC rows fill 4.
  unsigned char out[64];
  for (auto _ : st)
  {
    f(b.data(), int(b.size()), out);
    benchmark::DoNotOptimize(out);
  }
  set_bytes(st, HASH_BLOCK);
}

void evp(benchmark::State &st, const EVP_MD *md)
{
  // EVP_Digest sets up, feeds and finishes a digest in one call, which matches the whole-message
  // work of the engine's hashes.
  run_hash(st, [md](const char *d, int n, unsigned char *out) { EVP_Digest(d, size_t(n), out, nullptr, md, nullptr); });
}

void BM_Md5(benchmark::State &st)
{
  run_hash(st, [](const char *d, int n, unsigned char *out) {
    // Each block starts from a fresh state, because md5_finish ends the digest.
    md5_state_t s;
    md5_init(&s);
    md5_append(&s, d, n);
    md5_finish(&s, out);
  });
}
void BM_EvpMd5(benchmark::State &st) { evp(st, EVP_md5()); }
void BM_Sha1(benchmark::State &st) { run_hash(st, [](const char *d, int n, unsigned char *out) { sha1_csum(d, n, out); }); }
void BM_EvpSha1(benchmark::State &st) { evp(st, EVP_sha1()); }
void BM_Sha256(benchmark::State &st)
{
  run_hash(st, [](const char *d, int n, unsigned char *out) { sha256_csum(d, n, out); });
}
void BM_EvpSha256(benchmark::State &st) { evp(st, EVP_sha256()); }
void BM_Sha3_256(benchmark::State &st)
{
  run_hash(st, [](const char *d, int n, unsigned char *out) { sha3_256_csum(d, n, out); });
}
void BM_EvpSha3_256(benchmark::State &st) { evp(st, EVP_sha3_256()); }
void BM_Crc32(benchmark::State &st)
{
  run_hash(st, [](const char *d, int n, unsigned char *out) {
    // The engine's CRC takes its start value from the caller, while zlib's starts from 0 and
    // inverts inside. The results are timed, not compared.
    unsigned c = calc_crc32(d, unsigned(n), 0xFFFFFFFFu);
    memcpy(out, &c, 4);
  });
}
void BM_ZlibCrc32(benchmark::State &st)
{
  run_hash(st, [](const char *d, int n, unsigned char *out) {
    uLong c = crc32(0, (const Bytef *)d, uInt(n));
    memcpy(out, &c, 4);
  });
}
} // namespace

// Row names come from these function names and are repeated as strings in main, so a rename here
// needs the same change there.
BENCHMARK(BM_LoadStoredFromMem)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyMd5Body)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadZstdFromMem)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZstdDecompressBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZstdDecompressMd5Body)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadStoredFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadZstdFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5);
BENCHMARK(BM_EvpMd5);
BENCHMARK(BM_Sha1);
BENCHMARK(BM_EvpSha1);
BENCHMARK(BM_Sha256);
BENCHMARK(BM_EvpSha256);
BENCHMARK(BM_Sha3_256);
BENCHMARK(BM_EvpSha3_256);
BENCHMARK(BM_Crc32);
BENCHMARK(BM_ZlibCrc32);

// The rows without MD5 and the two file rows are measured but take part in no ratio; they help to
// show where a load's time goes.
int main(int argc, char **argv)
{
  return bench_main_with_ratios(argc, argv,
    {{"vromfs_stored_from_mem", "BM_LoadStoredFromMem", "BM_MemcpyMd5Body"},
      {"vromfs_zstd_from_mem", "BM_LoadZstdFromMem", "BM_ZstdDecompressMd5Body"},
      {"md5", "BM_Md5", "BM_EvpMd5"}, {"sha1", "BM_Sha1", "BM_EvpSha1"}, {"sha256", "BM_Sha256", "BM_EvpSha256"},
      {"sha3_256", "BM_Sha3_256", "BM_EvpSha3_256"}, {"crc32", "BM_Crc32", "BM_ZlibCrc32"}});
}
