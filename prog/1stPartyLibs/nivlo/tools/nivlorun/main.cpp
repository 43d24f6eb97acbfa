#include "nivlorun.h"
#include <bindNivloEx/tamroSystem.h>
#include <debug/tmv_log.h>
#include <perfMon/tmv_refClock.h>
#include <startup/tmv_argv.h>
#include <util/tmv_string.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

namespace
{
// The runner starts no log file: error and fatal lines go to standard error, so that what the engine reports
// (an observable's failed subscriber, a failed check) is seen.
int print_error_line(int level, const char *fmt, const void *args, int n, const char *, int)
{
  if ((level != LOGLEVEL_ERR && level != LOGLEVEL_FATAL) || !fmt)
    return 1;
  String text;
  if (n >= 0)
    text.vprintf(0, fmt, static_cast<const TamroSafeArg *>(args), n);
  else
  {
    va_list copy;
    va_copy(copy, *static_cast<va_list *>(const_cast<void *>(args)));
    text.cvprintf(0, fmt, copy);
    va_end(copy);
  }
  fprintf(stderr, "%s\n", text.str());
  return 1;
}

// A script's exit(n) ends the runner at once with status n.
void exit_now(int code)
{
  fflush(stdout);
  fflush(stderr);
  _exit(code);
}
} // namespace

int main(int argc, char **argv)
{
  // The saved copies from here on: the system's argument memory becomes the process-title area.
  tsg_init_argv(argc, argv);
  bindnivlo::set_sq_exit_function_ptr(&exit_now);
  debug_set_log_callback(&print_error_line);
  // The profiler's times are counter ticks until the counter's rate is known: measured here, they are microseconds.
  measure_cpu_freq();
  argc = tsg_argc;
  argv = tsg_argv;
  NivloRunOptions opts;
  if (!nivlorun_parse_args(argc - 1, argv + 1, opts, stderr))
    return NIVLORUN_COMPILE_ERROR;
  return nivlorun_run(opts, stdout, stderr);
}
