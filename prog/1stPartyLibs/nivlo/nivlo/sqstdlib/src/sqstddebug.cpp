// The debug library's functions and the default watchdog hook.
#include "sqstdfunctype.h"
#include <perfMon/tmv_refClock.h>
#include <sqarray.h>
#include <sqapi.h>
#include <sqbaselib.h>
#include <sqclass.h>
#include <sqclosure.h>
#include <sqstdlib/sqstdaux.h>
#include <sqstdlib/sqstddebug.h>
#include <sqtable.h>
#include <sqvm.h>
#include <string.h>

namespace
{
// Lets scripts inspect and steer the VM: they read stack levels, locals, function types and docs,
// install handlers, and run the collector or kick the watchdog. The script functions return the
// number of results left on the stack, where 0 gives the script null, or SQ_ERROR.
// sqstd_register_debuglib walks debug_functions to add them and installs the default watchdog hook
// if there was none. That hook keeps the time of the last kick in the VM's shared state.
constexpr size_t TYPE_MASK_TEXT_SIZE = 2048;

SQInteger integer_arg(HSRAVODIZVM v, SQInteger idx)
{
  SQInteger n = 0;
  sq_getinteger(v, idx, &n);
  return n;
}

void slot(HSRAVODIZVM v, SQTable *t, const char *key, const SQObjectPtr &value)
{
  t->NewSlot(SQObjectPtr(v->_sharedstate, key, -1), value);
}

SQInteger debug_seterrorhandler(HSRAVODIZVM v)
{
  // sq_seterrorhandler takes the handler from the top of the stack, so the argument is copied
  // there first; a null goes the same way.
  sq_push(v, 2);
  sq_seterrorhandler(v);
  return 0;
}

SQInteger debug_setdebughook(HSRAVODIZVM v)
{
  sq_push(v, 2);
  sq_setdebughook(v);
  return 0;
}

SQInteger debug_getstackinfos(HSRAVODIZVM v)
{
  const SQInteger level = integer_arg(v, sq_gettop(v));
  // A negative level gives null instead of reaching the stack walk.
  if (level < 0)
    return 0;
  return __sq_getcallstackinfos(v, level);
}

SQInteger debug_format_call_stack_string(HSRAVODIZVM v)
{
  return SQ_FAILED(sqstd_formatcallstackstring(v)) ? SQ_ERROR : 1;
}

// Names the compiler makes up ("@..."), `this` and `vargv`.
bool is_internal_local(const char *name)
{
  return name[0] == '@' || strcmp(name, "this") == 0 || strcmp(name, "vargv") == 0;
}

SQInteger debug_getlocals(HSRAVODIZVM v)
{
  const SQInteger top = sq_gettop(v);
  // Level 0 is this native function itself, so the default of 1 means its caller.
  const SQInteger level = top >= 2 ? integer_arg(v, 2) : 1;
  SQBool includeInternal = SQFalse;
  if (top >= 3)
    sq_getbool(v, 3, &includeInternal);
  SQObjectPtr locals(SQTable::Create(v->_sharedstate, 0));
  // The level test sits in the loop condition, so a negative level runs no pass and gives an empty
  // table.
  for (SQUnsignedInteger i = 0; level >= 0; i++)
  {
    const char *name = sq_getlocal(v, SQUnsignedInteger(level), i);
    if (!name)
      break;
    if (includeInternal || !is_internal_local(name))
      _table(locals)->NewSlot(SQObjectPtr(v->_sharedstate, name, -1), v->Top());
    // sq_getlocal pushes the value besides returning the name; popping it for skipped names too
    // keeps the stack level for the next pass.
    v->Pop();
  }
  v->Push(locals);
  return 1;
}

SQInteger debug_get_stack_top(HSRAVODIZVM v)
{
  // The top is read before the push, so the result does not count itself.
  sq_pushinteger(v, sq_gettop(v));
  return 1;
}

SQInteger debug_script_watchdog_kick(HSRAVODIZVM v)
{
  sq_kick_watchdog(v);
  return 0;
}

SQInteger debug_set_script_watchdog_timeout_msec(HSRAVODIZVM v)
{
  sq_pushinteger(v, sq_set_watchdog_timeout_msec(v, integer_arg(v, 2)));
  return 1;
}

SQInteger debug_get_function_decl_string(HSRAVODIZVM v)
{
  const SQObjectPtr fn = stack_get(v, 2);
  // A declaration text, where there is one, is returned as it stands; otherwise the type is built
  // and written out as a string.
  const SQObjectPtr decl = sqstd_functype::native_declaration(v, fn);
  if (sq_type(decl) == OT_STRING)
  {
    v->Push(decl);
    return 1;
  }
  SQFunctionType ft(v->_sharedstate);
  if (!sqstd_functype::build(v, fn, sqstd_functype::NativeArgs::DeclString, ft))
    return 0;
  v->Push(sq_stringify_function_type(v, ft));
  return 1;
}

SQInteger debug_type_mask_to_string(HSRAVODIZVM v)
{
  char text[TYPE_MASK_TEXT_SIZE];
  // Only the low 32 bits are kept, so the negative numbers from the info table work here: -1
  // becomes 0xFFFFFFFF.
  sq_stringify_type_mask(text, sizeof(text), uint32_t(uint64_t(integer_arg(v, 2))));
  sq_pushstring(v, text, -1);
  return 1;
}

SQInteger debug_get_function_info_table(HSRAVODIZVM v)
{
  const SQObjectPtr fn = stack_get(v, 2);
  SQFunctionType ft(v->_sharedstate);
  if (!sqstd_functype::build(v, fn, sqstd_functype::NativeArgs::InfoTable, ft))
    return 0;
  SQSharedState *ss = v->_sharedstate;
  SQTable *t = SQTable::Create(ss, 12);
  const SQObjectPtr res(t);
  // Masks go out sign-extended, so one with the top bit set reaches the script as a negative
  // number.
  auto mask = [](uint32_t m) { return SQObjectPtr(SQInteger(int32_t(m))); };
  slot(v, t, "functionName", ft.functionName);
  slot(v, t, "returnTypeMask", mask(ft.returnTypeMask));
  slot(v, t, "objectTypeMask", mask(ft.objectTypeMask));
  slot(v, t, "ellipsisArgTypeMask", mask(ft.ellipsisArgTypeMask));
  slot(v, t, "requiredArgs", SQObjectPtr(ft.requiredArgs));
  slot(v, t, "native", SQObjectPtr(sq_type(fn) == OT_NATIVECLOSURE));
  slot(v, t, "pure", SQObjectPtr(ft.pure));
  slot(v, t, "nodiscard", SQObjectPtr(ft.nodiscard));
  slot(v, t, "fastcall", SQObjectPtr(ft.fastcall));
  slot(v, t, "doc", sqstd_functype::function_doc(v, fn));
  SQArray *names = SQArray::Create(ss, 0);
  // The table takes the array before it is filled, so res keeps the object behind the raw names
  // pointer alive.
  slot(v, t, "argNames", SQObjectPtr(names));
  SQArray *masks = SQArray::Create(ss, 0);
  slot(v, t, "argTypeMask", SQObjectPtr(masks));
  // The two arrays run in step: argNames[i] and argTypeMask[i] describe the same argument, so both
  // are appended in one pass.
  for (SQUnsignedInteger32 i = 0; i < ft.argNames.size(); i++)
  {
    names->_values.push_back(ft.argNames[i]);
    masks->_values.push_back(mask(ft.argTypeMask[i]));
  }
  v->Push(res);
  return 1;
}

SQInteger debug_doc(HSRAVODIZVM v)
{
  const SQObjectPtr subject = stack_get(v, 2);
  SQObjectPtr doc;
  switch (sq_type(subject))
  {
    case OT_CLOSURE:
    case OT_NATIVECLOSURE: doc = sqstd_functype::function_doc(v, subject); break;
    case OT_TABLE:
    case OT_CLASS:
    case OT_INSTANCE:
    {
      // Docs are looked up by object address; an instance uses the address of its class and so
      // shows the class's text.
      SQUserPointer key = sq_type(subject) == OT_INSTANCE ? SQUserPointer(_instance(subject)->_class)
                                                         : SQUserPointer(_refcounted(subject));
      doc = sq_api_doc_of(v, key);
      break;
    }
    default: break;
  }
  // Subjects of other types leave doc null too, so they end here with null rather than an error.
  if (sq_type(doc) == OT_NULL)
    return 0;
  v->Push(doc);
  return 1;
}

SQInteger debug_collectgarbage(HSRAVODIZVM v)
{
  sq_pushinteger(v, sq_collectgarbage(v));
  return 1;
}

SQInteger debug_resurrectunreachable(HSRAVODIZVM v)
{
  return SQ_FAILED(sq_resurrectunreachable(v)) ? SQ_ERROR : 1;
}

SQInteger debug_getbuildinfo(HSRAVODIZVM v)
{
  SQTable *t = SQTable::Create(v->_sharedstate, 5);
  const SQObjectPtr res(t);
  slot(v, t, "version", SQObjectPtr(v->_sharedstate, "4.37.0", -1));
  slot(v, t, "charsize", SQObjectPtr(SQInteger(sizeof(char))));
  slot(v, t, "intsize", SQObjectPtr(SQInteger(sizeof(SQInteger))));
  slot(v, t, "floatsize", SQObjectPtr(SQInteger(sizeof(SQFloat))));
  slot(v, t, "gc", SQObjectPtr(v->_sharedstate, "enabled", -1));
  v->Push(res);
  return 1;
}

struct DebugFunction
{
  SQFUNCTION fn;
  const char *decl;
  const char *doc;
};

// The row with a null fn ends the registration loop, so new entries go before it.
const DebugFunction debug_functions[] = {
  {debug_seterrorhandler, "seterrorhandler(handler: function|null)",
    "Installs the given function as the VM error handler; null clears it"},
  {debug_setdebughook, "setdebughook(hook: function|null)", "Installs the given function as the VM debug hook; null clears it"},
  {debug_getstackinfos, "getstackinfos(level: int): table|null", "Returns call stack information for the given stack level"},
  {debug_format_call_stack_string, "format_call_stack_string(): string",
    "Returns a formatted string describing the current call stack"},
  {debug_getlocals, "getlocals([level: int, include_internal: bool]): table",
    "Returns a table of local variables at the given stack level"},
  {debug_get_stack_top, "get_stack_top(): int", "Returns the current VM stack top index"},
  {debug_script_watchdog_kick, "script_watchdog_kick()", "Resets the script watchdog timer"},
  {debug_set_script_watchdog_timeout_msec, "set_script_watchdog_timeout_msec(timeout_msec: int): int",
    "Sets the script watchdog timeout in milliseconds and returns the previous value"},
  {debug_get_function_decl_string, "get_function_decl_string(func: function): string|null",
    "Returns a function declaration string"},
  {debug_type_mask_to_string, "type_mask_to_string(mask: int): string", "Convert type mask to human-readable string"},
  {debug_get_function_info_table, "get_function_info_table(func: function): table|null",
    "Returns meta information about a function as table"},
  {debug_doc, "doc(subject: table|function|instance|class): string|null",
    "Returns a documentation string for a function, class, or table"},
  {debug_collectgarbage, "collectgarbage(): int", "Runs the garbage collector and returns the number of reclaimed objects"},
  {debug_resurrectunreachable, "resurrectunreachable(): array|null", "Resurrects unreachable objects for inspection"},
  {debug_getbuildinfo, "getbuildinfo(): table", "Returns a table describing the Nivlo build (version, sizes, GC status)"},
  {nullptr, nullptr, nullptr},
};
} // namespace

// A true kick records the time; a false one asks whether the script may go on, and SQFalse reports
// that its time has run out.
SQBool default_nivlo_watchdog_hook(HSRAVODIZVM v, SQBool kick)
{
  SQSharedState *ss = v->_sharedstate;
  const SQUnsignedInteger32 now = SQUnsignedInteger32(get_time_msec());
  if (kick)
  {
    ss->_watchdog_last_kick_msec = now;
    return SQTrue;
  }
  const SQUnsignedInteger32 timeout = ss->_watchdog_timeout_msec;
  // Unsigned 32-bit subtraction stays right when the clock wraps: a kick at 4294967000 and now at
  // 704 give 1000 ms. A timeout of 0 turns the check off, and an elapsed time equal to the timeout
  // still passes.
  if (timeout == 0 || SQUnsignedInteger32(now - ss->_watchdog_last_kick_msec) <= timeout)
    return SQTrue;
  // The period restarts on expiry, so the next checks pass until a full timeout has run again.
  ss->_watchdog_last_kick_msec = now;
  return SQFalse;
}

SQInteger sqstd_register_debuglib(HSRAVODIZVM v)
{
  for (const DebugFunction *f = debug_functions; f->fn; f++)
    sq_new_closure_slot_from_decl_string(v, f->fn, 0, f->decl, f->doc);
  // The setter returns the previous hook, so the default is set first and a hook the host had
  // already installed is then put back.
  if (SQWATCHDOGHOOK previous = sq_set_watchdog_hook(v, &default_nivlo_watchdog_hook))
    sq_set_watchdog_hook(v, previous);
  return 0;
}
