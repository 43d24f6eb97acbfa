// Log lines per second through the engine log (asynchronous writer), from 1 and 8 threads, against
// fprintf of the same lines to a C stream.
#include "bench_ratio.h"
#include <benchmark/benchmark.h>
#include <debug/tmv_log.h>
#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

static std::string bench_dir()
{
  static std::string dir = [] {
    char tmpl[] = "/tmp/benchlogXXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  return dir;
}

static void BM_EngineLog(benchmark::State &state)
{
  if (state.thread_index() == 0)
    start_classic_debug_system((bench_dir() + "/engine.log").c_str());
  for (auto _ : state)
    logdbg("frame %d: loaded %s in %d ms", int(state.iterations()), "content/pack.vromfs.bin", 17);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0)
  {
    close_debug_files();
    unlink((bench_dir() + "/engine.log").c_str());
    unlink((bench_dir() + "/engine.log.old").c_str()); // the earlier part once the log reached its size limit
  }
}
BENCHMARK(BM_EngineLog)->Threads(1)->Threads(8)->UseRealTime();

static FILE *plain_fp = nullptr;
static std::mutex plain_mutex;

static void BM_Fprintf(benchmark::State &state)
{
  if (state.thread_index() == 0)
    plain_fp = fopen((bench_dir() + "/plain.log").c_str(), "wb");
  for (auto _ : state)
  {
    std::lock_guard<std::mutex> lock(plain_mutex); // one line at a time, as the log does
    fprintf(plain_fp, "%3d.%02d [D]  frame %d: loaded %s in %d ms\n", 1, 23, int(state.iterations()),
      "content/pack.vromfs.bin", 17);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0)
  {
    fclose(plain_fp);
    unlink((bench_dir() + "/plain.log").c_str());
  }
}
BENCHMARK(BM_Fprintf)->Threads(1)->Threads(8)->UseRealTime();

int main(int argc, char **argv)
{
  return bench_main_with_ratios(argc, argv,
    {{"log_line_1_thread", "BM_EngineLog/real_time/threads:1", "BM_Fprintf/real_time/threads:1"},
      {"log_line_8_threads", "BM_EngineLog/real_time/threads:8", "BM_Fprintf/real_time/threads:8"}});
}
