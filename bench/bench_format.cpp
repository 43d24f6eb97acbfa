// The typed formatter against the C library's snprintf on the same formats.
#include <math/tmv_point3.h>
#include <util/tmv_safeArg.h>
#include <util/tmv_string.h>
#include <benchmark/benchmark.h>
#include <stdio.h>

namespace
{
// Shared output for the benchmarks that format into a plain array; each call overwrites the last
// text.
char buf[512];

void BM_SnprintfMixed(benchmark::State &st)
{
  for (auto _ : st)
    benchmark::DoNotOptimize(snprintf(buf, sizeof(buf), "file %s line %d took %.3f ms (%5.1f%%)", "main.cpp", 1234,
      2.5, 42.0));
}
void BM_TypedMixed(benchmark::State &st)
{
  // Built once outside the loop, so the time covers formatting but not wrapping the arguments. The
  // count passed to print_fmt must match this array.
  const TamroSafeArg args[] = {"main.cpp", 1234, 2.5, 42.0};
  for (auto _ : st)
    benchmark::DoNotOptimize(
      TamroSafeArg::print_fmt(buf, sizeof(buf), "file %s line %d took %.3f ms (%5.1f%%)", args, 4));
}

void BM_SnprintfIntegers(benchmark::State &st)
{
  // Gives "1,-22,333,-4444,beef,00000077": signed, hexadecimal and zero-padded unsigned
  // conversions in one call.
  for (auto _ : st)
    benchmark::DoNotOptimize(snprintf(buf, sizeof(buf), "%d,%d,%d,%d,%x,%08u", 1, -22, 333, -4444, 0xBEEF, 77u));
}
void BM_TypedIntegers(benchmark::State &st)
{
  const TamroSafeArg args[] = {1, -22, 333, -4444, 0xBEEF, 77u};
  for (auto _ : st)
    benchmark::DoNotOptimize(TamroSafeArg::print_fmt(buf, sizeof(buf), "%d,%d,%d,%d,%x,%08u", args, 6));
}

void BM_SnprintfPoint3(benchmark::State &st)
{
  const Point3 p(1, 2.5f, -3);
  for (auto _ : st)
    benchmark::DoNotOptimize(snprintf(buf, sizeof(buf), "pos=(%.3f,%.3f,%.3f)", double(p.x), double(p.y), double(p.z)));
}
void BM_TypedPoint3(benchmark::State &st)
{
  const Point3 p(1, 2.5f, -3);
  // One argument carries the whole point, where the C version takes three doubles. Its format
  // fixes three decimals, while %@ leaves the form to the formatter.
  const TamroSafeArg args[] = {p};
  for (auto _ : st)
    benchmark::DoNotOptimize(TamroSafeArg::print_fmt(buf, sizeof(buf), "pos=%@", args, 1));
}

// Long plain text with few conversions: the cost of walking ordinary characters.
const char *longFmt = "The quick brown fox jumps over the lazy dog, then %s the dog again and again; count=%d.";
void BM_SnprintfLongText(benchmark::State &st)
{
  for (auto _ : st)
    benchmark::DoNotOptimize(snprintf(buf, sizeof(buf), longFmt, "jumps over", 7));
}
void BM_TypedLongText(benchmark::State &st)
{
  // Both sides use the same longFmt, so a change to its conversions must be matched here and in
  // the snprintf call.
  const TamroSafeArg args[] = {"jumps over", 7};
  for (auto _ : st)
    benchmark::DoNotOptimize(TamroSafeArg::print_fmt(buf, sizeof(buf), longFmt, args, 2));
}

// Measure then format, as String::vprintf does.
void BM_StringPrintf(benchmark::State &st)
{
  // Declared outside the loop, so every iteration formats into the same object.
  String s;
  for (auto _ : st)
    benchmark::DoNotOptimize(s.printf(0, "file %s line %d took %.3f ms", "main.cpp", 1234, 2.5));
}
} // namespace

// Each C version is registered just before its typed counterpart, so their rows appear together.
BENCHMARK(BM_SnprintfMixed);
BENCHMARK(BM_TypedMixed);
BENCHMARK(BM_SnprintfIntegers);
BENCHMARK(BM_TypedIntegers);
BENCHMARK(BM_SnprintfPoint3);
BENCHMARK(BM_TypedPoint3);
BENCHMARK(BM_SnprintfLongText);
BENCHMARK(BM_TypedLongText);
BENCHMARK(BM_StringPrintf);
