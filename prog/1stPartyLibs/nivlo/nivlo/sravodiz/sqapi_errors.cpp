// The embedding API's errors and debugging: the last error, the error handler, the debug hooks, the
// compile line hook and the locals of running frames.
#include "sqapi.h"
#include "sqclosure.h"
#include <string.h>

// Keeps the VM's last error, error handler and debug hooks, and reads variables out of running
// frames. A throw stores a value in _lasterror and returns SQ_ERROR, which native code must hand
// on as its own result. Script handlers are taken from the top of the stack, native hooks as
// pointers, and setting one kind of debug hook clears the other. Variable tracing is reported as
// unsupported, and its readers only write a fixed message.
SQRESULT sq_throwobject(HSRAVODIZVM v)
{
  v->_lasterror = stack_get(v, -1);
  v->Pop();
  return SQ_ERROR;
}

void sq_getlasterror(HSRAVODIZVM v) { sq_api_push(v, v->_lasterror); }
void sq_reseterror(HSRAVODIZVM v) { v->_lasterror.Null(); }

void sq_throwparamtypeerror(HSRAVODIZVM v, SQInteger nparam, SQInteger typemask, SQInteger type)
{
  v->Raise_ParamTypeError(nparam, typemask, type, nullptr);
}

namespace
{
// Null counts as a valid handler, since pushing it is how a script handler is removed.
bool is_hook_value(const SQObjectPtr &o)
{
  return sq_type(o) == OT_CLOSURE || sq_type(o) == OT_NATIVECLOSURE || sq_type(o) == OT_NULL;
}
} // namespace

void sq_seterrorhandler(HSRAVODIZVM v)
{
  SQObjectPtr &o = stack_get(v, -1);
  // Any other value is ignored: the old handler stays and the value is not popped, so the stack
  // height differs from the accepted case.
  if (!is_hook_value(o))
    return;
  v->_errorhandler = o;
  v->Pop();
}

HSQOBJECT sq_geterrorhandler(HSRAVODIZVM v) { return v->_errorhandler; }

void sq_setdebughook(HSRAVODIZVM v)
{
  SQObjectPtr &o = stack_get(v, -1);
  if (!is_hook_value(o))
    return;
  v->_debughook_closure = o;
  v->_debughook_native = nullptr;
  // o refers to the stack slot itself, so it must be read before Pop gives the slot up.
  v->_debughook = sq_type(o) != OT_NULL;
  v->Pop();
}

void sq_setnativedebughook(HSRAVODIZVM v, SQDEBUGHOOK hook)
{
  v->_debughook_native = hook;
  v->_debughook_closure.Null();
  v->_debughook = hook != nullptr;
}

SQCOMPILELINEHOOK sq_set_compile_line_hook(HSRAVODIZVM v, SQCOMPILELINEHOOK hook)
{
  SQCOMPILELINEHOOK old = v->_compile_line_hook;
  v->_compile_line_hook = hook;
  return old;
}

const char *sq_getlocal(HSRAVODIZVM v, SQUnsignedInteger level, SQUnsignedInteger idx)
{
  const SQUnsignedInteger n = SQUnsignedInteger(v->_callsstacksize);
  if (level >= n)
    return nullptr;
  // Each frame stores the distance from its caller's base, so the walk subtracts one distance per
  // level. With base 50 and a distance of 12 in the newest frame, level 1 starts at 38.
  SQInteger stackbase = v->_stackbase;
  for (SQUnsignedInteger i = 0; i < level; i++)
    stackbase -= v->_callsstack[n - 1 - i]._prevstkbase;
  const SQVM::CallInfo &ci = v->_callsstack[n - 1 - level];
  if (sq_type(ci._closure) != OT_CLOSURE || !_closure(ci._closure)->_function)
    return nullptr;
  SQClosure *c = _closure(ci._closure);
  const SQFunctionProto *p = c->_function;
  sq_api_room(v, 1);
  // Indexes run over the captured variables first, then the locals: with two captured, idx 2 asks
  // GetLocal for local 0.
  if (idx < SQUnsignedInteger(p->_noutervalues))
  {
    const SQObjectPtr &ov = c->_outervalues[idx];
    // A variable captured through an outer cell is read through its pointer, which gives its
    // current value; one captured by value is pushed as it is.
    v->Push(sq_type(ov) == OT_OUTER ? *_outer(ov)->_valptr : ov);
    return _stringval(p->_outervalues[idx]._name);
  }
  // The instruction's index in the function, by which GetLocal can tell which locals are in scope;
  // 0 if the frame has no instruction pointer.
  const SQUnsignedInteger op = ci._ip ? SQUnsignedInteger(sq_frame_ip(ci) - p->_instructions) : 0;
  return p->GetLocal(v, SQUnsignedInteger(stackbase), idx - SQUnsignedInteger(p->_noutervalues), op);
}

namespace
{
const char VARTRACE_DISABLED[] = "vartrace is disabled - use build with SQ_VAR_TRACE_ENABLED=1 option set";

void copy_cut(char *buf, SQInteger size, const char *text)
{
  if (!buf || size <= 0)
    return;
  // One byte is kept for the terminator, so a buffer of 8 takes at most 7 characters.
  const size_t n = strnlen(text, size_t(size - 1));
  memcpy(buf, text, n);
  buf[n] = 0;
}
} // namespace

SQRESULT sq_tracevar(HSRAVODIZVM, const HSQOBJECT *, const HSQOBJECT *, char *buf, int bufsize)
{
  copy_cut(buf, bufsize, VARTRACE_DISABLED);
  return 0;
}

void sq_enablevartrace(HSRAVODIZVM v, SQBool on) { v->_sharedstate->_varTraceEnabled = on ? 1 : 0; }
SQBool sq_isvartracesupported() { return SQFalse; }

bool GetVarTrace(const SQObjectPtr &, const SQObjectPtr &, char *buf, SQInteger buflen)
{
  copy_cut(buf, buflen, VARTRACE_DISABLED);
  return false;
}
