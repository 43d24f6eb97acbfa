// The launcher's script host stopped between timed runs of a benchmark, untimed, ready to start afresh.
#pragma once
#include <benchmark/benchmark.h>
#include <launcherGlobals.h>
#include <scriptCb.h>
#include <script/scriptHost.h>

inline void bench_stop_script_host_untimed(benchmark::State &state)
{
  state.PauseTiming();
  launcher_script::shutdown_script();
  cb_queue.reopen();
  script_stopped_evt.reset();
  state.ResumeTiming();
}
