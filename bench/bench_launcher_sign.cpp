// Archive and manifest signatures: zipsign_check of a 200 MB signed archive (the comment found in its last
// 64 KiB, the signed region hashed in 64 KiB chunks) against sha256sum and openssl dgst -sha256 of the same file
// in the same run, the cache warm; the peak memory one check adds; zvpsign_check_mem of a 20 MB manifest
// (the bounded walk, the cut and the hash) against sha256sum of the manifest file.
#include "bench_peak.h"
#include "bench_process.h"
#include "bench_ratio.h"
#include <zipSign.h>
#include <zipSignWriter.h>
#include <zvpSign.h>
#include <zovix2/zv_fs.h>
#include <fstream>
#include <stdio.h>
#include <string.h>
#include <string>
#include <unistd.h>

namespace
{
constexpr size_t ARCHIVE_BYTES = size_t(200) << 20;
constexpr size_t MANIFEST_BYTES = size_t(20) << 20;

std::string temp(const char *name) { return "/tmp/bench_launcher_sign_" + std::to_string(getpid()) + "_" + name; }

// Bytes without the end record's signature: a stored body, then an empty end record, signed.
const std::string &archive_path()
{
  static std::string path = [] {
    const std::string p = temp("archive.zip");
    FILE *f = fopen(p.c_str(), "wb");
    std::string chunk(1 << 20, '\0');
    unsigned x = 12345;
    for (char &c : chunk)
      c = char(((x = x * 1103515245u + 12345u) >> 16) & 0x7f) | 0x20;
    for (size_t n = 0; n < ARCHIVE_BYTES; n += chunk.size())
      fwrite(chunk.data(), 1, chunk.size(), f);
    const char eocd[22] = {0x50, 0x4B, 0x05, 0x06};
    fwrite(eocd, 1, sizeof(eocd), f);
    fclose(f);
    zipsign_sign(ZvPath(p), ZvPath(BENCH_SIGN_KEY));
    return p;
  }();
  return path;
}

// A manifest of many file entries with its top-level "sign".
zv::bytes &manifest()
{
  static zv::bytes bytes = [] {
    std::string m = "d8:announce23:http://tracker/announce4:infod5:filesl";
    for (int i = 0; m.size() < MANIFEST_BYTES; i++)
    {
      const std::string name = "file" + std::to_string(i) + ".bin";
      m += "d6:lengthi" + std::to_string(1000 + i) + "e4:pathl4:data" + std::to_string(name.size()) + ":" + name +
           "e4:sha120:aaaaaaaaaaaaaaaaaaaae";
    }
    m += "e4:name4:gamee";
    const std::string tail = "7:version5:1.0.3e";
    zv::bytes hash, sign;
    const std::string content = m + tail;
    sign_hash(content.data(), content.size(), hash);
    zipsign_sign_hash(hash, ZvPath(BENCH_SIGN_KEY), ZvPath(), "manifest", sign);
    m += "4:sign" + std::to_string(sign.size()) + ":" + std::string(sign.begin(), sign.end()) + tail;
    std::ofstream(temp("game.zvp"), std::ios::binary) << m;
    return zv::bytes(m.begin(), m.end());
  }();
  return bytes;
}

const std::string &public_key()
{
  static std::string key = [] {
    zv::bytes b;
    ZvFs::loadFile(ZvPath(BENCH_SIGN_PUBLIC_KEY), b);
    return std::string(b.begin(), b.end());
  }();
  return key;
}

void BM_ZipsignCheck(benchmark::State &state)
{
  const ZvPath path(archive_path());
  bench_time_program({"sha256sum", path.str()}); // warm the cache
  // The peak the check adds over what is resident before it.
  reset_peak_rss();
  const long before = status_kb("VmRSS:");
  bool ok = zipsign_check(path);
  state.counters["rss_growth_kb"] = double(status_kb("VmHWM:") - before);
  for (auto _ : state)
    ok = zipsign_check(path) && ok;
  if (!ok)
    state.SkipWithError("the archive did not pass");
  state.SetBytesProcessed(int64_t(state.iterations() * ARCHIVE_BYTES));
}

void time_tool(benchmark::State &state, std::vector<std::string> args, size_t bytes)
{
  bench_time_program(args);
  for (auto _ : state)
  {
    const double s = bench_time_program(args);
    if (s < 0)
    {
      state.SkipWithError("the program did not run");
      return;
    }
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

void BM_Sha256sumArchive(benchmark::State &state) { time_tool(state, {"sha256sum", archive_path()}, ARCHIVE_BYTES); }
void BM_OpensslDgstArchive(benchmark::State &state)
{
  time_tool(state, {"openssl", "dgst", "-sha256", archive_path()}, ARCHIVE_BYTES);
}

void BM_ZvpsignCheckMem(benchmark::State &state)
{
  const zv::bytes &m = manifest();
  zv::bytes work;
  bool ok = true;
  for (auto _ : state)
  {
    state.PauseTiming();
    work = m;
    state.ResumeTiming();
    ok = zvpsign_check_mem(work, public_key().c_str()) && ok;
  }
  if (!ok)
    state.SkipWithError("the manifest did not pass");
  state.SetBytesProcessed(int64_t(state.iterations() * m.size()));
}

void BM_Sha256sumManifest(benchmark::State &state)
{
  manifest();
  time_tool(state, {"sha256sum", temp("game.zvp")}, manifest().size());
}

BENCHMARK(BM_ZipsignCheck)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_Sha256sumArchive)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3);
BENCHMARK(BM_OpensslDgstArchive)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3);
BENCHMARK(BM_ZvpsignCheckMem)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Sha256sumManifest)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);
} // namespace

int main(int argc, char **argv)
{
  const int rc = bench_main_with_ratios(argc, argv,
    {{"zipsign_check_vs_sha256sum", "BM_ZipsignCheck", "BM_Sha256sumArchive"},
      {"zipsign_check_vs_openssl_dgst", "BM_ZipsignCheck", "BM_OpensslDgstArchive"},
      {"zvpsign_check_mem_vs_sha256sum", "BM_ZvpsignCheckMem", "BM_Sha256sumManifest"}});
  unlink(temp("archive.zip").c_str());
  unlink(temp("game.zvp").c_str());
  return rc;
}
