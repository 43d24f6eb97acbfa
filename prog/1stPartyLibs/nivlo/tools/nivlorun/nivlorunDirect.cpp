// The direct run: the file compiled alone against the base library's names and called with its arguments in
// vargv; its own handlers print compiler reports as one line and run-time errors with their frames.
#include "nivlorun.h"
#include "nivlorunVm.h"
#include "../nivloToolCommon.h"
#include <compiler/parseapi.h>
#include <compiler/sqcompile.h>
#include <sqasync/sqasync.h>
#include <sqbaselib.h>
#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqvm.h>
#include <string.h>
#include <string>

namespace
{
void print_diagnostic(HSRAVODIZVM, tagSQMessageSeverity, const char *message, const char *sourceName, SQInteger line,
  SQInteger column, const char *window)
{
  nivlo_tool_print_report(nivlorun_err(), sourceName, line, column, message);
  if (window && *window)
    fprintf(nivlorun_err(), "%s%s", window, window[strlen(window) - 1] == '\n' ? "" : "\n");
}

// The run-time error handler: the error as text, then the frames from the innermost one out.
SQInteger report_runtime_error(HSRAVODIZVM v)
{
  const char *text = "(error not convertible to a string)";
  if (SQ_SUCCEEDED(sq_tostring(v, 2)))
    sq_getstring(v, -1, &text);
  fprintf(nivlorun_err(), "error: %s\n", text);
  SQStackInfos si;
  for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); level++)
    fprintf(nivlorun_err(), "  at %s (%s:%lld)\n", si.funcname ? si.funcname : "unknown",
      si.source ? si.source : "unknown", (long long)si.line);
  return 0;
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

int nivlorun_run_direct(const NivloRunOptions &opts, FILE *out, FILE *err)
{
  std::string src;
  if (!nivlo_tool_read_file(opts.path, src))
  {
    fprintf(err, "nivlorun: cannot read '%s'\n", opts.path);
    return NIVLORUN_COMPILE_ERROR;
  }
  HSRAVODIZVM v = nivlorun_open_vm(out, err, opts.hoisting);
  sq_setcompilererrorhandler(v, &print_diagnostic);
  sq_newclosure(v, &report_runtime_error, 0);
  sq_seterrorhandler(v);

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
      nivlorun_dump(v, fn, out);
    }
    sq_pushroottable(v);
    for (int i = 0; i < opts.argc; i++)
      sq_pushstring(v, opts.argv[i], -1);
    if (SQ_FAILED(sq_call(v, 1 + opts.argc, SQTrue, SQTrue)))
      status = NIVLORUN_RUNTIME_ERROR;
    else
      nivlorun_print_result(v, out);
  }
  nivlorun_finish_vm(v);
  return status;
}
