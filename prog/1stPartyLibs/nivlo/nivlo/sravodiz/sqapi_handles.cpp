// The embedding API over value handles: conversions that need no VM, the raw and plain reads and writes,
// comparisons, and the structural comparison of the observable values.
#include "sqapi.h"
#include "sqarray.h"
#include "sqclass.h"
#include "sqtable.h"
#include "sqtruth.h"
#include "squserdata.h"

// ---- conversions

const char *sq_objtostring(const HSQOBJECT *o) { return sq_type(*o) == OT_STRING ? _stringval(*o) : nullptr; }

// Types other than integer and float, bools and strings of digits included, give 0, so the result
// alone can't tell a real zero from a wrong type.
SQInteger sq_objtointeger(const HSQOBJECT *o)
{
  if (sq_type(*o) == OT_INTEGER)
    return _integer(*o);
  if (sq_type(*o) == OT_FLOAT)
    return sq_float_to_integer(_float(*o));
  return 0;
}

SQFloat sq_objtofloat(const HSQOBJECT *o)
{
  if (sq_type(*o) == OT_FLOAT)
    return _float(*o);
  if (sq_type(*o) == OT_INTEGER)
    return SQFloat(_integer(*o));
  return 0.0f;
}

// Strict: integer 1 gives SQFalse, since only a real bool counts. For the language's own idea of
// truth there is sq_obj_is_true.
SQBool sq_objtobool(const HSQOBJECT *o) { return sq_type(*o) == OT_BOOL && _integer(*o) ? SQTrue : SQFalse; }

SQBool sq_obj_is_true(const HSQOBJECT *o) { return sq_is_false(*o) ? SQFalse : SQTrue; }

SQUserPointer sq_objtouserpointer(const HSQOBJECT *o)
{
  return sq_type(*o) == OT_USERPOINTER ? _userpointer(*o) : nullptr;
}

const char *sq_objtypestr(SQObjectType type)
{
  // IdType2Name may return null; callers here always get printable text.
  const char *name = IdType2Name(type);
  return name ? name : "<unknown>";
}

SQInteger sq_obj_getsize(const HSQOBJECT *o)
{
  // The unit depends on the type: string length, array elements, used table slots, or userdata
  // size. An instance reports its class's size, and -1 marks a type without one.
  switch (sq_type(*o))
  {
    case OT_STRING: return _string(*o)->_len;
    case OT_ARRAY: return _array(*o)->Size();
    case OT_TABLE: return _table(*o)->CountUsed();
    case OT_USERDATA: return _userdata(*o)->_size;
    case OT_CLASS: return _class(*o)->_udsize;
    case OT_INSTANCE: return _instance(*o)->_class->_udsize;
    default: return -1;
  }
}

SQRESULT sq_obj_getuserdata(const HSQOBJECT *o, SQUserPointer *p, SQUserPointer *typetag)
{
  if (sq_type(*o) != OT_USERDATA)
    return SQ_ERROR;
  *p = _userdata(*o)->Payload();
  if (typetag)
    *typetag = _userdata(*o)->_typetag;
  return SQ_OK;
}

SQRESULT sq_obj_getinstanceup(const HSQOBJECT *o, SQUserPointer *p, SQUserPointer typetag)
{
  if (sq_type(*o) != OT_INSTANCE)
    return SQ_ERROR;
  *p = _instance(*o)->_userpointer;
  // The pointer is already written by now, so a tag mismatch returns SQ_ERROR with *p set; callers
  // must go by the result. Without a tag, any instance passes.
  if (!typetag)
    return SQ_OK;
  // The search climbs the base classes, so an instance of a derived class also passes for its
  // base's tag.
  for (const SQClass *c = _instance(*o)->_class; c; c = c->_base)
    if (c->_typetag == typetag)
      return SQ_OK;
  return SQ_ERROR;
}

SQRESULT sq_getobjtypetag(const HSQOBJECT *o, SQUserPointer *typetag)
{
  switch (sq_type(*o))
  {
    case OT_CLASS: *typetag = _class(*o)->_typetag; return SQ_OK;
    case OT_USERDATA: *typetag = _userdata(*o)->_typetag; return SQ_OK;
    // Only the instance's own class is asked. A tag set on a base class isn't searched for, unlike
    // in sq_obj_getinstanceup.
    case OT_INSTANCE: *typetag = _instance(*o)->_class->_typetag; return SQ_OK;
    default: return SQ_ERROR;
  }
}

// ---- structural equality

namespace
{
// Containers compared element by element only up to this size.
constexpr SQInteger kDeepEqualMaxElements = 1024;
} // namespace

bool sq_fast_equal_by_value_deep(const HSQOBJECT *a, const HSQOBJECT *b, int depth)
{
  if (sq_type(*a) != sq_type(*b))
  {
    // Integer and float are compared as floats, so 2 equals 2.0; other mixed types are never
    // equal.
    if (sq_isnumeric(*a) && sq_isnumeric(*b))
      return sq_objtofloat(a) == sq_objtofloat(b);
    return false;
  }
  // Equal raw values mean the same scalar or the very same object, which holds even at depth 0 and
  // for containers over the size limit.
  if (_rawval(*a) == _rawval(*b))
    return true;
  // Each nesting level costs one, which also ends the recursion on containers that hold
  // themselves. Two separate copies of [[1]] need depth 2: at depth 1 the inner arrays arrive here
  // with 0 and count as different.
  if (depth <= 0)
    return false;
  if (sq_type(*a) == OT_ARRAY)
  {
    const SQArray *x = _array(*a), *y = _array(*b);
    const SQInteger n = x->Size();
    if (n != y->Size() || n > kDeepEqualMaxElements)
      return false;
    for (SQInteger i = 0; i < n; i++)
      if (!sq_fast_equal_by_value_deep(&x->_values[uint32_t(i)], &y->_values[uint32_t(i)], depth - 1))
        return false;
    return true;
  }
  if (sq_type(*a) == OT_TABLE)
  {
    const SQTable *x = _table(*a), *y = _table(*b);
    // With equal counts, finding each key of x in y with an equal value is enough; y can have no
    // extra key, so no second pass is needed.
    if (x->CountUsed() != y->CountUsed() || x->CountUsed() > kDeepEqualMaxElements)
      return false;
    SQObjectPtr pos, key, val, other;
    for (SQInteger i = x->Next(false, pos, key, val); i >= 0; i = x->Next(false, pos, key, val))
    {
      // Next resumes from pos, so without this step the loop would visit the same slot again. The
      // null pos starts at the beginning, and a negative index ends it.
      pos = SQObjectPtr(i);
      if (!y->Get(key, other) || !sq_fast_equal_by_value_deep(&val, &other, depth - 1))
        return false;
    }
    return true;
  }
  // Other types have no structural comparison: two separate instances differ even if their fields
  // match.
  return false;
}

// ---- operations with a VM

SQRESULT sq_obj_get(HSRAVODIZVM v, const HSQOBJECT *self, const HSQOBJECT *key, HSQOBJECT *out, SQBool raw)
{
  // On success one value stays on the stack, and the caller pops it when done with the handle. On
  // failure nothing is pushed and out keeps its old content.
  SQObjectPtr dest;
  const SQInteger flags = GET_NO_ERROR | (raw ? GET_RAW | GET_NO_TYPE_METHODS : 0);
  if (!v->Get(SQObjectPtr(*self), SQObjectPtr(*key), dest, flags))
    return SQ_ERROR;
  *out = dest;
  // The stack's copy keeps the value alive for the handle.
  sq_api_push(v, std::move(dest));
  return SQ_OK;
}

SQRESULT sq_obj_set(HSRAVODIZVM v, const HSQOBJECT *self, const HSQOBJECT *key, const HSQOBJECT *val, SQBool raw)
{
  // Own references keep all three alive through the write, even if a metamethod run by Set drops
  // the caller's.
  const SQObjectPtr s(*self), k(*key), x(*val);
  if (!raw)
    return v->Set(s, k, x) ? SQ_OK : SQ_ERROR;
  // The raw set refuses silently: a caller that needs a message sets it.
  if (s._flags & SQOBJ_FLAG_IMMUTABLE)
    return SQ_ERROR;
  switch (sq_type(s))
  {
    case OT_ARRAY:
    {
      if (!sq_isnumeric(k))
        return SQ_ERROR;
      const SQInteger i = sq_numeric_to_integer(k);
      // The unsigned comparison covers both ends: -1 turns into a huge number and fails like an
      // index past the end. A raw write never grows the array.
      if (SQUnsignedInteger(i) >= SQUnsignedInteger(_array(s)->Size()))
        return SQ_ERROR;
      _array(s)->_values[uint32_t(i)] = x;
      return SQ_OK;
    }
    case OT_CLASS: return _class(s)->NewSlot(v->_sharedstate, k, x, false) ? SQ_OK : SQ_ERROR;
    // A table takes new keys as well as existing ones, so this branch always reports success.
    case OT_TABLE: _table(s)->NewSlot(k, x); return SQ_OK;
    case OT_INSTANCE: return _instance(s)->Set(k, x) ? SQ_OK : SQ_ERROR;
    default: return SQ_ERROR;
  }
}

SQRESULT sq_obj_newslot(HSRAVODIZVM v, const HSQOBJECT *self, const HSQOBJECT *key, const HSQOBJECT *val,
  SQBool bstatic)
{
  const SQObjectType t = sq_type(*self);
  // Arrays and other types can't gain slots and are refused here, without an error message from
  // this function.
  if (t != OT_TABLE && t != OT_CLASS && t != OT_INSTANCE)
    return SQ_ERROR;
  return v->NewSlot(SQObjectPtr(*self), SQObjectPtr(*key), SQObjectPtr(*val), bstatic != 0) ? SQ_OK : SQ_ERROR;
}

SQBool sq_obj_cmp(HSRAVODIZVM v, const HSQOBJECT *a, const HSQOBJECT *b, SQInteger *res)
{
  // The handles are viewed as SQObjectPtr without taking a reference, so the caller must keep both
  // operands alive during the comparison; sq_cmpraw holds them itself.
  return v->ObjCmp(*static_cast<const SQObjectPtr *>(a), *static_cast<const SQObjectPtr *>(b), *res) ? SQTrue : SQFalse;
}

SQBool sq_cmpraw(HSRAVODIZVM v, const HSQOBJECT *a, const HSQOBJECT *b, SQInteger *res)
{
  // Held: a metamethod run by the comparison may drop the last other reference to either operand.
  const SQObjectPtr x(*a), y(*b);
  return v->ObjCmp(x, y, *res) ? SQTrue : SQFalse;
}

SQBool sq_obj_is_equal(HSRAVODIZVM, const HSQOBJECT *a, const HSQOBJECT *b)
{
  return SQVM::IsEqual(*static_cast<const SQObjectPtr *>(a), *static_cast<const SQObjectPtr *>(b)) ? SQTrue : SQFalse;
}
