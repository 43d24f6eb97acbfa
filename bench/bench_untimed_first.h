// A benchmark body that runs once untimed before the timed loop. A 10 MB compile or parse takes longer than
// the benchmark's minimum time, so without it a row would time the process's first run of that size alone,
// which pays for fresh memory (the heap grows, the pages are touched for the first time), against a peer
// timed on later runs.
#pragma once
#include <benchmark/benchmark.h>

template <typename F>
void time_after_one_untimed_run(benchmark::State &state, F &&once, const char *error)
{
  if (!once())
  {
    if (error) // null when `once` reported its own error
      state.SkipWithError(error);
    return;
  }
  for (auto _ : state)
    once();
}
