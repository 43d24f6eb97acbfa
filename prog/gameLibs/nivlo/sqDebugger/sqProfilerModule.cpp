// The script module "tamro.profiler" over the script profiler.
#include "sqScriptProfilerImpl.h"
#include <debug/tmv_log.h>
#include <osApiWrappers/tmv_files.h>
#include <perfMon/tmv_refClock.h>
#include <sqbind/sqbind.h>
#include <sqmodules/sqmodules.h>

namespace scriptprofile
{
namespace
{
// Requests the stop unless another VM is being profiled.
void request_stop_from(HSRAVODIZVM vm)
{
  // With no VM being profiled the flag is set as well; start clears it before a new run.
  if (g_PerfProfile.vm && g_PerfProfile.vm != vm)
    logerr("Trying to stop sravodiz profiler started from another VM");
  else
    g_PerfProfile.stopRequested = true;
}

// Logs in the middle of a run without ending it. The stop is only a request that is carried out
// when an outermost call returns, so started is still true when start withdraws it.
void dump_profiler()
{
  const bool wasStarted = g_PerfProfile.started;
  if (wasStarted)
    g_PerfProfile.stopRequested = true;
  log_profile_result();
  if (wasStarted)
    start(g_PerfProfile.vm);
}

void reset_values()
{
  if (!g_PerfProfile.vm)
    return;
  // The clock restarts together with the counters, so later percentages refer to the same span.
  if (g_PerfProfile.started)
    g_PerfProfile.startTimeMs = get_time_msec();
  g_PerfProfile.resetCounters();
}

uint32_t get_total_time()
{
  uint64_t total = 0;
  // Self times are summed because timeAll of a caller already contains its callees.
  for (const FuncProfile &f : g_PerfProfile.data)
    total += f.timeSelf;
  return uint32_t(total / profiler_ticks_to_us);
}

void detect_slow_calls(int n)
{
  // No calls per second means no threshold: detection stays off.
  g_PerfProfile.slowCallThreshold = n ? int64_t((profiler_ticks_frequency * 1000) / uint64_t(int64_t(n))) : 0;
}

SQInteger start_profiler_sq(HSRAVODIZVM vm)
{
  g_PerfProfile.init(vm);
  // init refuses to switch while another VM has calls open, and then profiling must not start for
  // this one.
  if (g_PerfProfile.vm == vm)
    start(vm);
  return 0;
}

SQInteger stop_profiler_sq(HSRAVODIZVM vm)
{
  request_stop_from(vm);
  // Logged at once, before the stop takes effect, so calls that have not returned yet are missing
  // from the times.
  log_profile_result();
  return 0;
}

SQInteger stop_and_save_to_file_sq(HSRAVODIZVM vm)
{
  const char *name = nullptr;
  sq_getstring(vm, 2, &name);
  request_stop_from(vm);
  std::string text;
  // Without any recorded time no file is created.
  if (!g_PerfProfile.getProfileResult(text))
    return 0;
  const std::string path = std::string(get_log_directory()) + "/" + (name ? name : "");
  if (df_handle h = df_open(path.c_str(), DF_WRITE | DF_CREATE))
  {
    df_write(h, text.data(), int(text.size()));
    df_close(h);
  }
  return 0;
}
} // namespace

// The start and stop functions are bound in raw form because they need the calling VM; the others
// work on the one global profile.
void register_profiler_module(HSRAVODIZVM vm, SqModules *modules)
{
  Sqbind::Table exports(vm);
  exports.Func("dump", &dump_profiler)
    .Func("reset_values", &reset_values)
    .Func("get_total_time", &get_total_time)
    .Func("detect_slow_calls", &detect_slow_calls)
    .SravodizFuncDeclString(&start_profiler_sq, "start(): null")
    .SravodizFuncDeclString(&stop_profiler_sq, "stop(): null")
    .SravodizFuncDeclString(&stop_and_save_to_file_sq, "stop_and_save_to_file(filename: string): null");
  modules->addNativeModule("tamro.profiler", exports);
}
} // namespace scriptprofile
