// The static analyzer against the compile it follows, and against the Lua tools in the same run. Corpora of
// about 1 MB and 10 MB made of module-sized files (about 100 KB each) from the generator the script
// benchmark uses, in Nivlo and in Lua. Timed apart: the split compile alone (parse keeping comments, then
// translate) and the analysis alone (the whitespace check and sq_analyzeast over trees kept from one
// parse), in MB/s, and their ratio. Peers, each run once per corpus as a child process on the Lua files:
// `luacheck` (parse and analysis) against our compile plus analysis, and `luac5.4 -p` (parse and compile)
// against our split compile. Then the whitespace check over 10 MB against memchr passes over the same bytes.
// Last, the rule engine on deep nests: loop nests of depth 10, 20 and 30 (each body is walked once per
// enclosing loop plus once, so the time may grow with the square of the depth, never doubling per level),
// and 100 nested `if`s with 50 locals each, whose scope copies stay in the arena until the analysis ends
// (the peak of the bytes the analysis holds from scriptmem is printed with the time). Then the similarity
// rules over 1,000 sibling functions (file level and class methods) against the parse of the same text, and
// over one 10 MB module of about 25,000 sibling statements against its split compile.
#include "bench_process.h"
#include "bench_ratio.h"
#include "nivlo_generated_sources.h"
#include <benchmark/benchmark.h>
#include <compiler/parseapi.h>
#include <compiler/static_analyzer/analyzer.h>
#include <compiler/static_analyzer/global_names.h>
#include <memory/tmv_memBase.h>
#include <sravodiz.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <fstream>
#include <unordered_map>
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

// ---- the rule engine on deep nests

// `depth` nested while loops; every level changes the outer locals and calls a function with them.
std::string loop_nest_source(int depth)
{
  std::string s = "local function f(c, g) {\n  local x = 0\n  local y = null\n";
  for (int i = 0; i < depth; ++i)
    s += "while (c) {\nx = x + " + std::to_string(i) + "\ny = g(x, y)\n";
  s += "x = null\n";
  for (int i = 0; i < depth; ++i)
    s += "}\n";
  return s + "return x\n}\nreturn f\n";
}

// `depth` nested ifs, each block with `locals` locals passed to a call.
std::string nested_ifs_source(int depth, int locals)
{
  std::string s = "local function f(c, g) {\n  local sum = 0\n";
  for (int i = 0; i < depth; ++i)
  {
    s += "if (c > " + std::to_string(i) + ") {\n";
    for (int j = 0; j < locals; ++j)
      s += "local l" + std::to_string(i) + "_" + std::to_string(j) + " = sum + " + std::to_string(j) + "\n";
    s += "sum = g(l" + std::to_string(i) + "_0";
    for (int j = 1; j < locals; ++j)
      s += ", l" + std::to_string(i) + "_" + std::to_string(j);
    s += ")\n";
  }
  for (int i = 0; i < depth; ++i)
    s += "}\n";
  return s + "return sum\n}\nreturn f\n";
}

// Forwards to the engine's allocator and keeps the peak of the bytes held above the start.
class PeakMemAlloc final : public IMemAlloc
{
public:
  explicit PeakMemAlloc(IMemAlloc *real) : real(real) {}
  void destroy() override {}
  bool isEmpty() override { return real->isEmpty(); }
  size_t getSize(void *p) override { return real->getSize(p); }
  void *alloc(size_t size) override { return note(real->alloc(size), size); }
  void *tryAlloc(size_t size) override { return note(real->tryAlloc(size), size); }
  void *allocAligned(size_t size, size_t alignment) override { return note(real->allocAligned(size, alignment), size); }
  bool resizeInplace(void *p, size_t size) override
  {
    if (!real->resizeInplace(p, size))
      return false;
    forget(p);
    note(p, size);
    return true;
  }
  void *realloc(void *p, size_t size) override
  {
    forget(p);
    return note(real->realloc(p, size), size);
  }
  void free(void *p) override
  {
    forget(p);
    real->free(p);
  }
  void freeAligned(void *p) override
  {
    forget(p);
    real->freeAligned(p);
  }
  size_t peak = 0;

private:
  void *note(void *p, size_t size)
  {
    if (p)
    {
      sizes[p] = size;
      live += size;
      peak = live > peak ? live : peak;
    }
    return p;
  }
  void forget(void *p)
  {
    auto it = sizes.find(p);
    if (it == sizes.end())
      return; // held since before the wrapper
    live -= it->second;
    sizes.erase(it);
  }
  IMemAlloc *real;
  std::unordered_map<void *, size_t> sizes;
  size_t live = 0;
};

// Analyses one source over and over (the tree kept from one parse); the peak of one more analysis with the
// allocator watched becomes the counter "peak_bytes".
void analyze_repeatedly(benchmark::State &state, const std::string &text)
{
  HSRAVODIZVM v = sq_open(1024);
  SQCompilation::SqASTData *tree = sq_parsetoast(v, text.data(), SQInteger(text.size()), "nest.nut", SQTrue, SQTrue);
  if (!tree)
  {
    state.SkipWithError("the generated source does not parse");
    sq_close(v);
    return;
  }
  for (auto _ : state)
    sq_analyzeast(v, tree, nullptr, text.data(), SQInteger(text.size()));
  PeakMemAlloc watched(scriptmem);
  IMemAlloc *const real = scriptmem;
  scriptmem = &watched;
  sq_analyzeast(v, tree, nullptr, text.data(), SQInteger(text.size()));
  scriptmem = real;
  state.counters["peak_bytes"] = double(watched.peak);
  sq_releaseASTData(v, tree);
  sq_close(v);
  SQCompilation::resetGlobalNameTables();
}

void BM_AnalyzeLoopNest(benchmark::State &state) { analyze_repeatedly(state, loop_nest_source(int(state.range(0)))); }
BENCHMARK(BM_AnalyzeLoopNest)->Arg(10)->Arg(20)->Arg(30)->Unit(benchmark::kMicrosecond);

// 100 levels: 200 nested ifs go past the parser's nesting limit ("AST too big"). The tree is analysed without
// a translation, which would refuse the function's 5,000 locals.
void BM_AnalyzeNestedIfs(benchmark::State &state) { analyze_repeatedly(state, nested_ifs_source(100, 50)); }
BENCHMARK(BM_AnalyzeNestedIfs)->Unit(benchmark::kMillisecond);

// ---- the similarity rules over many siblings

// 1,000 sibling functions whose bodies (of size 58, past the threshold of 45) differ from every other's in
// five literals, so that every pair is compared and none is reported: local functions at file level, or the
// methods of one class. File level holds more locals than a translation allows: the tree is analysed alone.
std::string sibling_functions_source(bool methods)
{
  std::string s = methods ? "class C {\n" : "";
  for (int i = 0; i < 1000; ++i)
  {
    std::string body = "return b";
    for (int k = 0; k < 5; ++k)
      body += " + a * " + std::to_string(i + k);
    body += " + a + a + a + a + a";
    s += (methods ? "  function f" : "local function f") + std::to_string(i) + "(a, b) { " + body + " }\n";
  }
  return s + (methods ? "}\nreturn C\n" : "return f0\n");
}

const std::string &siblings(bool methods)
{
  static const std::string file = sibling_functions_source(false), cls = sibling_functions_source(true);
  return methods ? cls : file;
}

void BM_AnalyzeSiblings(benchmark::State &state) { analyze_repeatedly(state, siblings(state.range(0) != 0)); }
BENCHMARK(BM_AnalyzeSiblings)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The peer: the parse of the same text.
void BM_ParseSiblings(benchmark::State &state)
{
  const std::string &text = siblings(state.range(0) != 0);
  HSRAVODIZVM v = sq_open(1024);
  for (auto _ : state)
    sq_releaseASTData(v, sq_parsetoast(v, text.data(), SQInteger(text.size()), "siblings.nut", SQTrue, SQTrue));
  sq_close(v);
}
BENCHMARK(BM_ParseSiblings)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One 10 MB module of the generator: about 25,000 sibling slot assignments of functions in one block, whose
// assigned expressions the similarity rule pairs all with each other (for information: the pairs grow with the
// square of the count); the split compile of the same file beside it.
const std::string &one_block_ten_megabytes()
{
  static const std::string text = generate_nivlo_lua_sources(size_t(10) << 20, 1).nivlo;
  return text;
}

void BM_AnalyzeOneBlock(benchmark::State &state) { analyze_repeatedly(state, one_block_ten_megabytes()); }
BENCHMARK(BM_AnalyzeOneBlock)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SplitCompileOneBlock(benchmark::State &state)
{
  const std::string &text = one_block_ten_megabytes();
  HSRAVODIZVM v = sq_open(1024);
  for (auto _ : state)
  {
    SQCompilation::SqASTData *ast = sq_parsetoast(v, text.data(), SQInteger(text.size()), "one.nut", SQTrue, SQTrue);
    if (!ast || SQ_FAILED(sq_translateasttobytecode(v, ast, nullptr, text.data(), SQInteger(text.size()), SQTrue)))
    {
      state.SkipWithError("the generated module does not compile");
      sq_releaseASTData(v, ast);
      break;
    }
    sq_pop(v, 1);
    sq_releaseASTData(v, ast);
  }
  sq_close(v);
}
BENCHMARK(BM_SplitCompileOneBlock)->Iterations(1)->Unit(benchmark::kMillisecond);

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
  // Time of the deeper nest over the shallower one, against the square of the depths' ratio.
  for (const char *deeper : {"20", "30"})
    if (const double r = reporter.ratio("BM_AnalyzeLoopNest/10", (std::string("BM_AnalyzeLoopNest/") + deeper).c_str()))
      printf("ratio nivlo_loop_nest_%s_vs_10_time %.2f (bound: the square of the depths, %.0f)\n", deeper, r,
        (atof(deeper) / 10) * (atof(deeper) / 10));

  for (const char *arg : {"0", "1"})
  {
    const std::string ours = std::string("BM_AnalyzeSiblings/") + arg, peer = std::string("BM_ParseSiblings/") + arg;
    if (const double f = reporter.figureOf(ours.c_str()))
      printf("nivlo_siblings_%s: analysis %.1f ms (goal under 1 s)\n", *arg == '0' ? "file_level" : "class_methods",
        1.0 / f); // the inverse of the time, in the benchmark's unit
    if (const double r = reporter.ratio(ours.c_str(), peer.c_str()))
      printf("ratio nivlo_siblings_%s_analysis_vs_parse %.3f (time over time inverted: the parse's share)\n",
        *arg == '0' ? "file_level" : "class_methods", r);
  }
  if (const double r = reporter.ratio("BM_AnalyzeOneBlock", "BM_SplitCompileOneBlock"))
    printf("ratio nivlo_one_block_10mb_analysis_vs_split_compile %.3f (for information)\n", r);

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
