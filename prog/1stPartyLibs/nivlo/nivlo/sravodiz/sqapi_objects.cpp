// The embedding API's arrays, table and class slots, sizes, delegates and weak references.
#include "sqapi.h"
#include "sqarray.h"
#include "sqclass.h"
#include "sqtable.h"
#include "squserdata.h"

namespace
{
// Reads and changes arrays, tables, classes, instances, delegates and weak references for an
// embedder working through VM stack positions. Operands come from the stack: the container sits at
// idx, with a value on top, or a key below its value. Array calls fetch their target through
// array_arg, while slot calls either go through the VM's own Set, Get, NewSlot and DeleteSlot or,
// in the raw forms, act on the container directly. Failures come back as SQ_ERROR, and how many
// operands remain on the stack then differs from call to call, so check the path before relying on
// it.
bool is_frozen(const tagSQObject &o) { return (o._flags & SQOBJ_FLAG_IMMUTABLE) != 0; }

// The array at idx, after the frame-size check.
SQArray *array_arg(HSRAVODIZVM v, SQInteger idx, SQInteger needs)
{
  // Null means one of the two checks failed, and callers turn it straight into SQ_ERROR. The
  // pointer returned on success holds no reference of its own; the stack slot at idx is what keeps
  // the array alive while the caller works on it.
  if (!sq_api_enough_params(v, needs))
    return nullptr;
  SQObjectPtr *o = sq_api_typed_arg(v, idx, OT_ARRAY);
  return o ? _array(*o) : nullptr;
}
} // namespace

SQRESULT sq_arrayappend(HSRAVODIZVM v, SQInteger idx)
{
  SQArray *a = array_arg(v, idx, 2);
  if (!a)
    return SQ_ERROR;
  // The value is stored before the pop, because popping gives up the stack's hold on it.
  a->_values.push_back(stack_get(v, -1));
  v->Pop();
  return SQ_OK;
}

// Removes the last element and, when pushval is set, leaves it on the stack. An empty array is an
// error rather than a null result.
SQRESULT sq_arraypop(HSRAVODIZVM v, SQInteger idx, SQBool pushval)
{
  SQArray *a = array_arg(v, idx, 1);
  if (!a)
    return SQ_ERROR;
  if (a->_values.empty())
    return sq_throwerror(v, "empty array");
  // The push has to precede pop_back, since afterwards back() would name the element before it, or
  // nothing for an array of one.
  if (pushval)
    sq_api_push(v, a->_values.back());
  a->_values.pop_back();
  a->ShrinkIfSparse();
  return SQ_OK;
}

SQRESULT sq_arrayremove(HSRAVODIZVM v, SQInteger idx, SQInteger itemidx)
{
  SQArray *a = array_arg(v, idx, 1);
  if (!a)
    return SQ_ERROR;
  const SQInteger size = a->Size();
  if (itemidx < 0 || itemidx >= size)
    return sq_throwerror(v, "index out of range");
  // Moves the tail down one place, which leaves the last slot spare for pop_back. Removing index 1
  // from [a, b, c, d] moves c and then d down, and the old slot of d is dropped. Removing the last
  // index runs no iterations.
  for (SQInteger i = itemidx; i < size - 1; i++)
    a->_values[uint32_t(i)] = std::move(a->_values[uint32_t(i + 1)]);
  a->_values.pop_back();
  a->ShrinkIfSparse();
  return SQ_OK;
}

// Inserts the value on top of the stack before destpos and pops it. A destpos equal to the size is
// allowed and appends. The value is popped on the range error as well as on success.
SQRESULT sq_arrayinsert(HSRAVODIZVM v, SQInteger idx, SQInteger destpos)
{
  SQArray *a = array_arg(v, idx, 1);
  if (!a)
    return SQ_ERROR;
  const SQInteger size = a->Size();
  if (destpos < 0 || destpos > size)
  {
    v->Pop();
    return sq_throwerror(v, "index out of range");
  }
  if (a->_values.capacity() == a->_values.size())
    a->_values._realloc(a->_values.size() + 1);
  // An empty slot is added at the end, then elements shift up from the back so that none is
  // overwritten before it has moved. Inserting at 1 in [a, b, c] moves c to 3 and b to 2, which
  // frees slot 1.
  a->_values.push_back(SQObjectPtr());
  for (SQInteger i = size; i > destpos; i--)
    a->_values[uint32_t(i)] = std::move(a->_values[uint32_t(i - 1)]);
  a->_values[uint32_t(destpos)] = stack_get(v, -1);
  v->Pop();
  return SQ_OK;
}

SQRESULT sq_arrayresize(HSRAVODIZVM v, SQInteger idx, SQInteger newsize)
{
  SQArray *a = array_arg(v, idx, 1);
  if (!a)
    return SQ_ERROR;
  // Both range checks come before the casts to the vector's size type, so the casts only see
  // values from 0 to MaxSize.
  if (newsize < 0)
    return sq_throwerror(v, "negative size");
  if (newsize > SQArray::MaxSize)
    return sq_throwerror(v, "size too large");
  if (SQInteger(a->_values.capacity()) < newsize)
    a->_values._realloc(decltype(a->_values.size())(newsize));
  a->_values.resize(decltype(a->_values.size())(newsize));
  a->ShrinkIfSparse();
  return SQ_OK;
}

SQRESULT sq_arrayreverse(HSRAVODIZVM v, SQInteger idx)
{
  SQArray *a = array_arg(v, idx, 1);
  if (!a)
    return SQ_ERROR;
  const SQInteger size = a->Size();
  // Swaps pairs from both ends until the indexes meet. With five elements 0 and 4, then 1 and 3
  // change places and 2 stays put; with none, j starts at -1 and the loop does not run.
  for (SQInteger i = 0, j = size - 1; i < j; i++, j--)
  {
    SQObjectPtr t = std::move(a->_values[uint32_t(i)]);
    a->_values[uint32_t(i)] = std::move(a->_values[uint32_t(j)]);
    a->_values[uint32_t(j)] = std::move(t);
  }
  return SQ_OK;
}

// Empties a table or an array in place, so other references to it see it empty too. The freemem
// flag reaches only the table branch.
SQRESULT sq_clear(HSRAVODIZVM v, SQInteger idx, SQBool freemem)
{
  SQObjectPtr o = stack_get(v, idx);
  switch (sq_type(o))
  {
    case OT_ARRAY: _array(o)->_values.resize(0); return SQ_OK;
    case OT_TABLE: _table(o)->Clear(freemem != 0); return SQ_OK;
    default: return sq_throwerror(v, "clear only works on table and array");
  }
}

SQRESULT sq_newslot(HSRAVODIZVM v, SQInteger idx, SQBool bstatic)
{
  if (!sq_api_enough_params(v, 3))
    return SQ_ERROR;
  // Copies, not references into the stack, so they stay valid if the stack moves while the slot is
  // being added.
  SQObjectPtr self = stack_get(v, idx);
  if (sq_type(self) != OT_TABLE && sq_type(self) != OT_CLASS)
  {
    v->Raise_Error("cannot add slot to '%s'", GetTypeName(self));
    return SQ_ERROR;
  }
  SQObjectPtr key = stack_get(v, -2), val = stack_get(v, -1);
  // Returning here skips the pop, so after a failure the key and value are still on the stack.
  if (!v->NewSlot(self, key, val, bstatic != 0))
    return SQ_ERROR;
  v->Pop(2);
  return SQ_OK;
}

SQRESULT sq_newmember(HSRAVODIZVM v, SQInteger idx, SQBool bstatic)
{
  SQObjectPtr self = stack_get(v, idx);
  if (sq_type(self) != OT_CLASS)
    return sq_throwerror(v, "new member only works with classes");
  SQObjectPtr key = stack_get(v, -2), val = stack_get(v, -1);
  // The outcome is kept in ok because the key and value are popped whether or not the slot was
  // added.
  const bool ok = v->NewSlot(self, key, val, bstatic != 0);
  v->Pop(2);
  return ok ? SQ_OK : SQ_ERROR;
}

SQRESULT sq_set(HSRAVODIZVM v, SQInteger idx)
{
  SQObjectPtr self = stack_get(v, idx), key = stack_get(v, -2), val = stack_get(v, -1);
  if (!v->Set(self, key, val))
    return SQ_ERROR;
  v->Pop(2);
  return SQ_OK;
}

// Writes a slot without going through the VM's Set, so the immutable flag has to be tested here
// first. Tables and classes may gain a new key, while an instance or array accepts only a member
// or index it already has.
SQRESULT sq_rawset(HSRAVODIZVM v, SQInteger idx)
{
  SQObjectPtr self = stack_get(v, idx), key = stack_get(v, -2), val = stack_get(v, -1);
  if (is_frozen(self))
  {
    v->Raise_Error("trying to modify immutable '%s'", GetTypeName(self));
    return SQ_ERROR;
  }
  switch (sq_type(self))
  {
    case OT_TABLE: _table(self)->NewSlot(key, val); v->Pop(2); return SQ_OK;
    case OT_CLASS:
      if (_class(self)->NewSlot(v->_sharedstate, key, val, false))
      {
        v->Pop(2);
        return SQ_OK;
      }
      // A refused class slot has two outcomes: a locked class gets its own message, and any other
      // refusal leaves the switch for the index error at the end.
      if (_class(self)->IsLocked())
      {
        v->Pop(2);
        return sq_throwerror(v, "trying to modify a class that has already been instantiated, inherited or is locked manually");
      }
      break;
    case OT_INSTANCE:
      if (_instance(self)->Set(key, val))
      {
        v->Pop(2);
        return SQ_OK;
      }
      break;
    case OT_ARRAY:
      if (sq_isnumeric(key))
      {
        const SQInteger i = sq_numeric_to_integer(key);
        // The unsigned comparison covers both bounds at once: an index of -1 becomes 2^64 - 1,
        // which is not below any size, and ends in the index error.
        if (SQUnsignedInteger(i) < SQUnsignedInteger(_array(self)->Size()))
        {
          _array(self)->_values[uint32_t(i)] = val;
          v->Pop(2);
          return SQ_OK;
        }
      }
      break;
    default: v->Pop(2); return sq_throwerror(v, "rawset works only on array/table/class and instance");
  }
  v->Raise_IdxError(key);
  return SQ_ERROR;
}

namespace
{
// Replaces the key on top of the stack with the value found, so the depth is unchanged on success.
// On failure the key is popped and the stack is one shorter.
SQRESULT get_slot(HSRAVODIZVM v, SQInteger idx, SQInteger flags)
{
  SQObjectPtr self = stack_get(v, idx), key = stack_get(v, -1);
  SQObjectPtr res;
  if (!v->Get(self, key, res, flags | GET_NO_ERROR))
  {
    v->Pop();
    return SQ_ERROR;
  }
  // The slot is looked up again after Get instead of being held as a reference across it, since
  // the stack may have moved.
  stack_get(v, -1) = std::move(res);
  return SQ_OK;
}
} // namespace

SQRESULT sq_get(HSRAVODIZVM v, SQInteger idx) { return get_slot(v, idx, 0); }
SQRESULT sq_rawget(HSRAVODIZVM v, SQInteger idx) { return get_slot(v, idx, GET_RAW); }

// Deletes through the VM's DeleteSlot and accepts only a table. The key is consumed either way;
// with pushval the removed value takes its place.
SQRESULT sq_deleteslot(HSRAVODIZVM v, SQInteger idx, SQBool pushval)
{
  if (!sq_api_enough_params(v, 2))
    return SQ_ERROR;
  SQObjectPtr *t = sq_api_typed_arg(v, idx, OT_TABLE);
  if (!t)
    return SQ_ERROR;
  SQObjectPtr self = *t, key = stack_get(v, -1), res;
  if (!v->DeleteSlot(self, key, res))
  {
    v->Pop();
    return SQ_ERROR;
  }
  if (pushval)
    stack_get(v, -1) = std::move(res);
  else
    v->Pop();
  return SQ_OK;
}

SQRESULT sq_rawdeleteslot(HSRAVODIZVM v, SQInteger idx, SQBool pushval)
{
  if (!sq_api_enough_params(v, 2))
    return SQ_ERROR;
  SQObjectPtr *t = sq_api_typed_arg(v, idx, OT_TABLE);
  if (!t)
    return SQ_ERROR;
  SQObjectPtr self = *t, key = stack_get(v, -1), old;
  if (is_frozen(self))
  {
    v->Raise_Error("trying to modify immutable '%s'", GetTypeName(self));
    return SQ_ERROR;
  }
  // A key that isn't found is not an error here: old starts as null, nothing is removed and the
  // call still returns SQ_OK.
  if (_table(self)->Get(key, old))
    _table(self)->Remove(key);
  if (pushval)
    stack_get(v, -1) = std::move(old);
  else
    v->Pop();
  return SQ_OK;
}

// The meaning depends on the type: bytes for a string, elements for an array, used slots for a
// table. A class or instance answers with the class's _udsize, not a member count.
SQInteger sq_getsize(HSRAVODIZVM v, SQInteger idx)
{
  const SQObjectPtr &o = stack_get(v, idx);
  switch (sq_type(o))
  {
    case OT_STRING: return _string(o)->_len;
    case OT_ARRAY: return _array(o)->Size();
    case OT_TABLE: return _table(o)->CountUsed();
    case OT_USERDATA: return _userdata(o)->_size;
    case OT_CLASS: return _class(o)->_udsize;
    case OT_INSTANCE: return _instance(o)->_class->_udsize;
    default: return sq_api_invalid_type(v, sq_type(o));
  }
}

// Takes the delegate from the top of the stack: a table is installed and null removes the current
// one. The operand is popped only on success.
SQRESULT sq_setdelegate(HSRAVODIZVM v, SQInteger idx)
{
  SQObjectPtr self = stack_get(v, idx), mt = stack_get(v, -1);
  const SQObjectType type = sq_type(self);
  if (type != OT_TABLE && type != OT_USERDATA)
    return sq_api_invalid_type(v, type);
  if (sq_type(mt) == OT_TABLE)
  {
    if (!_delegable(self)->SetDelegate(_table(mt)) && type == OT_TABLE)
      return sq_throwerror(v, "delegate cycle");
  }
  else if (sq_type(mt) == OT_NULL)
    _delegable(self)->SetDelegate(nullptr);
  else
    return sq_api_invalid_type(v, type);
  v->Pop();
  return SQ_OK;
}

SQRESULT sq_getdelegate(HSRAVODIZVM v, SQInteger idx)
{
  const SQObjectPtr &self = stack_get(v, idx);
  if (sq_type(self) != OT_TABLE && sq_type(self) != OT_USERDATA)
    return sq_throwerror(v, "wrong type");
  // Read before the push, because self refers into the stack and the push may move it. An object
  // without a delegate pushes null, so success adds exactly one value.
  SQTable *d = _delegable(self)->_delegate;
  sq_api_push(v, d ? SQObjectPtr(d) : SQObjectPtr());
  return SQ_OK;
}

SQRESULT sq_weakref(HSRAVODIZVM v, SQInteger idx)
{
  SQObjectPtr o = stack_get(v, idx);
  // Only reference-counted objects can have a weak reference. An integer, for example, is pushed
  // back as itself.
  if (ISREFCOUNTED(sq_type(o)))
    sq_api_push(v, SQObjectPtr(_refcounted(o)->GetWeakRef(v->_sharedstate->_alloc_ctx, sq_type(o), o._flags)));
  else
    sq_api_push(v, std::move(o));
  return SQ_OK;
}

SQRESULT sq_getweakrefval(HSRAVODIZVM v, SQInteger idx)
{
  const SQObjectPtr &o = stack_get(v, idx);
  if (sq_type(o) != OT_WEAKREF)
    return sq_throwerror(v, "the object must be a weakref");
  // Builds a counted reference to the target before pushing, as o refers into a stack that the
  // push may move.
  SQObjectPtr target(_weakref(o)->_obj);
  sq_api_push(v, std::move(target));
  return SQ_OK;
}
