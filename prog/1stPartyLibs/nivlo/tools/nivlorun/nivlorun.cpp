#include "nivlorun.h"
#include "../nivloToolCommon.h"
#include <compiler/optimizations/closureHoisting.h>
#include <compiler/parseapi.h>
#include <compiler/sqcompile.h>
#include <sqasync/sqasync.h>
#include <sqbaselib.h>
#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqvm.h>
#include <sravodiz.h>
#include <stdarg.h>
#include <string.h>
#include <string>

namespace
{
// The VM's hooks carry no user pointer: one run at a time writes to these.
FILE *g_err = stderr;
FILE *g_out = stdout;

void print_diagnostic(HSRAVODIZVM, tagSQMessageSeverity, const char *message, const char *sourceName, SQInteger line,
  SQInteger column, const char *window)
{
  nivlo_tool_print_report(g_err, sourceName, line, column, message);
  if (window && *window)
    fprintf(g_err, "%s%s", window, window[strlen(window) - 1] == '\n' ? "" : "\n");
}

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

// The run-time error handler: the error as text, then the frames from the innermost one out.
SQInteger report_runtime_error(HSRAVODIZVM v)
{
  const char *text = "(error not convertible to a string)";
  if (SQ_SUCCEEDED(sq_tostring(v, 2)))
    sq_getstring(v, -1, &text);
  fprintf(g_err, "error: %s\n", text);
  SQStackInfos si;
  for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); level++)
    fprintf(g_err, "  at %s (%s:%lld)\n", si.funcname ? si.funcname : "unknown", si.source ? si.source : "unknown",
      (long long)si.line);
  return 0;
}

// The async runtime, with the class Future as the global ::Future.
void bind_async_runtime(HSRAVODIZVM v)
{
  if (SQ_FAILED(sqasync::bind(v)))
    return;
  sq_pushroottable(v);
  sqasync_register(v);
  sq_pop(v, 1);
}

// Pushes the compiled main function; false (reported through the handler) on a compile error. The script
// knows the names of the base library's globals through the bindings.
bool compile(HSRAVODIZVM v, const NivloRunOptions &opts, const std::string &src, const HSQOBJECT *bindings)
{
  const SQInteger size = SQInteger(src.size());
  if (!opts.split)
    return SQ_SUCCEEDED(sq_compile(v, src.data(), size, opts.path, SQTrue, bindings));
  SQCompilation::SqASTData *ast = sq_parsetoast(v, src.data(), size, opts.path, SQTrue, SQTrue);
  if (!ast)
    return false;
  SQObjectPtr proto;
  const bool ok = SQCompilation::TranslateASTToBytecode(v, ast, bindings, src.data(), size, proto, true);
  if (ok)
    SQCompilation::AnalyzeCode(v, ast, bindings, src.data(), size);
  sq_releaseASTData(v, ast);
  if (ok)
    v->Push(SQObjectPtr(SQClosure::Create(v->_sharedstate, _funcproto(proto))));
  return ok;
}
} // namespace

bool nivlorun_parse_args(int argc, char **argv, NivloRunOptions &opts, FILE *err)
{
  int i = 0;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; i++)
  {
    if (strcmp(argv[i], "--split") == 0)
      opts.split = true;
    else if (strcmp(argv[i], "--hoisting") == 0)
      opts.hoisting = true;
    else if (strcmp(argv[i], "--dump") == 0)
      opts.dump = true;
    else
    {
      fprintf(err, "nivlorun: unknown option '%s'\n", argv[i]);
      return false;
    }
  }
  if (i >= argc)
  {
    fprintf(err, "usage: nivlorun [--split] [--hoisting] [--dump] script.nut [args...]\n");
    return false;
  }
  opts.path = argv[i];
  opts.argc = argc - i - 1;
  opts.argv = argv + i + 1;
  return true;
}

int nivlorun_run(const NivloRunOptions &opts, FILE *out, FILE *err)
{
  g_err = err;
  g_out = out;
  std::string src;
  if (!nivlo_tool_read_file(opts.path, src))
  {
    fprintf(err, "nivlorun: cannot read '%s'\n", opts.path);
    return NIVLORUN_COMPILE_ERROR;
  }
  HSRAVODIZVM v = sq_open(1024);
  sq_setcompilererrorhandler(v, &print_diagnostic);
  sq_setprintfunc(v, &print_out_text, &print_error_text);
  sq_setcompilationoption(v, SQCompilation::CO_CLOSURE_HOISTING, opts.hoisting ? SQTrue : SQFalse);
  sq_newclosure(v, &report_runtime_error, 0);
  sq_seterrorhandler(v);
  bind_async_runtime(v);

  sq_newtable(v);
  sq_registerbaselib(v);
  sqasync_register(v); // "Future", where the runtime is bound
  HSQOBJECT bindings;
  sq_getstackobj(v, -1, &bindings); // the stack slot keeps the table alive

  int status = NIVLORUN_OK;
  if (!compile(v, opts, src, &bindings))
    status = NIVLORUN_COMPILE_ERROR;
  else
  {
    if (opts.dump)
    {
      HSQOBJECT fn;
      sq_getstackobj(v, -1, &fn);
      sq_dumpbytecode(v, fn, &print_listing, out, -1);
    }
    sq_pushroottable(v);
    for (int i = 0; i < opts.argc; i++)
      sq_pushstring(v, opts.argv[i], -1);
    if (SQ_FAILED(sq_call(v, 1 + opts.argc, SQTrue, SQTrue)))
      status = NIVLORUN_RUNTIME_ERROR;
    else
    {
      const char *text = "(value not convertible to a string)";
      if (SQ_SUCCEEDED(sq_tostring(v, -1)))
        sq_getstring(v, -1, &text);
      fprintf(out, "%s\n", text);
    }
    // Async functions called by the script run to their end (or to an await nothing will settle).
    while (sqasync::has_pending(v))
      sqasync::pump(v, 1 << 20);
  }
  fflush(out);
  sq_close(v);
  g_err = stderr;
  g_out = stdout;
  return status;
}
