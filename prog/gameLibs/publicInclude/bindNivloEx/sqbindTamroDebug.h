// The script logging, memory-trace and performance modules "tamro.memtrace", "tamro.debug" and "tamro.perf".
#pragma once

class SqModules;

namespace bindnivlo
{
// Whether debug, logerr, screenlog, fatal and the call-stack dump also print to standard output: the last
// registration's choice, for every VM of the process.
extern bool console_output;

// Stores consoleOutput in console_output, then registers the three modules in the order memtrace, debug, perf
// (the log-interceptor functions included in "tamro.debug").
void sqbind_bind_tamro_logsys(SqModules *modules, bool consoleOutput);
} // namespace bindnivlo
