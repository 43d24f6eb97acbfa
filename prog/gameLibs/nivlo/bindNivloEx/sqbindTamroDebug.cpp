// "tamro.memtrace", "tamro.debug" and "tamro.perf": script memory statistics and object sizes, writing to the
// engine log, the on-screen log and the console, fatal errors, the call-stack dump and the log file's name,
// and the main cycle's timing.
#include <bindNivloEx/logerrSqInterceptor.h>
#include <bindNivloEx/sqbindTamroDebug.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <memory/tmv_framemem.h>
#include <memory/tmv_memStats.h>
#include <nivlo/sqmemtrace.h>
#include <nivlo/sqmemtraceSize.h>
#include <perfMon/tmv_profiler.h>
#include <sqmodules/sqmodules.h>
#include <sqstdlib/sqstdaux.h>
#include <stdarg.h>
#include <stdio.h>
#include <util/tmv_console.h>
#include <util/tmv_string.h>
#include <util/tmv_visualLog.h>

namespace bindnivlo
{
// Set by sqbind_bind_tamro_logsys and read by the functions below that mirror their text to
// stdout. There is one flag for the process, so with several VMs the last binding call decides for
// them all.
bool console_output = false;

namespace
{
constexpr int SCRIPT_LOG_TAG = tmv_make_tag("SQRL");

void script_debug(const char *text)
{
  if (console_output)
    printf("[SQ]: %s\n", text);
  // The text goes in as an argument and not as the format, so a script string such as "100%s" is
  // logged as written instead of making the logger read a missing argument.
  logmessage(SCRIPT_LOG_TAG, "%s", text);
}

void script_fatal(const char *text)
{
  if (console_output)
    printf("SQ_FATAL: %s\n", text);
  // The fatal error may end the process without flushing stdio, so the line printed above is
  // pushed out first.
  fflush(stdout);
  tmv_fatal_at(__FILE__, __LINE__, "[SQ]: Fatal error:\n%s\n", text);
}

void screenlog(const char *text)
{
  if (console_output)
    printf("SCREENLOG: %s\n", text);
  visuallog::logmsg(text, nullptr, nullptr, E3DCOLOR(0xFFFFFFFFu), 0);
}

void console_print(const char *text) { console::con_vprintf(console::LINE_DEBUG, false, text, nullptr, 0); }

SQInteger script_logerr(HSRAVODIZVM vm)
{
  const char *message = nullptr;
  // Slot 1 is `this`, so the message is at 2. When it cannot be read nothing is logged and the
  // script goes on, because 0 means "no result" and not an error.
  if (SQ_FAILED(sq_getstring(vm, 2, &message)))
  {
    G_ASSERTF(false, "logerr: the message is no string");
    return 0;
  }
  if (console_output)
    printf("[SQ] Error: %s\n", message);
  // Stays null when the call stack cannot be formatted or read. That selects the plain message at
  // the end, so the text is logged once on either path.
  const char *stack = nullptr;
  if (SQ_SUCCEEDED(sqstd_formatcallstackstring(vm)))
  {
    if (SQ_SUCCEEDED(sq_getstring(vm, -1, &stack)))
      logerr("[SQ]: %s\n%s", message, stack);
    // Popped after logerr has used it: the pointer from sq_getstring is valid only while the VM
    // holds the string.
    sq_pop(vm, 1);
  }
  if (!stack)
    logerr("[SQ]: %s", message);
  return 0;
}

// The separate declaration carries the format attribute, which GCC does not accept at this place
// on a definition. It lets the compiler check the arguments from 3 on against the format at 2.
void print_to_debug(HSRAVODIZVM, const char *format, ...) __attribute__((format(printf, 2, 3)));
void print_to_debug(HSRAVODIZVM, const char *format, ...)
{
  String text(framemem_ptr());
  va_list args;
  va_start(args, format);
  text.cvprintf(0, format, args);
  va_end(args);
  if (console_output)
    printf("%s\n", text.str());
  logmessage(SCRIPT_LOG_TAG, "%s", text.str());
}

SQInteger debug_dump_callstack(HSRAVODIZVM vm)
{
  // The VM's own functions are kept and put back after the dump; otherwise later script prints
  // would go on through print_to_debug. Both are replaced, so the dump is caught whichever of the
  // two it writes through.
  const SQPRINTFUNCTION print = sq_getprintfunc(vm), error = sq_geterrorfunc(vm);
  sq_setprintfunc(vm, &print_to_debug, &print_to_debug);
  sqstd_printcallstack(vm);
  sq_setprintfunc(vm, print, error);
  return 0;
}

SQInteger memtrace_reset_cur_vm(HSRAVODIZVM vm)
{
  sqmemtrace::reset_statistics_for_current_vm(vm);
  return 0;
}

SQInteger memtrace_dump_cur_vm(HSRAVODIZVM vm)
{
  SQInteger numTop = 0;
  sq_getinteger(vm, 2, &numTop);
  sqmemtrace::dump_statistics_for_current_vm(vm, int(numTop));
  return 0;
}

Sqbind::Table make_memtrace(HSRAVODIZVM vm)
{
  Sqbind::Table t(vm);
  // Functions that read the VM stack themselves are bound with a declaration string; those with an
  // ordinary C++ signature go through Func.
  t.SravodizFuncDeclString(&memtrace_reset_cur_vm, "reset_cur_vm(): null", "Resets the memory statistics of this VM")
    .SravodizFuncDeclString(&sqmemtrace::get_nivlo_object_size, "get_nivlo_object_size(obj: any): table",
      "The memory the value and everything reachable from it occupies, with its histograms")
    .SravodizFuncDeclString(&sqmemtrace::get_nivlo_object_size_as_string,
      "get_nivlo_object_size_as_string(obj: any): string", "The memory report of the value as text")
    .SravodizFuncDeclString(&sqmemtrace::is_nivlo_object_larger_than,
      "is_nivlo_object_larger_than(obj: any, size: int): bool",
      "Whether the value and what it reaches occupy more than size bytes; stops measuring once they do")
    .Func("reset_all", &sqmemtrace::reset_all, "Resets the memory statistics of every VM")
    .Func("set_huge_alloc_threshold", &sqmemtrace::set_huge_alloc_threshold,
      "Sets the size from which VM allocations are reported; returns the previous one")
    .SravodizFuncDeclString(&memtrace_dump_cur_vm, "dump_cur_vm(num_top: int): null",
      "Logs the memory statistics of this VM")
    .Func("dump_all", &sqmemtrace::dump_all, "Logs the memory statistics of every VM")
    .Func("get_memory_allocated_kb", []() -> int { return int(tamro_memory_stat::get_memory_allocated_kb(true)); },
      "The memory allocated through the engine's allocators, in KB");
  return t;
}

Sqbind::Table make_debug(HSRAVODIZVM vm)
{
  Sqbind::Table t(vm);
  t.Func("debug", &script_debug, "Writes the text to the log")
    .Func("fatal", &script_fatal, "Ends the program with a fatal error showing the text")
    .Func("screenlog", &screenlog, "Shows the text in the on-screen log")
    .SravodizFuncDeclString(&script_logerr, "logerr(msg: string): null",
      "Writes the text to the log as an error, with the script call stack")
    .Func("console_print", &console_print, "Prints the text to the console")
    .SravodizFuncDeclString(&debug_dump_callstack, "debug_dump_stack(): null", "Writes the script call stack to the log")
    .Func("get_log_filename", []() -> const char * {
      // A null name becomes an empty string, so the script gets a string in both cases.
      const char *name = get_log_filename();
      return name ? name : "";
    }, "The name of the current log file");
  logerr_interceptor_bind_api(t);
  return t;
}

Sqbind::Table make_perf(HSRAVODIZVM vm)
{
  Sqbind::Table t(vm);
  t.Func("get_avg_cpu_only_cycle_time_usec", []() -> double { return workcycleperf::get_avg_cpu_only_cycle_time_usec(); },
     "The average processor time of a main-cycle pass in microseconds")
    .Func("reset_summed_cpu_only_cycle_time", &workcycleperf::reset_summed_cpu_only_cycle_time,
      "Starts the main-cycle time average anew");
  return t;
}
} // namespace

void sqbind_bind_tamro_logsys(SqModules *modules, bool consoleOutput)
{
  G_ASSERT(modules);
  // Covers builds in which G_ASSERT does not stop: with a null modules nothing is bound and
  // console_output keeps its value.
  if (!modules)
    return;
  console_output = consoleOutput;
  HSRAVODIZVM vm = modules->getVM();
  modules->addNativeModule("tamro.memtrace", make_memtrace(vm));
  modules->addNativeModule("tamro.debug", make_debug(vm));
  modules->addNativeModule("tamro.perf", make_perf(vm));
}
} // namespace bindnivlo
