// The static analyzer against the compile it follows, and against the Lua tools in the same run. Corpora of
// about 1 MB and 10 MB made of module-sized files (about 100 KB each) from the generator the script
// benchmark uses, in Nivlo and in Lua. Timed apart: the split compile alone (parse keeping comments, then
// translate) and the analysis alone (the whitespace check and sq_analyzeast over trees kept from one
// parse), in MB/s, and their ratio. Peers, each run once per corpus as a child process on the Lua files:
// `luacheck` (parse and analysis) against our compile plus analysis, and `luac5.4 -p` (parse and compile)
// against our split compile. Last, the whitespace check over 10 MB against memchr passes over the same bytes.
#include "bench_process.h"
#include "bench_ratio.h"
#include "nivlo_generated_sources.h"
#include <benchmark/benchmark.h>
#include <compiler/parseapi.h>
#include <compiler/static_analyzer/analyzer.h>
#include <compiler/static_analyzer/global_names.h>
#include <sravodiz.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

namespace
{
constexpr size_t MODULE_BYTES = 100 * 1024;

struct Corpus
{
  std::vector<std::string> nivlo, lua; // one text per module
  size_t nivloBytes = 0, luaBytes = 0;
};

// Modules until the Nivlo text reaches `megabytes`; each module numbers its functions apart.
Corpus make_corpus(size_t megabytes)
{
  Corpus c;
  for (unsigned m = 0; c.nivloBytes < (megabytes << 20); ++m)
  {
    NivloLuaSources s = generate_nivlo_lua_sources(MODULE_BYTES, 1 + m * 100000);
    c.nivloBytes += s.nivlo.size();
    c.luaBytes += s.lua.size();
    c.nivlo.push_back(std::move(s.nivlo));
    c.lua.push_back(std::move(s.lua));
  }
  return c;
}

const Corpus &corpus(size_t megabytes)
{
  static const Corpus one = make_corpus(1), ten = make_corpus(10);
  return megabytes == 1 ? one : ten;
}

std::string module_name(size_t i) { return "module_" + std::to_string(i) + ".nut"; }

void BM_SplitCompile(benchmark::State &state)
{
  const Corpus &c = corpus(size_t(state.range(0)));
  HSRAVODIZVM v = sq_open(1024);
  for (auto _ : state)
    for (size_t i = 0; i < c.nivlo.size(); ++i)
    {
      const std::string &text = c.nivlo[i];
      SQCompilation::SqASTData *ast =
        sq_parsetoast(v, text.data(), SQInteger(text.size()), module_name(i).c_str(), SQTrue, SQTrue);
      if (!ast || SQ_FAILED(sq_translateasttobytecode(v, ast, nullptr, text.data(), SQInteger(text.size()), SQTrue)))
      {
        state.SkipWithError("a generated module does not compile");
        sq_releaseASTData(v, ast);
        break;
      }
      sq_pop(v, 1);
      sq_releaseASTData(v, ast);
    }
  sq_close(v);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.nivloBytes));
}
BENCHMARK(BM_SplitCompile)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_Analysis(benchmark::State &state)
{
  const Corpus &c = corpus(size_t(state.range(0)));
  HSRAVODIZVM v = sq_open(1024);
  std::vector<SQCompilation::SqASTData *> trees;
  for (size_t i = 0; i < c.nivlo.size(); ++i)
    trees.push_back(
      sq_parsetoast(v, c.nivlo[i].data(), SQInteger(c.nivlo[i].size()), module_name(i).c_str(), SQTrue, SQTrue));
  for (auto _ : state)
  {
    for (size_t i = 0; i < trees.size(); ++i)
    {
      const std::string &text = c.nivlo[i];
      sq_checktrailingspaces(v, module_name(i).c_str(), text.data(), SQInteger(text.size()));
      sq_analyzeast(v, trees[i], nullptr, text.data(), SQInteger(text.size()));
    }
    sq_checkglobalnames(v);
    SQCompilation::resetGlobalNameTables(); // each pass over the corpus starts from empty tables
  }
  for (SQCompilation::SqASTData *t : trees)
    sq_releaseASTData(v, t);
  sq_close(v);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.nivloBytes));
}
BENCHMARK(BM_Analysis)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// The 10 MB corpus as one text.
const std::string &ten_megabytes()
{
  static const std::string text = [] {
    std::string all;
    for (const std::string &m : corpus(10).nivlo)
      all += m;
    return all;
  }();
  return text;
}

void BM_TrailingSpaces(benchmark::State &state)
{
  const std::string &text = ten_megabytes();
  HSRAVODIZVM v = sq_open(1024);
  for (auto _ : state)
    sq_checktrailingspaces(v, "all.nut", text.data(), SQInteger(text.size()));
  sq_close(v);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_TrailingSpaces)->Unit(benchmark::kMillisecond);

// The least a line-aware pass does: memchr from one line feed to the next.
void BM_MemchrLines(benchmark::State &state)
{
  const std::string &text = ten_megabytes();
  for (auto _ : state)
  {
    size_t lines = 0;
    const char *p = text.data(), *end = p + text.size();
    while ((p = static_cast<const char *>(memchr(p, '\n', size_t(end - p)))))
    {
      ++lines;
      ++p;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_MemchrLines)->Unit(benchmark::kMillisecond);

// The bound: one memchr over all the bytes for one the text does not hold.
void BM_Memchr(benchmark::State &state)
{
  const std::string &text = ten_megabytes();
  for (auto _ : state)
    benchmark::DoNotOptimize(memchr(text.data(), 0, text.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Memchr)->Unit(benchmark::kMillisecond);

// ---- the Lua tools, each run once per corpus on the Lua files written to a scratch folder

struct PeerTimes
{
  double luacheck = -1, luac = -1;
};

PeerTimes time_peers(const Corpus &c)
{
  char tmpl[] = "/tmp/bench_nivlo_analyze_XXXXXX";
  const char *dir = mkdtemp(tmpl);
  PeerTimes t;
  if (!dir)
    return t;
  std::vector<std::string> files;
  for (size_t i = 0; i < c.lua.size(); ++i)
  {
    files.push_back(std::string(dir) + "/module_" + std::to_string(i) + ".lua");
    std::ofstream(files.back(), std::ios::binary) << c.lua[i];
  }
  std::vector<std::string> luacheck = {"luacheck", "--no-config", "--no-cache", "-q"};
  luacheck.insert(luacheck.end(), files.begin(), files.end());
  t.luacheck = bench_time_program(luacheck, 1);
  // luac5.4 -p given several files frees twice and aborts: the modules go into one file, each in a block of
  // its own (a module's closing return is the last statement of its block).
  const std::string all = std::string(dir) + "/all.lua";
  {
    std::ofstream out(all, std::ios::binary);
    for (const std::string &m : c.lua)
      out << "do\n" << m << "end\n";
  }
  t.luac = bench_time_program({"luac5.4", "-p", all});
  unlink(all.c_str());
  for (const std::string &f : files)
    unlink(f.c_str());
  rmdir(dir);
  return t;
}
} // namespace

int main(int argc, char **argv)
{
  for (size_t mb : {1, 10})
    printf("corpus %zu MB: %zu modules, %zu bytes of script text, %zu bytes of Lua text\n", mb,
      corpus(mb).nivlo.size(), corpus(mb).nivloBytes, corpus(mb).luaBytes);
  ten_megabytes();
  BenchRatioReporter reporter;
  if (!bench_run_all(argc, argv, reporter))
    return 1;

  for (const char *mb : {"1", "10"})
  {
    const std::string compile = std::string("BM_SplitCompile/") + mb, analysis = std::string("BM_Analysis/") + mb;
    if (const double r = reporter.ratio(analysis.c_str(), compile.c_str()))
      printf("ratio nivlo_analysis_vs_split_compile_%smb %.2f (MB/s over MB/s; goal >= 0.33, the analysis at most "
             "3x the compile)\n",
        mb, r);
  }
  if (const double r = reporter.ratio("BM_TrailingSpaces", "BM_MemchrLines"))
    printf("ratio nivlo_trailing_spaces_vs_memchr_lines %.2f (goal >= 0.5)\n", r);
  if (const double r = reporter.ratio("BM_TrailingSpaces", "BM_Memchr"))
    printf("ratio nivlo_trailing_spaces_vs_memchr_bound %.2f\n", r);

  // The Lua tools, timed once per corpus, against ours from the table above (MB/s of each side's own text).
  for (size_t mb : {size_t(1), size_t(10)})
  {
    const Corpus &c = corpus(mb);
    const PeerTimes t = time_peers(c);
    const double compile = reporter.figureOf(("BM_SplitCompile/" + std::to_string(mb)).c_str()) / 1e6;
    const double analysis = reporter.figureOf(("BM_Analysis/" + std::to_string(mb)).c_str()) / 1e6;
    if (t.luacheck > 0)
    {
      const double peer = double(c.luaBytes) / t.luacheck / 1e6;
      printf("luacheck on %zu MB: %.3f s, %.2f MB/s\n", mb, t.luacheck, peer);
      if (compile > 0 && analysis > 0)
        printf("ratio nivlo_compile_and_analysis_vs_luacheck_%zumb %.2f\n", mb, 1.0 / (1.0 / compile + 1.0 / analysis) / peer);
    }
    else
      printf("luacheck could not run (is the lua-check package installed?)\n");
    if (t.luac > 0)
    {
      const double peer = double(c.luaBytes) / t.luac / 1e6;
      printf("luac5.4 -p on %zu MB: %.3f s, %.2f MB/s\n", mb, t.luac, peer);
      if (compile > 0)
        printf("ratio nivlo_split_compile_vs_luac_p_%zumb %.2f\n", mb, compile / peer);
    }
    else
      printf("luac5.4 -p could not run (is the lua5.4 package installed?)\n");
  }
  fflush(stdout);
  return 0;
}
