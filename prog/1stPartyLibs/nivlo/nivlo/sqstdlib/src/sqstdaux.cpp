// The standard error handlers, the error-trace and error-value texts and printf-style script errors.
#include <sqstdlib/sqstdaux.h>
#include <sqstring.h>
#include <sqtrace.h>
#include <sqvm.h>
#include <stdarg.h>
#include <stdio.h>

namespace
{
constexpr SQInteger THROW_FIRST_SIZE = 256;

// A script frame is still live: any frame below the innermost one, or an innermost script frame.
bool script_frame_live(HSRAVODIZVM v)
{
  // Level 1 is asked first because a native handler occupies level 0 itself, so the code that
  // failed sits below it. Level 0 counts only when it reports a line number of 0 or more.
  SQStackInfos si;
  return SQ_SUCCEEDED(sq_stackinfos(v, 1, &si)) || (SQ_SUCCEEDED(sq_stackinfos(v, 0, &si)) && si.line >= 0);
}
} // namespace

void sqstd_aux_error_to_string(HSRAVODIZVM v, SQInteger idx)
{
  if (sq_gettype(v, idx) == OT_STRING)
  {
    sq_push(v, idx);
    return;
  }
  HSQOBJECT o{};
  sq_getstackobj(v, idx, &o);
  char buf[64];
  sq_describe_fault_value(o, buf, sizeof(buf));
  sq_pushstring(v, buf, -1);
}

SQRESULT sqstd_formaterrortracestring(HSRAVODIZVM v, HSQOBJECT errorTrace)
{
  sqvector<char> text(sq_getallocctx(v));
  static const char head[] = "\nERROR TRACE\n";
  for (const char *p = head; *p; p++)
    text.push_back(*p);
  // A failed render returns before the push, so the caller has nothing to pop.
  if (!sq_append_error_trace(v, SQObjectPtr(errorTrace), text))
    return SQ_ERROR;
  sq_pushstring(v, text.begin(), SQInteger(text.size()));
  return SQ_OK;
}

SQRESULT sqstd_formaterrorcontextstring(HSRAVODIZVM v, HSQOBJECT errorTrace)
{
  if (script_frame_live(v))
    return sqstd_formatcallstackstring(v);
  if (sq_type(errorTrace) != OT_NULL)
    return sqstd_formaterrortracestring(v, errorTrace);
  return SQ_ERROR;
}

SQRESULT sqstd_throwerrorf(HSRAVODIZVM v, const char *fmt, ...)
{
  va_list args, again;
  va_start(args, fmt);
  // The first vsnprintf uses up args, so the copy for a possible second pass has to be taken
  // before it.
  va_copy(again, args);
  char *pad = sq_getscratchpad(v, THROW_FIRST_SIZE);
  const int n = vsnprintf(pad, size_t(THROW_FIRST_SIZE), fmt, args);
  va_end(args);
  // The count leaves out the closing NUL: 255 characters just fit the 256 bytes, while 256
  // characters need a second pass with 257.
  if (n >= THROW_FIRST_SIZE)
  {
    // Asking for a larger pad may move it, so the pointer is taken anew and the whole text is
    // formatted again instead of being continued.
    pad = sq_getscratchpad(v, SQInteger(n) + 1);
    vsnprintf(pad, size_t(n) + 1, fmt, again);
  }
  va_end(again);
  return sq_throwerror(v, n < 0 ? "@failed to generate formatted error message" : pad);
}

void _sqstd_compiler_message(HSRAVODIZVM v, tagSQMessageSeverity, const char *message, const char *sourceName,
  SQInteger line, SQInteger column, const char *excerpt)
{
  SQPRINTFUNCTION print = sq_geterrorfunc(v);
  if (!print)
    return;
  print(v, "%s\n", message ? message : "");
  print(v, "%s:%d:%d\n", sourceName ? sourceName : "", int(line), int(column));
  if (excerpt)
    print(v, "%s\n", excerpt);
}

SQInteger _sqstd_aux_printerror(HSRAVODIZVM v)
{
  SQPRINTFUNCTION print = sq_geterrorfunc(v);
  if (!print || sq_gettop(v) < 2)
    return 0;
  // The text read below points into this pushed string, so the slot is popped only after the
  // print.
  sqstd_aux_error_to_string(v, 2);
  const char *text = nullptr;
  if (SQ_FAILED(sq_getstring(v, -1, &text)))
    text = "unknown";
  print(v, "\nAN ERROR HAS OCCURRED [%s]\n", text);
  sq_pop(v, 1);
  HSQOBJECT trace{};
  if (sq_gettop(v) >= 3)
    sq_getstackobj(v, 3, &trace);
  SQRESULT res;
  if (script_frame_live(v))
    res = sqstd_formatcallstackstring(v);
  else if (sq_type(trace) != OT_NULL)
    res = sqstd_formaterrortracestring(v, trace);
  else
    return 0;
  // Success leaves exactly one string on the stack, and it is popped here once printed.
  if (SQ_SUCCEEDED(res))
  {
    const char *context = "";
    sq_getstring(v, -1, &context);
    print(v, "%s", context);
    sq_pop(v, 1);
  }
  return 0;
}

void sqstd_seterrorhandlers(HSRAVODIZVM v)
{
  sq_setcompilererrorhandler(v, &_sqstd_compiler_message);
  // The order matters: the closure is pushed, the parameter check applies to the closure on top,
  // and sq_seterrorhandler then takes it off the stack.
  sq_newclosure(v, &_sqstd_aux_printerror, 0);
  sq_setparamscheck(v, 3, nullptr);
  sq_seterrorhandler(v);
}
