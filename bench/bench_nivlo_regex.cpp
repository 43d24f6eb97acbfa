// The script standard library's regular expressions (sqstd_rex_*) against PCRE 8's pcre_exec without JIT and
// std::regex, on the same patterns and inputs: every match of `\w+@\w+\.\w+` through 1 MB of mixed text, an
// anchored whole-text match of a 4 KB line, and the pathological `(a*)*b` on runs of "a" of 30 and 10 000
// (the time to the answer or to the abort: the step budget for ours, PCRE's default match limit). std::regex
// backtracks exponentially on that pattern and does not finish a run of 30 in minutes, so its pathological
// case is a run of 10, beside ours and PCRE's on the same 10. Also sqstd_format of a format with mixed
// directives against snprintf of the same directives and values.
#include "bench_ratio.h"
#include <benchmark/benchmark.h>
#include <pcre.h>
#include <regex>
#include <sqstdlib/sqstdrex.h>
#include <sqstdlib/sqstdstring.h>
#include <stdio.h>
#include <string.h>
#include <string>

namespace
{
const char *const EMAIL = "\\w+@\\w+\\.\\w+";
const char *const LINE = "[a-z ]+[0-9]+";
const char *const PATHOLOGICAL = "(a*)*b";

// 1 MB of words, digits and punctuation with an address about every 700 bytes (the same text every run).
const std::string &mixed_text()
{
  static const std::string text = [] {
    static const char *const words[] = {"launcher", "update", "the", "of", "patch", "version", "3.14", "files,",
      "download;", "(beta)", "a", "torrent", "player_one", "-", "x86_64", "http://example.invalid/", "ok."};
    std::string t;
    unsigned seed = 12345;
    for (int n = 0; t.size() < (1u << 20); n++)
    {
      seed = seed * 1103515245u + 12345u;
      if (n % 100 == 99)
        t += "mail user" + std::to_string(seed % 1000) + "@host" + std::to_string(seed % 7) + ".net";
      else
        t += words[(seed >> 16) % (sizeof(words) / sizeof(words[0]))];
      t += (seed >> 8) % 13 == 0 ? '\n' : ' ';
    }
    t.resize(1u << 20);
    return t;
  }();
  return text;
}

const std::string &line_text()
{
  static const std::string text = [] {
    std::string t;
    for (int i = 0; t.size() < 4090; i++)
      t += (i % 7 == 6) ? ' ' : char('a' + i % 26);
    return t + "123456";
  }();
  return text;
}

// One VM for the rex allocation context and sqstd_format.
HSRAVODIZVM bench_vm()
{
  static HSRAVODIZVM v = sq_open(1024);
  return v;
}

struct Rex
{
  SQRex *exp;
  explicit Rex(const char *pattern)
  {
    const char *error = nullptr;
    exp = sqstd_rex_compile(sq_getallocctx(bench_vm()), pattern, &error);
    if (!exp)
      fprintf(stderr, "rex: %s: %s\n", pattern, error ? error : "?");
  }
  ~Rex() { sqstd_rex_free(exp); }
};

struct Pcre
{
  pcre *code;
  explicit Pcre(const char *pattern)
  {
    const char *error = nullptr;
    int offset = 0;
    code = pcre_compile(pattern, 0, &error, &offset, nullptr);
  }
  ~Pcre() { pcre_free(code); }
};

void BM_Search_Rex(benchmark::State &state)
{
  const std::string &text = mixed_text();
  Rex re(EMAIL);
  int64_t found = 0;
  for (auto _ : state)
  {
    const char *p = text.data(), *end = text.data() + text.size(), *b, *e;
    while (p < end && sqstd_rex_searchrange(re.exp, p, end, &b, &e))
    {
      found++;
      p = e > b ? e : b + 1;
    }
  }
  benchmark::DoNotOptimize(found);
  state.counters["matches"] = double(found) / double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Search_Rex)->Unit(benchmark::kMillisecond);

void BM_Search_Pcre(benchmark::State &state)
{
  const std::string &text = mixed_text();
  Pcre re(EMAIL);
  int64_t found = 0;
  for (auto _ : state)
  {
    int ov[30];
    int pos = 0;
    while (pcre_exec(re.code, nullptr, text.data(), int(text.size()), pos, 0, ov, 30) > 0)
    {
      found++;
      pos = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
    }
  }
  benchmark::DoNotOptimize(found);
  state.counters["matches"] = double(found) / double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Search_Pcre)->Unit(benchmark::kMillisecond);

void BM_Search_StdRegex(benchmark::State &state)
{
  const std::string &text = mixed_text();
  const std::regex re(EMAIL);
  int64_t found = 0;
  for (auto _ : state)
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
      found++;
  benchmark::DoNotOptimize(found);
  state.counters["matches"] = double(found) / double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Search_StdRegex)->Unit(benchmark::kMillisecond);

void BM_WholeMatch_Rex(benchmark::State &state)
{
  const std::string &text = line_text();
  Rex re(LINE);
  bool ok = false;
  for (auto _ : state)
    ok = sqstd_rex_match(re.exp, text.c_str());
  if (!ok)
    state.SkipWithError("no match");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_WholeMatch_Rex);

void BM_WholeMatch_Pcre(benchmark::State &state)
{
  const std::string &text = line_text();
  Pcre re((std::string("(?:") + LINE + ")\\z").c_str());
  bool ok = false;
  for (auto _ : state)
  {
    int ov[3];
    ok = pcre_exec(re.code, nullptr, text.data(), int(text.size()), 0, PCRE_ANCHORED, ov, 3) > 0;
  }
  if (!ok)
    state.SkipWithError("no match");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_WholeMatch_Pcre);

void BM_WholeMatch_StdRegex(benchmark::State &state)
{
  const std::string &text = line_text();
  const std::regex re(LINE);
  bool ok = false;
  for (auto _ : state)
    ok = std::regex_match(text, re);
  if (!ok)
    state.SkipWithError("no match");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_WholeMatch_StdRegex);

// The pathological cases report whether each engine gave up (it never finds a "b").
void BM_Pathological_Rex(benchmark::State &state)
{
  const std::string text(size_t(state.range(0)), 'a');
  Rex re(PATHOLOGICAL);
  bool found = false;
  for (auto _ : state)
    found = sqstd_rex_search(re.exp, text.c_str(), nullptr, nullptr);
  state.counters["found"] = found;
  state.counters["aborted"] = sqstd_rex_matchaborted(re.exp);
}
BENCHMARK(BM_Pathological_Rex)->Arg(10)->Arg(30)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_Pathological_Pcre(benchmark::State &state)
{
  const std::string text(size_t(state.range(0)), 'a');
  Pcre re(PATHOLOGICAL);
  int rc = 0;
  for (auto _ : state)
  {
    int ov[30];
    rc = pcre_exec(re.code, nullptr, text.data(), int(text.size()), 0, 0, ov, 30);
  }
  state.counters["found"] = rc > 0;
  state.counters["aborted"] = rc == PCRE_ERROR_MATCHLIMIT || rc == PCRE_ERROR_RECURSIONLIMIT;
}
BENCHMARK(BM_Pathological_Pcre)->Arg(10)->Arg(30)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_Pathological_StdRegex(benchmark::State &state)
{
  const std::string text(size_t(state.range(0)), 'a');
  const std::regex re(PATHOLOGICAL);
  bool found = false;
  for (auto _ : state)
    found = std::regex_search(text, re);
  state.counters["found"] = found;
}
BENCHMARK(BM_Pathological_StdRegex)->Arg(10)->Unit(benchmark::kMicrosecond);

// The same directives and values both ways: an integer, a padded float, a string, hexadecimal and a char.
const char *const FORMAT = "id=%d load=%8.3f name=%s mask=%08x tag=%c";

void BM_Format_Sqstd(benchmark::State &state)
{
  HSRAVODIZVM v = bench_vm();
  const SQInteger top = sq_gettop(v);
  int64_t bytes = 0;
  SQInteger i = 0;
  for (auto _ : state)
  {
    sq_pushstring(v, FORMAT, -1);
    sq_pushinteger(v, i);
    sq_pushfloat(v, SQFloat(i) * 0.25f);
    sq_pushstring(v, "launcher", -1);
    sq_pushinteger(v, (i * 2654435761) & 0xFFFFFFFF);
    sq_pushinteger(v, 'A' + i % 26);
    SQInteger len = 0;
    char *out = nullptr;
    if (SQ_FAILED(sqstd_format(v, top + 1, &len, &out)))
    {
      state.SkipWithError("sqstd_format failed");
      break;
    }
    benchmark::DoNotOptimize(out);
    bytes += len;
    sq_settop(v, top);
    i++;
  }
  state.counters["bytes_per_call"] = double(bytes) / double(state.iterations());
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Format_Sqstd)->Iterations(1000000);

void BM_Format_Snprintf(benchmark::State &state)
{
  char buf[256];
  int64_t bytes = 0;
  long long i = 0;
  for (auto _ : state)
  {
    bytes += snprintf(buf, sizeof(buf), FORMAT, int(i), double(float(i) * 0.25f), "launcher",
      unsigned(i * 2654435761), int('A' + i % 26));
    benchmark::DoNotOptimize(buf);
    i++;
  }
  state.counters["bytes_per_call"] = double(bytes) / double(state.iterations());
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Format_Snprintf)->Iterations(1000000);
} // namespace

int main(int argc, char **argv)
{
  return bench_main_with_ratios(argc, argv,
    {
      {"rex_search_vs_pcre", "BM_Search_Rex", "BM_Search_Pcre"},
      {"rex_search_vs_std_regex", "BM_Search_Rex", "BM_Search_StdRegex"},
      {"rex_whole_match_vs_pcre", "BM_WholeMatch_Rex", "BM_WholeMatch_Pcre"},
      {"rex_whole_match_vs_std_regex", "BM_WholeMatch_Rex", "BM_WholeMatch_StdRegex"},
      {"rex_pathological_10_vs_pcre", "BM_Pathological_Rex/10", "BM_Pathological_Pcre/10"},
      {"rex_pathological_10_vs_std_regex", "BM_Pathological_Rex/10", "BM_Pathological_StdRegex/10"},
      {"rex_pathological_30_vs_pcre", "BM_Pathological_Rex/30", "BM_Pathological_Pcre/30"},
      {"rex_pathological_10000_vs_pcre", "BM_Pathological_Rex/10000", "BM_Pathological_Pcre/10000"},
      {"sqstd_format_vs_snprintf", "BM_Format_Sqstd", "BM_Format_Snprintf"},
    });
}
