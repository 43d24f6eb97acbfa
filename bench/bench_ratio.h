// A benchmark program's main that, after the runs, prints one line "ratio NAME X.XX" per named pair: the
// figure of the program's own benchmark divided by its peer's from the same run (bytes or items per second
// when both report them, else the inverse of the real time per iteration). A pair whose benchmarks did not
// both run (filtered out) prints nothing.
#pragma once
#include <benchmark/benchmark.h>
#include <initializer_list>
#include <map>
#include <stdio.h>
#include <string>
#include <unistd.h>
#include <vector>

struct BenchRatio
{
  const char *name; // one word, as printed
  const char *ours; // full benchmark names, as the console shows them
  const char *peer;
};

class BenchRatioReporter : public benchmark::ConsoleReporter
{
public:
  // Colours only on a terminal, so that the ratio lines stay plain in a pipe or a file.
  BenchRatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}
  void ReportRuns(const std::vector<Run> &runs) override
  {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration)
        figures[r.benchmark_name()] = figure(r);
  }
  void printRatios(std::initializer_list<BenchRatio> rows) const
  {
    for (const BenchRatio &row : rows)
    {
      auto a = figures.find(row.ours), b = figures.find(row.peer);
      if (a != figures.end() && b != figures.end() && b->second > 0)
        printf("ratio %s %.2f\n", row.name, a->second / b->second);
    }
    fflush(stdout);
  }

private:
  static double figure(const Run &r)
  {
    for (const char *rate : {"bytes_per_second", "items_per_second"})
    {
      auto c = r.counters.find(rate);
      if (c != r.counters.end() && c->second.value > 0)
        return c->second.value;
    }
    const double perIter = r.iterations ? r.real_accumulated_time / double(r.iterations) : r.real_accumulated_time;
    return perIter > 0 ? 1.0 / perIter : 0;
  }
  std::map<std::string, double> figures;
};

inline int bench_main_with_ratios(int argc, char **argv, std::initializer_list<BenchRatio> rows)
{
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  BenchRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios(rows);
  benchmark::Shutdown();
  return 0;
}
