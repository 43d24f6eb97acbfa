// Parsing a package manifest of 100,000 files with 500 tag patterns, against libtorrent's bdecode of the same
// bytes. The parser decodes the same bencode and then tags every file, a cost that grows with files times
// patterns; the closing line gives the ratio of the two CPU times.
#include <testKit/zvd_zvpMaker.h>
#include <zvd_zvpParse.h>
#include <zovix2/zv_debug.h>
#include <benchmark/benchmark.h>
#include <libtorrent/bdecode.hpp>
#include <map>
#include <stdio.h>

namespace
{
constexpr int FILES = 100000;
constexpr int PATTERNS = 500;

// Both benchmarks fetch these bytes before their timed loops, so the one build, run by whichever
// benchmark comes first, stays out of the figures.
const zv::bytes &manifest()
{
  static const zv::bytes bytes = [] {
    const char *exts[] = {"dat", "bin", "tex", "snd", "cfg", "blk", "vromfs", "so"};
    zv::vector<ZvdZvpMakeFile> files;
    files.reserve(FILES);
    char path[128];
    for (int i = 0; i < FILES; i++)
    {
      // For i = 12345 this gives content/area095/group09/file012345.bin: 12345 % 250 = 95, 12345 /
      // 250 = 49 and 49 % 40 = 9, 12345 % 8 = 1.
      snprintf(path, sizeof(path), "content/area%03d/group%02d/file%06d.%s", i % 250, (i / 250) % 40, i, exts[i % 8]);
      ZvdZvpMakeFile f;
      f.path = path;
      f.size = 1000 + i % 50000;
      f.mtime = 1600000000 + i;
      f.sha1.assign(20, char(i));
      files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(), [](const ZvdZvpMakeFile &a, const ZvdZvpMakeFile &b) { return a.path < b.path; });

    ZvdZvpMakeOptions o;
    o.project = "bench";
    o.version = "1.0";
    o.pieceLength = 1 << 20;
    char pattern[64], name[32];
    // Five pattern shapes take turns. k / 2 stays below 250, so the area patterns name folders
    // that exist, and k * 199 stays below FILES with the extension the file loop gives that index:
    // k = 6 names file001194.tex. The last shape often fits nothing: a file is .snd only when i %
    // 8 is 3, and 10000 divides by 8, so as a glob *0019.snd finds ten files but *0004.snd none.
    for (int k = 0; k < PATTERNS; k++)
    {
      if (k % 5 == 0)
        snprintf(pattern, sizeof(pattern), "content/area%03d/*", k / 2);
      else if (k % 5 == 1)
        snprintf(pattern, sizeof(pattern), "file%06d.%s", k * 199, exts[(k * 199) % 8]);
      else if (k % 5 == 2)
        snprintf(pattern, sizeof(pattern), "*/group%02d/*.%s", k % 40, exts[k % 8]);
      else if (k % 5 == 3)
        snprintf(pattern, sizeof(pattern), "content/area%03d/group?" "?/file*.tex", k / 2);
      else
        snprintf(pattern, sizeof(pattern), "*%04d.snd", k);
      // Names repeat every 74 patterns, so one tag gathers several: k = 5 and k = 79 both give
      // pack_p05.
      snprintf(name, sizeof(name), k % 2 ? "pack_p%02d" : "tag%03d", k % 37);
      o.tags.push_back({name, "", pattern});
    }
    ZvParserVal root;
    zvd_make_zvp_tree_of("bench", o, files, zv::bytes(20 * 100, 'p'), root);
    zv::bytes out;
    zvd_encode_zvp(root, out);
    return out;
  }();
  return bytes;
}

void quiet(const char *) {}

void BM_zvd_parse_zvp(benchmark::State &state)
{
  const zv::bytes &data = manifest();
  ZvDebug::Sink prev = ZvDebug::redirectDebug(&quiet);
  size_t tagged = 0;
  for (auto _ : state)
  {
    // A new result for each pass, so its destruction is timed too.
    ZvdZvp zvp;
    if (!zvd_parse_zvp_from_buf(data, zvp, ZVP_PARSE_PIECES))
      state.SkipWithError("parse failed");
    tagged = zvp.tagFiles.size();
    benchmark::DoNotOptimize(zvp.files.data());
  }
  ZvDebug::redirectDebug(prev);
  state.counters["tags"] = (double)tagged;
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}

void BM_lt_bdecode(benchmark::State &state)
{
  const zv::bytes &data = manifest();
  for (auto _ : state)
  {
    lt::error_code ec;
    // The last two arguments limit nesting depth and token count; the token limit leaves 100 per
    // file.
    lt::bdecode_node node = lt::bdecode(lt::span<char const>(data.data(), (long)data.size()), ec, nullptr, 100, 10000000);
    if (ec)
      state.SkipWithError("bdecode failed");
    benchmark::DoNotOptimize(node.dict_size());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}

BENCHMARK(BM_zvd_parse_zvp)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_lt_bdecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps the time of each run so that main can print the ratio after the usual report.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
  void ReportRuns(const std::vector<Run> &runs) override
  {
    // function_name lacks the min_time suffix of the full name, so main can look runs up by the
    // bare name.
    for (const Run &r : runs)
      if (!r.error_occurred && r.iterations)
        times[r.run_name.function_name] = r.GetAdjustedCPUTime(); // steadier than wall time on a shared machine
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A benchmark that was filtered out or failed reads as 0 here, and then no ratio is printed.
  const double ours = reporter.times["BM_zvd_parse_zvp"], theirs = reporter.times["BM_lt_bdecode"];
  if (ours > 0 && theirs > 0)
    printf("ratio zvd_parse_zvp_vs_bdecode %.2f\n", ours / theirs);
  benchmark::Shutdown();
  return 0;
}
