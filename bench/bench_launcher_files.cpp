// The launcher's file manager: mounting a generated 80 MB resource archive (stored and deflated entries) from
// memory against libzip reading every entry into memory; hash links over 1,000 scripts, the first link of each
// against an EVP SHA-1 of the same bytes, and a repeated link, whose digest is kept.
#include "bench_ratio.h"
#include <fileManager.h>
#include <openssl/evp.h>
#include <zovix2/zv_fs.h>
#include <zip.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// 80 MiB of content before compression. At 256 KiB per entry this makes exactly 320 entries, so
// the byte counts reported by both archive benchmarks match the content exactly.
constexpr size_t ARCHIVE_BYTES = size_t(80) << 20;
constexpr int SCRIPTS = 1000;

// Text-like content: words from a small table, so that deflate has work to do and something to gain.
std::string content(size_t size, unsigned seed)
{
  // The table holds exactly 20 words, the modulus used to pick one below; change both together.
  static const char *const words[] = {"local ", "function ", "return ", "if ", "then ", "end\n", "print(", ") ",
    "value", "= ", "{ ", "}\n", "for ", "in ", "pairs(", "table", "0x3f ", "launcher.", "window", "\"text\" "};
  std::string s;
  // The last pass starts at most one byte short of size and adds at most a nine-character word and
  // one letter, so 16 spare bytes prevent a reallocation.
  s.reserve(size + 16);
  // Unsigned arithmetic wraps, so a given seed yields the same text in every run; seed 0 starts
  // from x = 1.
  unsigned x = seed * 2654435761u + 1;
  while (s.size() < size)
  {
    x = x * 1103515245u + 12345u;
    // The word is picked from the upper bits because the low bits of this kind of generator repeat
    // with short periods.
    s += words[(x >> 16) % 20];
    if ((x >> 8) % 7 == 0)
      s += char('a' + (x >> 3) % 26);
  }
  s.resize(size);
  return s;
}

// Built on the first call and kept for the whole process. Both archive benchmarks call it before
// their timed loops, so building it is not measured.
const zv::bytes &archive()
{
  static zv::bytes bytes = [] {
    const std::string path = "/tmp/bench_launcher_files_" + std::to_string(getpid()) + ".zip";
    zip_t *za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
    std::vector<std::string> data;
    const size_t entry = 256 << 10;
    for (size_t i = 0; i * entry < ARCHIVE_BYTES; i++)
      data.push_back(content(entry, unsigned(i)));
    // libzip does not copy these buffers and reads them only in zip_close, so data has to stay
    // alive and unmodified until then.
    for (size_t i = 0; i < data.size(); i++)
    {
      zip_source_t *src = zip_source_buffer(za, data[i].data(), data[i].size(), 0);
      const zip_int64_t idx = zip_file_add(za, ("res/file" + std::to_string(i) + ".dat").c_str(), src, 0);
      // Even entries are stored and odd ones deflated at level 1: file0 is stored, file1 is
      // deflated.
      zip_set_file_compression(za, zip_uint64_t(idx), i % 2 ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 1);
    }
    zip_close(za);
    zv::bytes out;
    ZvFs::loadFile(ZvPath(path), out);
    unlink(path.c_str());
    return out;
  }();
  return bytes;
}

void BM_MountArchiveFromMemory(benchmark::State &state)
{
  const zv::bytes &bytes = archive();
  for (auto _ : state)
  {
    // A new manager for each iteration makes every mount start from nothing; its destruction is
    // timed too.
    FileManager fm(false, true);
    if (!fm.addZipBuf("", bytes, false))
      state.SkipWithError("mount failed");
    benchmark::DoNotOptimize(fm.getFileHandle("res/file1.dat"));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ARCHIVE_BYTES));
}

void BM_LibzipReadAllEntries(benchmark::State &state)
{
  const zv::bytes &bytes = archive();
  for (auto _ : state)
  {
    // The zero free flag leaves the bytes owned by the static archive, so each iteration can open
    // them again.
    zip_source_t *src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, nullptr);
    zip_t *za = zip_open_from_source(src, ZIP_CHECKCONS, nullptr);
    std::vector<std::vector<char>> files;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    files.reserve(size_t(n));
    for (zip_int64_t i = 0; i < n; i++)
    {
      zip_stat_t st;
      zip_stat_index(za, zip_uint64_t(i), 0, &st);
      zip_file_t *f = zip_fopen_index(za, zip_uint64_t(i), 0);
      // st.size is the uncompressed size. The vector zero-fills its storage before the read, and
      // that cost is part of the measured time.
      files.emplace_back(st.size);
      zip_fread(f, files.back().data(), st.size);
      zip_fclose(f);
    }
    // Closes the archive without writing anything back, and releases the source it was opened
    // from.
    zip_discard(za);
    benchmark::DoNotOptimize(files.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ARCHIVE_BYTES));
}

const std::vector<std::string> &scripts()
{
  static std::vector<std::string> s = [] {
    std::vector<std::string> out;
    // Sizes cycle through 13 steps from 2048 to 8192 bytes; for example, i = 12 gives 2048 + 12 *
    // 512 = 8192.
    for (int i = 0; i < SCRIPTS; i++)
      out.push_back(content(2048 + size_t(i % 13) * 512, unsigned(i) + 7));
    return out;
  }();
  return s;
}

std::string script_name(int i) { return "scripts/module" + std::to_string(i) + ".nut"; }

// A file space with the scripts mounted from one archive.
std::unique_ptr<FileManager> script_space()
{
  // The archive is built once and shared, while each call returns a separate manager mounted on
  // it. Being static, the bytes outlive those managers.
  static zv::bytes bytes = [] {
    const std::string path = "/tmp/bench_launcher_scripts_" + std::to_string(getpid()) + ".zip";
    zip_t *za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
    for (int i = 0; i < SCRIPTS; i++)
    {
      const std::string &s = scripts()[size_t(i)];
      zip_file_add(za, script_name(i).c_str(), zip_source_buffer(za, s.data(), s.size(), 0), 0);
    }
    zip_close(za);
    zv::bytes out;
    ZvFs::loadFile(ZvPath(path), out);
    unlink(path.c_str());
    return out;
  }();
  auto fm = std::make_unique<FileManager>(false, true);
  fm->addZipBuf("", bytes, false);
  return fm;
}

// Spaces and copies enough that every iteration meets bytes no other iteration touched, on both sides.
constexpr int POOL = 12;

void BM_HashLinkFirst(benchmark::State &state)
{
  std::vector<ZvPath> names;
  for (int i = 0; i < SCRIPTS; i++)
    names.emplace_back(script_name(i));
  std::vector<std::unique_ptr<FileManager>> spaces;
  for (int i = 0; i < POOL; i++)
    spaces.push_back(script_space());
  size_t next = 0;
  for (auto _ : state)
  {
    // The index is not wrapped, so the loop may run at most POOL times; the fixed iteration count
    // at registration guarantees this.
    FileManager &fm = *spaces[next++];
    for (const ZvPath &n : names)
      benchmark::DoNotOptimize(fm.createHashLink(n));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * SCRIPTS);
}

void BM_EvpSha1OfTheSameBytes(benchmark::State &state)
{
  std::vector<std::vector<std::string>> copies(POOL, scripts());
  static const char hex[] = "0123456789abcdef";
  size_t next = 0;
  for (auto _ : state)
    for (const std::string &b : copies[next++])
    {
      unsigned char md[EVP_MAX_MD_SIZE];
      unsigned len = 0;
      EVP_Digest(b.data(), b.size(), md, &len, EVP_sha1(), nullptr);
      char text[41];
      // Each byte becomes two digits, high half first: 0xAF gives "af". The 20 digest bytes fill
      // text[0] to text[39], leaving index 40 for the terminator.
      for (unsigned i = 0; i < len && i < 20; i++)
        text[2 * i] = hex[md[i] >> 4], text[2 * i + 1] = hex[md[i] & 15];
      text[40] = 0;
      benchmark::DoNotOptimize(text);
    }
  state.SetItemsProcessed(int64_t(state.iterations()) * SCRIPTS);
}

void BM_HashLinkRepeated(benchmark::State &state)
{
  auto fm = script_space();
  std::vector<ZvPath> names;
  for (int i = 0; i < SCRIPTS; i++)
  {
    names.emplace_back(script_name(i));
    // Linking every name once before timing means the loop below meets only digests already
    // computed.
    fm->createHashLink(names.back());
  }
  size_t i = 0;
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(fm->createHashLink(names[i]));
    i = (i + 1) % names.size();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
} // namespace

BENCHMARK(BM_MountArchiveFromMemory)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LibzipReadAllEntries)->Unit(benchmark::kMillisecond)->MinTime(2);
// The fixed count becomes part of the reported name as "/iterations:12", so changing POOL also
// requires changing the names in main.
BENCHMARK(BM_HashLinkFirst)->Unit(benchmark::kMicrosecond)->Iterations(POOL);
BENCHMARK(BM_EvpSha1OfTheSameBytes)->Unit(benchmark::kMicrosecond)->Iterations(POOL);
BENCHMARK(BM_HashLinkRepeated);

int main(int argc, char **argv)
{
  // Each entry gives a label and two benchmark names, which must match the reported names
  // including the suffixes added by MinTime and Iterations. The repeated link has no peer and is
  // not listed.
  return bench_main_with_ratios(argc, argv,
    {{"launcher_mount_vs_libzip", "BM_MountArchiveFromMemory/min_time:2.000", "BM_LibzipReadAllEntries/min_time:2.000"},
      {"launcher_first_hash_link_vs_evp_sha1", "BM_HashLinkFirst/iterations:12",
        "BM_EvpSha1OfTheSameBytes/iterations:12"}});
}
