// The embedding API's services around execution: the watchdog hook and its kicks, the owner-thread check,
// frozen references, pure functions, native fields, docstrings, the table-iteration seed and native
// closures declared by a declaration string.
#include "compiler/sqtypeparser.h"
#include "sqapi.h"
#include "sqassert.h"
#include "sqclass.h"
#include "sqclosure.h"
#include "sqstate.h"
#include "sqtable.h"

namespace
{
// Reads the object as a table without a check, so _doc_objects must already be one; sq_api_doc_of,
// which only reads, tests the type itself.
SQTable *doc_table(HSRAVODIZVM v) { return _table(v->_sharedstate->_doc_objects); }

void store_doc(HSRAVODIZVM v, SQUserPointer key, const char *text)
{
  // The key is a bare address and holds no reference to the object it describes. Length -1 has the
  // string measured up to its terminator.
  doc_table(v)->NewSlot(SQObjectPtr(key), SQObjectPtr(v->_sharedstate, text, -1));
}

} // namespace

SQObjectPtr sq_api_doc_of(HSRAVODIZVM v, SQUserPointer key)
{
  const SQObjectPtr &docs = v->_sharedstate->_doc_objects;
  SQObjectPtr doc;
  // A missing table and a missing entry both give null, so callers need only one test.
  if (sq_type(docs) != OT_TABLE || !_table(docs)->Get(SQObjectPtr(key), doc))
    doc.Null();
  return doc;
}

namespace
{
// Both keys are made from the C function and not from the closure, so native closures over the
// same function share their texts.
SQUserPointer native_doc_key(SQFUNCTION f) { return sq_api_native_doc_key(f); }
SQUserPointer native_decl_key(SQFUNCTION f) { return sq_api_native_decl_key(f); }

bool can_freeze(const tagSQObject &o)
{
  // Only these types can carry the immutable flag; the rest, functions and strings among them, are
  // refused by both freeze calls.
  switch (sq_type(o))
  {
    case OT_ARRAY:
    case OT_TABLE:
    case OT_INSTANCE:
    case OT_CLASS:
    case OT_USERDATA: return true;
    default: return false;
  }
}
} // namespace

// ---- watchdog

SQWATCHDOGHOOK sq_set_watchdog_hook(HSRAVODIZVM v, SQWATCHDOGHOOK hook)
{
  SQWATCHDOGHOOK previous = v->_watchdog_hook;
  v->_watchdog_hook = hook;
  return previous;
}

void sq_kick_watchdog(HSRAVODIZVM v)
{
  if (v->_watchdog_hook)
    v->_watchdog_hook(v, SQTrue);
}

SQInteger sq_set_watchdog_timeout_msec(HSRAVODIZVM v, SQInteger timeout)
{
  const SQInteger previous = SQInteger(v->_sharedstate->_watchdog_timeout_msec);
  // Zero and negative timeouts are both stored as 0, so -5 reads back as 0 on the next call.
  v->_sharedstate->_watchdog_timeout_msec = SQUnsignedInteger32(timeout > 0 ? timeout : 0);
  // Kicked after the store, so a hook that reads the timeout sees the new value.
  sq_kick_watchdog(v);
  return previous;
}

// ---- owner thread

SQGETTHREADIDFUNC sq_set_thread_id_function(HSRAVODIZVM v, SQGETTHREADIDFUNC func)
{
  SQGETTHREADIDFUNC previous = v->_get_current_thread_id_func;
  v->_get_current_thread_id_func = func;
  return previous;
}

SQBool sq_canaccessfromthisthread(HSRAVODIZVM v)
{
  // Access is granted without a thread check while no native call is counted or no id function is
  // set; the owner is compared only when both are there.
  if (v->_nnativecalls == 0 || !v->_get_current_thread_id_func)
    return SQTrue;
  return v->_get_current_thread_id_func() == v->_current_thread ? SQTrue : SQFalse;
}

SQRESULT sq_limitthreadaccess(HSRAVODIZVM v, SQInteger value)
{
  v->_threadaccesslimit = value;
  return SQ_OK;
}

// ---- frozen references

SQRESULT sq_freeze(HSRAVODIZVM v, SQInteger idx)
{
  // A copy on purpose: the flag belongs to the reference, not to the object. The frozen reference
  // is pushed, while the original slot and other references can still change the same object.
  SQObjectPtr o = stack_get(v, idx);
  if (!can_freeze(o))
  {
    v->Raise_Error("Cannot freeze %s", GetTypeName(o));
    return SQ_ERROR;
  }
  o._flags |= SQOBJ_FLAG_IMMUTABLE;
  sq_api_push(v, std::move(o));
  return SQ_OK;
}

SQRESULT sq_freeze_inplace(HSRAVODIZVM v, SQInteger idx)
{
  // A reference to the slot itself, so the flag lands on the value already on the stack and
  // nothing is pushed.
  SQObjectPtr &o = stack_get(v, idx);
  if (!can_freeze(o))
  {
    v->Raise_Error("Cannot freeze %s", GetTypeName(o));
    return SQ_ERROR;
  }
  o._flags |= SQOBJ_FLAG_IMMUTABLE;
  return SQ_OK;
}

// ---- pure functions

SQRESULT sq_mark_pure_inplace(HSRAVODIZVM v, SQInteger idx)
{
  const SQObjectPtr &o = stack_get(v, idx);
  // For a script closure the mark goes on the prototype, so all closures of that function become
  // pure; for a native closure it stays on this one object.
  if (sq_type(o) == OT_CLOSURE)
    _closure(o)->_function->_purefunction = 1;
  else if (sq_type(o) == OT_NATIVECLOSURE)
    _nativeclosure(o)->_purefunction = 1;
  else
  {
    v->Raise_Error("Type '%s' cannot be marked as a pure function", GetTypeName(o));
    return SQ_ERROR;
  }
  return SQ_OK;
}

SQBool sq_is_pure_function(const HSQOBJECT *func)
{
  if (!func)
    return SQFalse;
  if (sq_type(*func) == OT_CLOSURE)
    return _closure(*func)->_function->_purefunction ? SQTrue : SQFalse;
  if (sq_type(*func) == OT_NATIVECLOSURE)
    return _nativeclosure(*func)->_purefunction ? SQTrue : SQFalse;
  return SQFalse;
}

// ---- native fields

SQRESULT sq_registernativefield(HSRAVODIZVM v, SQInteger idx, const char *name, SQUnsignedInteger offset,
  SQUnsignedInteger type)
{
  const SQObjectPtr &o = stack_get(v, idx);
  if (sq_type(o) != OT_CLASS)
    return sq_throwerror(v, "the object is not a class");
  // SQ_NATIVE_FIELD_BOOL is the highest type accepted. The value is unsigned, so no lower bound is
  // needed.
  if (type > SQ_NATIVE_FIELD_BOOL)
    return sq_throwerror(v, "invalid native field type");
  // Offset 65535 is the last one accepted; 65536 is refused before the narrower checks on the
  // class.
  if (offset > 0xFFFF)
    return sq_throwerror(v, "native field offset out of range");
  SQClass *cls = _class(o);
  if (cls->IsLocked())
    return sq_throwerror(v, "native field cannot be registered on a locked class");
  if (cls->_udsize <= 0)
    return sq_throwerror(v, "native field requires inline userdata (call sq_setclassudsize first)");
  if (!cls->RegisterNativeField(v->_sharedstate, SQObjectPtr(v->_sharedstate, name, -1), SQInteger(offset),
        SQInteger(type)))
    return sq_throwerror(v, "failed to register native field");
  return SQ_OK;
}

// ---- docstrings

SQRESULT sq_setnativeclosuredocstring(HSRAVODIZVM v, SQInteger idx, const char *docstring)
{
  SQ_FATAL_ASSERT(docstring);
  const SQObjectPtr &o = stack_get(v, idx);
  if (sq_type(o) != OT_NATIVECLOSURE)
    return sq_throwerror(v, "the object is not a nativeclosure");
  store_doc(v, native_doc_key(_nativeclosure(o)->_function), docstring);
  return SQ_OK;
}

SQRESULT sq_setobjectdocstring(HSRAVODIZVM v, const HSQOBJECT *obj, const char *docstring)
{
  SQ_FATAL_ASSERT(obj);
  SQ_FATAL_ASSERT(docstring);
  SQUserPointer key;
  // The key decides who shares the text: closures of one script function share it through their
  // prototype, native closures through their C function, while each class or table has its own by
  // address.
  switch (sq_type(*obj))
  {
    case OT_CLOSURE: key = _closure(*obj)->_function; break;
    case OT_NATIVECLOSURE: key = native_doc_key(_nativeclosure(*obj)->_function); break;
    case OT_CLASS:
    case OT_TABLE: key = _refcounted(*obj); break;
    default: return sq_throwerror(v, "the object is not a table, class or function");
  }
  store_doc(v, key, docstring);
  return SQ_OK;
}

void sq_set_table_iter_seed(HSRAVODIZVM v, SQInt32 seed) { v->_sharedstate->_table_iter_seed = SQUnsignedInteger32(seed); }

// ---- declared natives

SQRESULT sq_new_closure_slot_from_decl_string(HSRAVODIZVM v, SQFUNCTION func, SQUnsignedInteger nfreevars,
  const char *function_decl, const char *docstring)
{
  // The closure takes its nfreevars values from the top of the stack, so the caller pushes the
  // target first and the free variables above it.
  sq_newclosure(v, func, nfreevars);
  // A raw pointer: the closure lives through its stack slot, which must stay in place until the
  // end of the setup.
  SQNativeClosure *nc = _nativeclosure(stack_get(v, -1));
  SQSharedState *ss = v->_sharedstate;

  SQFunctionType ft(ss);
  SQInteger errorPos = 0;
  SQObjectPtr errorMsg;
  if (!sq_parse_function_type_string(v, function_decl, ft, errorPos, errorMsg))
  {
    // A malformed declaration is the native code's own fault: it is reported, and the program stops.
    if (ss->_errorfunc)
    {
      // The parser may leave no message string, in which case an empty text is printed with the
      // position.
      ss->_errorfunc(v, "%s at position %d of type '%s'\n",
        sq_type(errorMsg) == OT_STRING ? _stringval(errorMsg) : "", int(errorPos), function_decl);
      SQ_FATAL_ASSERT_IMPL(false, "Invalid function type string, see error message in the log");
    }
    SQ_FATAL_ASSERT_IMPL(false, "set 'print error function' using sq_setprintfunc()");
  }

  nc->_name = ft.functionName;
  nc->_purefunction = ft.pure ? 1 : 0;
  nc->_nodiscard = ft.nodiscard ? 1 : 0;
  nc->_fastcall = ft.fastcall ? 1 : 0;

  const SQInteger n = SQInteger(ft.argTypeMask.size());
  nc->_typecheck.resize(0);
  // The first entry checks the object the function is called on, so argument i sits at entry i +
  // 1. The cast through SQInt32 sign-extends: a mask with all 32 bits set becomes -1.
  nc->_typecheck.push_back(SQInteger(SQInt32(ft.objectTypeMask)));
  for (SQInteger i = 0; i < n; i++)
    nc->_typecheck.push_back(SQInteger(SQInt32(ft.argTypeMask[uint32_t(i)])));
  const bool atLeast = ft.ellipsisArgTypeMask != 0 || n != ft.requiredArgs;
  // Positive means an exact count, negative a minimum, and both include the called object. Two
  // required arguments give 3; two with only one required give -2, at least the object and one
  // argument. An ellipsis also makes it a minimum.
  nc->_nparamscheck = atLeast ? -(ft.requiredArgs + 1) : n + 1;
  nc->_result_type_mask = SQInt32(ft.returnTypeMask);

  if (docstring)
    store_doc(v, native_doc_key(func), docstring);
  // The declaration text is kept even without a docstring, under a key of its own.
  store_doc(v, native_decl_key(func), function_decl);

  // Name at -2, closure at -1, the target below them.
  SQObjectPtr closure = stack_get(v, -1);
  // The local reference keeps the closure alive while it is off the stack. The order goes from
  // target, closure to target, name, closure, which puts the target at -3 for sq_newslot.
  v->Pop();
  sq_api_push(v, ft.functionName);
  sq_api_push(v, std::move(closure));
  return sq_newslot(v, -3, SQFalse);
}
