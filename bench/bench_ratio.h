// A benchmark program's main that runs its benchmarks as usual and then prints one line "ratio NAME X.XX" per
// pair: the figure of one benchmark divided by its peer's in the same run (bytes or items per second where both
// report them, otherwise the inverse of the time per iteration).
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
  const char *name;
  const char *ours;
  const char *peer;
};

class BenchRatioReporter : public benchmark::ConsoleReporter
{
public:
  BenchRatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run> &runs) override
  {
    // With --benchmark_repetitions the median stands for the benchmark, otherwise its one run.
    for (const Run &r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration)
      {
        figures[r.run_name.str()] = figure(r);
        keepCounters(iterationCounters, r);
      }
      else if (!r.error_occurred && r.aggregate_name == "median")
      {
        medians[r.run_name.str()] = figure(r);
        keepCounters(medianCounters, r);
      }
    ConsoleReporter::ReportRuns(runs);
  }

  // Figures of the named benchmarks; 0 when one did not run.
  double ratio(const char *ours, const char *peer) const
  {
    const double a = find(ours), b = find(peer);
    return a > 0 && b > 0 ? a / b : 0;
  }

  // The figure of one benchmark (bytes or items per second, else the inverse of its time); 0 when it did not run.
  double figureOf(const char *name) const { return find(name); }

  // A user counter of the named benchmark (its median with --benchmark_repetitions); 0 when it did not run.
  double counterOf(const char *name, const char *counter) const
  {
    for (const auto *m : {&medianCounters, &iterationCounters})
    {
      const auto it = m->find(std::string(name) + '\n' + counter);
      if (it != m->end())
        return it->second;
    }
    return 0;
  }

private:
  static double figure(const Run &r)
  {
    for (const char *key : {"bytes_per_second", "items_per_second"})
    {
      const auto it = r.counters.find(key);
      if (it != r.counters.end())
        return it->second.value;
    }
    const double t = r.GetAdjustedRealTime();
    return t > 0 ? 1.0 / t : 0;
  }

  static void keepCounters(std::map<std::string, double> &into, const Run &r)
  {
    for (const auto &c : r.counters)
      into[r.run_name.str() + '\n' + c.first] = c.second.value;
  }

  double find(const char *name) const
  {
    auto it = medians.find(name);
    if (it != medians.end())
      return it->second;
    it = figures.find(name);
    return it != figures.end() ? it->second : 0;
  }

  std::map<std::string, double> figures, medians;
  // Keyed by the benchmark's name and the counter's, a line feed between them.
  std::map<std::string, double> iterationCounters, medianCounters;
};

// Runs the benchmarks the command line selects into `reporter`; false on an unrecognized argument.
inline bool bench_run_all(int argc, char **argv, BenchRatioReporter &reporter)
{
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

inline int bench_main_with_ratios(int argc, char **argv, std::initializer_list<BenchRatio> pairs)
{
  BenchRatioReporter reporter;
  if (!bench_run_all(argc, argv, reporter))
    return 1;
  for (const BenchRatio &p : pairs)
    if (const double r = reporter.ratio(p.ours, p.peer))
      printf("ratio %s %.2f\n", p.name, r);
  fflush(stdout);
  return 0;
}
