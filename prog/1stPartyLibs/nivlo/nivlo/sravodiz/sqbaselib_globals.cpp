// The global functions every VM starts with, declared by their declaration strings (the VM's native-call
// check refuses wrong arguments before any of them runs), their registration, and the call-stack snapshot.
#include "sqbaselib_impl.h"
#include "sqclosure.h"
#include "sqfuncproto.h"
#include "sqtable.h"
#include "sqtruth.h"

using namespace sqbase;

namespace
{
SQInteger base_getroottable(HSRAVODIZVM v)
{
  sq_pushroottable(v);
  return 1;
}

SQInteger base_getconsttable(HSRAVODIZVM v)
{
  sq_pushconsttable(v);
  return 1;
}

SQInteger raise_assertion_failed(HSRAVODIZVM v) { return sq_throwerror(v, "assertion failed"); }

SQInteger base_assert(HSRAVODIZVM v)
{
  if (!sq_is_false(arg(v, 2)))
    return 0;
  if (nargs(v) < 3)
    return raise_assertion_failed(v);
  SQObjectPtr message = arg(v, 3);
  if (sq_type(message) == OT_CLOSURE || sq_type(message) == OT_NATIVECLOSURE)
  {
    // The message function's own error is not reported: the assertion's is.
    const SQObjectPtr self = v->_roottable;
    SQObjectPtr res;
    if (!call_with(v, message, &self, 1, res, false))
      return raise_assertion_failed(v);
    message = res;
  }
  SQObjectPtr text;
  if (!v->ToString(message, text) || sq_type(text) != OT_STRING)
    return raise_assertion_failed(v);
  v->Raise_Error(text);
  return SQ_ERROR;
}

// The print functions: each argument converted as the VM converts values to strings, one space between
// two of them. A conversion that fails prints a marker instead and does not fail the call.
SQInteger print_args(HSRAVODIZVM v, SQPRINTFUNCTION out, bool newline)
{
  if (!out)
    return 0;
  for (SQInteger i = 2; i <= nargs(v); i++)
  {
    if (i > 2)
      out(v, " ");
    SQObjectPtr text;
    if (v->ToString(arg(v, i), text) && sq_type(text) == OT_STRING)
      out(v, "%s", _stringval(text));
    else
      out(v, "< _tostring() call error >");
  }
  if (newline)
    out(v, "\n");
  return 0;
}

SQInteger base_print(HSRAVODIZVM v) { return print_args(v, v->_sharedstate->_printfunc, false); }
SQInteger base_println(HSRAVODIZVM v) { return print_args(v, v->_sharedstate->_printfunc, true); }
SQInteger base_error(HSRAVODIZVM v) { return print_args(v, v->_sharedstate->_errorfunc, false); }
SQInteger base_errorln(HSRAVODIZVM v) { return print_args(v, v->_sharedstate->_errorfunc, true); }

// Gives the bindings table every base global it does not hold yet; the slots it holds are kept.
bool add_missing_globals(HSRAVODIZVM v, const SQObjectPtr &bindings)
{
  sq_newtable(v);
  sq_registerbaselib(v);
  const SQObjectPtr all = v->Top();
  v->Pop();
  SQObjectPtr pos, key, val, existing;
  for (SQInteger p; (p = _table(all)->Next(false, pos, key, val)) >= 0; pos = SQObjectPtr(p))
    if (!_table(bindings)->Get(key, existing) && !v->NewSlot(bindings, key, val, false))
      return false;
  return true;
}

// Compiles a script text at run time with full trust: the code reaches the root table, and through the
// bindings whatever the caller gives it. Never hand it text that came from outside the program.
SQInteger base_compilestring(HSRAVODIZVM v)
{
  const SQObjectPtr &src = arg(v, 2);
  const char *name = nargs(v) >= 3 ? _stringval(arg(v, 3)) : "unnamedbuffer";
  SQObjectPtr bindings = nargs(v) >= 4 ? arg(v, 4) : SQObjectPtr(SQTable::Create(v->_sharedstate, 0));
  if (sq_type(bindings) == OT_TABLE && !add_missing_globals(v, bindings))
    return SQ_ERROR;
  const HSQOBJECT handle = bindings;
  if (SQ_FAILED(sq_compile(v, _stringval(src), _string(src)->_len, name, SQFalse, &handle)))
    return SQ_ERROR;
  return 1;
}

SQInteger base_newthread(HSRAVODIZVM v)
{
  const SQObjectPtr func = arg(v, 2);
  if (sq_type(func) != OT_CLOSURE || !_closure(func)->_function)
    return sq_throwerror(v, "newthread expects a non-native closure");
  SQInteger size = 2 * SQInteger(_closure(func)->_function->_stacksize) + 2;
  if (size < 17)
    size = 17;
  HSRAVODIZVM t = sq_newthread(v, size);
  if (!t)
    return sq_throwerror(v, "cannot create thread");
  sq_api_push(t, func);
  return 1;
}

SQInteger base_suspend(HSRAVODIZVM v) { return sq_suspendvm(v); }

SQInteger base_type(HSRAVODIZVM v)
{
  const char *name = GetTypeName(arg(v, 2));
  return push(v, new_string(v, name ? name : "unknown", -1));
}

SQInteger base_callee(HSRAVODIZVM v) { return SQ_FAILED(sq_getcallee(v)) ? SQ_ERROR : 1; }
SQInteger base_freeze(HSRAVODIZVM v) { return SQ_FAILED(sq_freeze(v, 2)) ? SQ_ERROR : 1; }

SQInteger base_deduplicate_object(HSRAVODIZVM v)
{
  sq_deduplicate_object(v, 2);
  return 0;
}

SQInteger base_getobjflags(HSRAVODIZVM v) { return push(v, SQObjectPtr(SQInteger(arg(v, 2)._flags & 0xFF))); }

const SQRegFunctionFromStr base_funcs[] = {
  {base_getroottable, "getroottable(): table", nullptr},
  {base_getconsttable, "getconsttable(): table", nullptr},
  {base_assert, "assert(condition, [message: function|string])", nullptr},
  {base_print, "print(...)", nullptr},
  {base_println, "println(...)", nullptr},
  {base_error, "error(...)", nullptr},
  {base_errorln, "errorln(...)", nullptr},
  {base_compilestring, "compilestring(source: string, [name: string, bindings: table|null]): function", nullptr},
  {base_newthread, "newthread(func: function): thread", nullptr},
  {base_suspend, "suspend(...): any", nullptr},
  {array_ctor, "array(size: int, [default_value]): array", nullptr},
  {base_type, "pure type(obj): string", nullptr},
  {base_callee, "callee(): function", nullptr},
  {base_freeze, "freeze(obj): any", nullptr},
  {base_deduplicate_object, "deduplicate_object(obj: table|array|null): table|array|null", nullptr},
  {base_getobjflags, "getobjflags(obj): int", nullptr},
  {nullptr, nullptr, nullptr}};
} // namespace

SQInteger sq_registerbaselib(HSRAVODIZVM v)
{
  for (const SQRegFunctionFromStr *row = base_funcs; row->func; row++)
    sq_new_closure_slot_from_decl_string(v, row->func, 0, row->function_decl, row->docstring);
  return 0;
}

SQRESULT sq_base_register(HSRAVODIZVM v)
{
  sq_pushroottable(v);
  sq_registerbaselib(v);
  sq_pop(v, 1);
  sq_pushconsttable(v);
  sq_pushstring(v, "SQOBJ_FLAG_IMMUTABLE", -1);
  sq_pushinteger(v, SQOBJ_FLAG_IMMUTABLE);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  return SQ_OK;
}

SQInteger __sq_getcallstackinfos(HSRAVODIZVM v, SQInteger level)
{
  SQStackInfos si;
  if (SQ_FAILED(sq_stackinfos(v, level, &si)))
    return 0;
  sq_newtable(v);
  const SQObjectPtr res = v->Top();
  SQTable *t = _table(res);
  SQSharedState *ss = v->_sharedstate;
  t->NewSlot(SQObjectPtr(ss, "func", -1), SQObjectPtr(ss, si.funcname ? si.funcname : "unknown", -1));
  t->NewSlot(SQObjectPtr(ss, "src", -1), SQObjectPtr(ss, si.source ? si.source : "unknown", -1));
  t->NewSlot(SQObjectPtr(ss, "line", -1), SQObjectPtr(si.line));
  SQObjectPtr locals(SQTable::Create(ss, 0));
  t->NewSlot(SQObjectPtr(ss, "locals", -1), locals);
  for (SQUnsignedInteger i = 0;; i++)
  {
    const char *name = sq_getlocal(v, SQUnsignedInteger(level), i);
    if (!name)
      break;
    _table(locals)->NewSlot(SQObjectPtr(ss, name, -1), v->Top());
    v->Pop();
  }
  return 1;
}
