// The script profiler: per function of one VM, the time spent in it with and
// without its callees and the number of calls, from the VM's call and return
// events, rendered as a semicolon-separated table. One profiler per process,
// for one VM at a time, driven from that VM's thread. Times are counter ticks
// converted with profiler_ticks_to_us.
#pragma once
#include <sravodiz.h>
#include <string>

class SqModules;

namespace scriptprofile
{
void initProfile(HSRAVODIZVM vm);
void start(HSRAVODIZVM vm);
// Requests a stop; it takes effect when the outermost open call returns.
void stop(HSRAVODIZVM vm);
bool isStarted();
// The result table, or false (out empty) when nothing was recorded.
bool getProfileResult(std::string &out);
void onEnterFunction(HSRAVODIZVM vm, const HSQOBJECT &func);
void onLeaveFunction(HSRAVODIZVM vm);
// Before vm closes: stops its profiling (logging the result) and frees the records.
void shutdown(HSRAVODIZVM vm);
void actualStop();

// The module "tamro.profiler" for vm.
void register_profiler_module(HSRAVODIZVM vm, SqModules *modules);
} // namespace scriptprofile
