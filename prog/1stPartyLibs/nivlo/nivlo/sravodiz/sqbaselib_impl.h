// What the base library's native functions share: argument access, the frozen-reference test, element
// reads, the callback convention, and the functions the method tables name.
#pragma once
#include "sqapi.h"
#include "sqarray.h"
#include "sqbaselib.h"

namespace sqbase
{
inline SQObjectPtr &arg(HSRAVODIZVM v, SQInteger n) { return stack_get(v, n); }
inline SQInteger nargs(HSRAVODIZVM v) { return sq_gettop(v); }
inline SQInteger push(HSRAVODIZVM v, const SQObjectPtr &o)
{
  sq_api_push(v, o);
  return 1;
}
inline SQInteger push(HSRAVODIZVM v, SQObjectPtr &&o)
{
  sq_api_push(v, std::move(o));
  return 1;
}
inline bool is_frozen(const tagSQObject &o) { return (o._flags & SQOBJ_FLAG_IMMUTABLE) != 0; }
// Null, bool, integer, float and string: the values that hold no other value.
inline bool is_scalar(const tagSQObject &o)
{
  switch (sq_type(o))
  {
    case OT_NULL:
    case OT_BOOL:
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_STRING: return true;
    default: return false;
  }
}
// Raises "Cannot modify immutable object" when the reference `this` is frozen.
bool refuse_frozen(HSRAVODIZVM v);
// A stored weak reference reads as the value it refers to.
inline SQObjectPtr resolved(const SQObjectPtr &o) { return sq_type(o) == OT_WEAKREF ? SQObjectPtr(_weakref(o)->_obj) : o; }
// An index, size or count argument (a float truncated; NaN, infinities and out-of-range give -2^63).
inline SQInteger as_integer(const SQObjectPtr &o)
{
  return sq_type(o) == OT_BOOL ? (_integer(o) ? 1 : 0) : sq_numeric_to_integer(o);
}
SQObjectPtr new_string(HSRAVODIZVM v, const char *s, SQInteger len);
// The name of the native closure running in v's current frame, or null.
const char *closure_name(HSRAVODIZVM v);

// The VM's container iteration over o: f(key, value) for each step until it answers false. False when f
// stopped the walk or the iteration failed (then with the VM's error).
template <class F>
bool for_each_slot(HSRAVODIZVM v, const SQObjectPtr &o, F &&f)
{
  SQObjectPtr self = o, it, key, val;
  constexpr SQInteger exhausted = 2;
  for (;;)
  {
    int jump = 0;
    if (!v->FOREACH_OP(self, key, val, it, exhausted, jump))
      return false;
    if (jump == exhausted)
      return true;
    if (!f(key, val))
      return false;
  }
}

// The callback convention: the arity k of fn (clamped into lo .. lo + 2), then calls of fn with a null
// `this` and the first k - 1 of vals, errors raised.
SQInteger callback_arity(const SQObjectPtr &fn, SQInteger lo);
bool call_callback(HSRAVODIZVM v, const SQObjectPtr &fn, SQInteger k, std::initializer_list<const SQObjectPtr *> vals,
  SQObjectPtr &res);
// Calls fn with the receiver and arguments given (nvals values, `this` first); the stack is as before.
bool call_with(HSRAVODIZVM v, const SQObjectPtr &fn, const SQObjectPtr *vals, SQInteger nvals, SQObjectPtr &res,
  bool raiseerror);

// Constructors and shared methods.
SQInteger null_ctor(HSRAVODIZVM v);
SQInteger integer_ctor(HSRAVODIZVM v);
SQInteger float_ctor(HSRAVODIZVM v);
SQInteger bool_ctor(HSRAVODIZVM v);
SQInteger string_ctor(HSRAVODIZVM v);
SQInteger table_ctor(HSRAVODIZVM v);
SQInteger array_ctor(HSRAVODIZVM v);
SQInteger weakref_ctor(HSRAVODIZVM v);
SQInteger obj_tostring(HSRAVODIZVM v);
SQInteger obj_weakref(HSRAVODIZVM v);
SQInteger obj_clone(HSRAVODIZVM v);
SQInteger obj_is_frozen(HSRAVODIZVM v);
SQInteger obj_len(HSRAVODIZVM v);
SQInteger number_tointeger(HSRAVODIZVM v);
SQInteger number_tofloat(HSRAVODIZVM v);
SQInteger number_tochar(HSRAVODIZVM v);
SQInteger string_tointeger(HSRAVODIZVM v);
SQInteger string_tofloat(HSRAVODIZVM v);

// Raw access, update and merge (tables, classes and instances) and the table methods.
SQInteger container_rawget(HSRAVODIZVM v);
SQInteger container_rawset(HSRAVODIZVM v);
SQInteger container_rawin(HSRAVODIZVM v);
SQInteger container_update(HSRAVODIZVM v);
SQInteger container_merge(HSRAVODIZVM v);
SQInteger table_rawdelete(HSRAVODIZVM v);
SQInteger table_hasvalue(HSRAVODIZVM v);
SQInteger table_clear(HSRAVODIZVM v);
SQInteger table_keys(HSRAVODIZVM v);
SQInteger table_values(HSRAVODIZVM v);
SQInteger table_topairs(HSRAVODIZVM v);
SQInteger table_replace_with(HSRAVODIZVM v);
SQInteger table_swap(HSRAVODIZVM v);
SQInteger table_each(HSRAVODIZVM v);
SQInteger table_findindex(HSRAVODIZVM v);
SQInteger table_findvalue(HSRAVODIZVM v);
SQInteger table_map(HSRAVODIZVM v);
SQInteger table_filter(HSRAVODIZVM v);
SQInteger table_reduce(HSRAVODIZVM v);

// Functions, classes, instances, generators and weak references.
SQInteger closure_call(HSRAVODIZVM v);
SQInteger closure_pcall(HSRAVODIZVM v);
SQInteger closure_acall(HSRAVODIZVM v);
SQInteger closure_pacall(HSRAVODIZVM v);
SQInteger closure_bindenv(HSRAVODIZVM v);
SQInteger closure_getfreevar(HSRAVODIZVM v);
SQInteger obj_getfuncinfos(HSRAVODIZVM v);
SQInteger class_instance(HSRAVODIZVM v);
SQInteger class_getbase(HSRAVODIZVM v);
SQInteger class_newmember(HSRAVODIZVM v);
SQInteger class_lock(HSRAVODIZVM v);
SQInteger obj_getmetamethod(HSRAVODIZVM v);
SQInteger instance_getclass(HSRAVODIZVM v);
SQInteger instance_swap(HSRAVODIZVM v);
SQInteger generator_getstatus(HSRAVODIZVM v);
SQInteger weakref_ref(HSRAVODIZVM v);

// Threads.
SQInteger thread_call(HSRAVODIZVM v);
SQInteger thread_wakeup(HSRAVODIZVM v);
SQInteger thread_wakeupthrow(HSRAVODIZVM v);
SQInteger thread_getstatus(HSRAVODIZVM v);
SQInteger thread_getstackinfos(HSRAVODIZVM v);

// String methods.
SQInteger string_hash(HSRAVODIZVM v);
SQInteger string_slice(HSRAVODIZVM v);
SQInteger string_indexof(HSRAVODIZVM v);
SQInteger string_contains(HSRAVODIZVM v);
SQInteger string_hasindex(HSRAVODIZVM v);
SQInteger string_tolower(HSRAVODIZVM v);
SQInteger string_toupper(HSRAVODIZVM v);
SQInteger string_subst(HSRAVODIZVM v);
SQInteger string_replace(HSRAVODIZVM v);
SQInteger string_join(HSRAVODIZVM v);
SQInteger string_concat(HSRAVODIZVM v);
SQInteger string_split(HSRAVODIZVM v);
SQInteger string_strip(HSRAVODIZVM v);
SQInteger string_lstrip(HSRAVODIZVM v);
SQInteger string_rstrip(HSRAVODIZVM v);
SQInteger string_split_by_chars(HSRAVODIZVM v);
SQInteger string_escape(HSRAVODIZVM v);
SQInteger string_startswith(HSRAVODIZVM v);
SQInteger string_endswith(HSRAVODIZVM v);

// Array methods.
SQInteger array_append(HSRAVODIZVM v);
SQInteger array_extend(HSRAVODIZVM v);
SQInteger array_pop(HSRAVODIZVM v);
SQInteger array_top(HSRAVODIZVM v);
SQInteger array_insert(HSRAVODIZVM v);
SQInteger array_remove(HSRAVODIZVM v);
SQInteger array_resize(HSRAVODIZVM v);
SQInteger array_reverse(HSRAVODIZVM v);
SQInteger array_sort(HSRAVODIZVM v);
SQInteger array_slice(HSRAVODIZVM v);
SQInteger array_clear(HSRAVODIZVM v);
SQInteger array_map(HSRAVODIZVM v);
SQInteger array_apply(HSRAVODIZVM v);
SQInteger array_reduce(HSRAVODIZVM v);
SQInteger array_filter(HSRAVODIZVM v);
SQInteger array_indexof(HSRAVODIZVM v);
SQInteger array_contains(HSRAVODIZVM v);
SQInteger array_each(HSRAVODIZVM v);
SQInteger array_findindex(HSRAVODIZVM v);
SQInteger array_findvalue(HSRAVODIZVM v);
SQInteger array_totable(HSRAVODIZVM v);
SQInteger array_replace(HSRAVODIZVM v);
SQInteger array_hasindex(HSRAVODIZVM v);
SQInteger array_swap(HSRAVODIZVM v);
} // namespace sqbase
