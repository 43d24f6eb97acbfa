/*
 * Holds what both kinds of script run share: reading the options, opening and closing the VM, and
 * printing listings and results. nivlorun_run picks the module run or the direct run. Opening a VM
 * points the file-wide output streams at the caller's, and the print hooks write there until
 * nivlorun_finish_vm puts the standard ones back, so the two calls must be paired and runs must
 * not overlap.
 */
#include "nivlorun.h"
#include "nivlorunVm.h"
#include <compiler/optimizations/closureHoisting.h>
#include <sqasync/sqasync.h>
#include <sqvm.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

namespace
{
// The VM's hooks carry no user pointer: one run at a time writes to these.
FILE *g_err = stderr;
FILE *g_out = stdout;

void print_error_text(HSRAVODIZVM, const char *format, ...)
{
  va_list args;
  va_start(args, format);
  vfprintf(g_err, format, args);
  va_end(args);
}

void print_out_text(HSRAVODIZVM, const char *format, ...)
{
  va_list args;
  va_start(args, format);
  vfprintf(g_out, format, args);
  va_end(args);
}

void print_listing(const char *text, SQUserPointer user) { fputs(text, static_cast<FILE *>(user)); }
} // namespace

FILE *nivlorun_err() { return g_err; }

HSRAVODIZVM nivlorun_open_vm(FILE *out, FILE *err, bool hoisting)
{
  g_err = err;
  g_out = out;
  HSRAVODIZVM v = sq_open(1024);
  sq_setprintfunc(v, &print_out_text, &print_error_text);
  sq_setcompilationoption(v, SQCompilation::CO_CLOSURE_HOISTING, hoisting ? SQTrue : SQFalse);
  // Future is registered in the root table only when the async runtime binds; otherwise the VM is
  // still returned and works without it.
  if (SQ_SUCCEEDED(sqasync::bind(v)))
  {
    sq_pushroottable(v);
    sqasync_register(v);
    sq_pop(v, 1);
  }
  return v;
}

void nivlorun_finish_vm(HSRAVODIZVM v)
{
  // Pending async work needs a live VM, so it is drained before the close. The streams are reset
  // only after sq_close, so text printed during the close still reaches the caller's files.
  while (sqasync::has_pending(v))
    sqasync::pump(v, 1 << 20);
  fflush(g_out);
  sq_close(v);
  g_err = stderr;
  g_out = stdout;
}

void nivlorun_dump(HSRAVODIZVM v, HSQOBJECT closure, FILE *out) { sq_dumpbytecode(v, closure, &print_listing, out, -1); }

void nivlorun_print_result(HSRAVODIZVM v, FILE *out)
{
  const char *text = "(value not convertible to a string)";
  // The converted string is left on the stack, which keeps text valid for the print below.
  if (SQ_SUCCEEDED(sq_tostring(v, -1)))
    sq_getstring(v, -1, &text);
  fprintf(out, "%s\n", text);
}

bool nivlorun_parse_args(int argc, char **argv, NivloRunOptions &opts, FILE *err)
{
  int i = 0;
  // Options end at the first argument without "--", so in `--dump a.nut --split` the last word
  // goes to the script.
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; i++)
  {
    if (strcmp(argv[i], "--split") == 0)
      opts.split = true;
    else if (strcmp(argv[i], "--hoisting") == 0)
      opts.hoisting = true;
    else if (strcmp(argv[i], "--dump") == 0)
      opts.dump = true;
    else if (strcmp(argv[i], "--no-modules") == 0)
      opts.modules = false;
    else if (strcmp(argv[i], "--analyze") == 0)
      opts.analyze = true;
    else if (strcmp(argv[i], "--frames") == 0)
    {
      char *end = nullptr;
      const long n = i + 1 < argc ? strtol(argv[i + 1], &end, 10) : -1;
      // end stays null when the count is missing, and that test comes first to guard the others.
      // "5x" fails on *end, an empty string on end == argv[i + 1], and an overflowing number is
      // clamped by strtol to a value above the limit.
      if (!end || *end || end == argv[i + 1] || n < 0 || n > 100000000)
      {
        fprintf(err, "nivlorun: --frames needs a count from 0 to 100000000\n");
        return false;
      }
      opts.frames = int(n);
      i++;
    }
    else
    {
      fprintf(err, "nivlorun: unknown option '%s'\n", argv[i]);
      return false;
    }
  }
  if (i >= argc)
  {
    fprintf(err, "usage: nivlorun [--no-modules] [--split] [--hoisting] [--dump] [--frames N] [--analyze] "
                 "script.nut [args...]\n");
    return false;
  }
  if (opts.frames && !opts.modules)
  {
    fprintf(err, "nivlorun: --frames runs with the module manager only\n");
    return false;
  }
  if (opts.analyze && !opts.modules)
  {
    // The analysis runs inside module loading: a direct run has no module manager to do it.
    fprintf(err, "nivlorun: --analyze needs the module run (drop --no-modules)\n");
    return false;
  }
  // path and argv point into the caller's array, which must outlive opts. For `--dump a.nut x y`,
  // i is 1 and the script gets 4 - 1 - 1 = 2 arguments.
  opts.path = argv[i];
  opts.argc = argc - i - 1;
  opts.argv = argv + i + 1;
  return true;
}

int nivlorun_run(const NivloRunOptions &opts, FILE *out, FILE *err)
{
  return opts.modules ? nivlorun_run_modules(opts, out, err) : nivlorun_run_direct(opts, out, err);
}
