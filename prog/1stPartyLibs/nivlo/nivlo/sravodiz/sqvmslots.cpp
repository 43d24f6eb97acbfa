// Slot access: reads, writes, new slots and deletions on every value type, with the fallbacks along
// delegates, the _get/_set/_newslot/_delslot metamethods, the built-in type methods and immutability.
#include "sqarray.h"
#include "sqclass.h"
#include "sqtable.h"
#include "squserdata.h"
#include "sqvm.h"

namespace
{
// Reads go through Get and GetImpl to the value's own storage, then to FallBackGet, then to the
// built-in type methods; Set pairs with FallBackSet in the same way, without type methods. The
// flag tested here belongs to the handle, not to the object: Set, NewSlot and DeleteSlot refuse a
// flagged self before they look at its type, and GetImpl passes the flag on to what it reads,
// apart from string characters. A frozen table thus hands out frozen subtables.
inline bool is_immutable(const tagSQObject &o) { return (o._flags & SQOBJ_FLAG_IMMUTABLE) != 0; }
} // namespace

// The caller must already have pushed exactly nparams values, self first, since they are addressed
// as _top - nparams and popped here on success and failure alike. outres is written on success
// alone. A failure keeps the error the call left, without the "Error in" wrapping.
bool SQVM::CallMetaMethod(SQObjectPtr &closure, SQMetaMethod, SQInteger nparams, SQObjectPtr &outres)
{
  // While this count is raised, a _get or _set that fails further inside sees that it is not the
  // outermost metamethod and leaves its error unwrapped.
  _nmetamethodscall++;
  SQObjectPtr res;
  const bool ok = Call(closure, nparams, _top - nparams, res, SQFalse);
  _nmetamethodscall--;
  Pop(nparams);
  if (ok)
    outres = std::move(res);
  return ok;
}

SQClass *SQVM::GetBuiltInClassForType(SQObjectType type)
{
  SQSharedState *ss = _sharedstate;
  const SQObjectPtr *c = nullptr;
  switch (type)
  {
    case OT_NULL: c = &ss->_null_default_type_methods; break;
    case OT_BOOL: c = &ss->_bool_default_type_methods; break;
    case OT_INTEGER: c = &ss->_integer_default_type_methods; break;
    case OT_FLOAT: c = &ss->_float_default_type_methods; break;
    case OT_STRING: c = &ss->_string_default_type_methods; break;
    case OT_ARRAY: c = &ss->_array_default_type_methods; break;
    case OT_CLOSURE:
    case OT_NATIVECLOSURE: c = &ss->_closure_default_type_methods; break;
    case OT_GENERATOR: c = &ss->_generator_default_type_methods; break;
    case OT_THREAD: c = &ss->_thread_default_type_methods; break;
    case OT_CLASS: c = &ss->_class_default_type_methods; break;
    case OT_WEAKREF: c = &ss->_weakref_default_type_methods; break;
    case OT_TABLE: c = &ss->_table_default_type_methods; break;
    case OT_USERDATA: c = &ss->_userdata_default_type_methods; break;
    case OT_INSTANCE: c = &ss->_instance_default_type_methods; break;
    default: return nullptr;
  }
  // The result is null both for a tag without a method class, such as a user pointer, and for a
  // slot that does not hold a class, so callers must test it.
  return sq_type(*c) == OT_CLASS ? _class(*c) : nullptr;
}

bool SQVM::InvokeTypeMethod(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &dest)
{
  SQClass *c = GetBuiltInClassForType(sq_type(self));
  return c && c->Get(key, dest);
}

// Codes 1 (missing) and 2 (failed _get) both become false here; code that must tell them apart has
// to call GetImpl.
bool SQVM::Get(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &dest, SQInteger flags)
{
  return GetImpl(self, key, dest, flags) == 0;
}

// Answers 0 when found, 1 when missing and 2 when a _get metamethod failed. GET_NO_ERROR silences
// the missing-index message but not the error behind a 2.
SQInteger SQVM::GetImpl(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &dest, SQInteger flags)
{
  // dest may be a slot that self's value lives in: the flag is taken first.
  const SQObjectFlags selfflags = self._flags;
  // Writing dest may drop the last other reference to self, so this handle keeps the container
  // alive until the read is finished.
  SQObjectPtr hold = self;
  // Skipping the slots lets a caller reach a built-in method even when a table has a key of the
  // same name.
  if (flags & GET_TYPE_METHODS_ONLY)
  {
    if (InvokeTypeMethod(hold, key, dest))
    {
      if (selfflags & SQOBJ_FLAG_IMMUTABLE)
        dest._flags |= SQOBJ_FLAG_IMMUTABLE;
      return 0;
    }
    if (!(flags & GET_NO_ERROR))
      Raise_IdxError(key);
    return 1;
  }
  bool found = false, outofrange = false;
  switch (sq_type(hold))
  {
    // Negative indices count from the end: with length 5, -1 becomes 4, while -6 becomes -1 and is
    // out of range. Characters are read as signed bytes, so byte 200 gives -56.
    case OT_STRING:
      if (sq_isnumeric(key))
      {
        const SQInteger len = _string(hold)->_len;
        SQInteger n = sq_numeric_to_integer(key);
        if (n < 0)
          n += len;
        if (n < 0 || n >= len)
        {
          outofrange = true;
          break;
        }
        // A character is a plain integer: no flag carried over.
        dest = SQInteger(int8_t(_stringval(hold)[n]));
        return 0;
      }
      break;
    case OT_ARRAY:
      if (sq_isnumeric(key))
      {
        // The unsigned conversion turns -1 into a huge number, so one comparison rejects both
        // ends; unlike strings, arrays do not count from the end.
        const SQUnsignedInteger n = SQUnsignedInteger(sq_numeric_to_integer(key));
        if (n >= SQUnsignedInteger(_array(hold)->Size()))
        {
          outofrange = true;
          break;
        }
        dest = sq_realval(_array(hold)->_values[uint32_t(n)]);
        found = true;
      }
      break;
    case OT_TABLE: found = _table(hold)->Get(key, dest); break;
    case OT_CLASS: found = _class(hold)->Get(key, dest); break;
    case OT_INSTANCE:
    {
      SQObjectPtr idx;
      // The class maps a member name to an integer that describes the member; the instance turns
      // that integer into the value.
      if (_instance(hold)->_class->_members->Get(key, idx) && sq_type(idx) == OT_INTEGER)
      {
        _instance(hold)->GetMember(_integer(idx), dest);
        found = true;
      }
      break;
    }
    default: break;
  }
  // A numeric index outside a string or array is final: neither metamethods nor type methods are
  // tried for it. GET_RAW rules out both as well.
  if (!found && !outofrange && !(flags & GET_RAW))
  {
    switch (FallBackGet(hold, key, dest))
    {
      case FALLBACK_OK: found = true; break;
      // Returning before Raise_IdxError keeps the metamethod's own error as the last error.
      case FALLBACK_ERROR: return 2;
      default: break;
    }
    if (!found && !(flags & GET_NO_TYPE_METHODS))
      found = InvokeTypeMethod(hold, key, dest);
  }
  if (found)
  {
    if (selfflags & SQOBJ_FLAG_IMMUTABLE)
      dest._flags |= SQOBJ_FLAG_IMMUTABLE;
    return 0;
  }
  if (!(flags & GET_NO_ERROR))
    Raise_IdxError(key);
  return 1;
}

SQInteger SQVM::FallBackGet(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &dest)
{
  switch (sq_type(self))
  {
    case OT_TABLE:
    case OT_USERDATA:
    {
      SQTable *d = _delegable(self)->_delegate;
      if (!d)
        return FALLBACK_NO_MATCH;
      // GET_NO_ERROR keeps a miss in the delegate quiet, because self's _get may still supply the
      // value. The call recurses, so a delegate's own delegate is searched too.
      const SQInteger r = GetImpl(SQObjectPtr(d), key, dest, GET_NO_ERROR);
      if (r == 0)
        return FALLBACK_OK;
      if (r == 2)
        return FALLBACK_ERROR;
    }
      [[fallthrough]];
    case OT_INSTANCE:
    {
      SQObjectPtr closure;
      if (!_delegable(self)->GetMetaMethod(this, MT_GET, closure))
        return FALLBACK_NO_MATCH;
      Push(self);
      Push(key);
      _nmetamethodscall++;
      // The count is 1 only when no other metamethod is running. If a _get fails inside another
      // _get, the inner one sees 2 and returns its error bare, and the outer one adds the "Error
      // in '_get' metamethod" text once.
      const bool outermost = _nmetamethodscall == 1;
      SQObjectPtr res;
      const bool ok = Call(closure, 2, _top - 2, res, SQFalse);
      Pop(2);
      _nmetamethodscall--;
      if (ok)
      {
        dest = std::move(res);
        return FALLBACK_OK;
      }
      // A _get that throws null reports a missing slot quietly.
      if (sq_type(_lasterror) == OT_NULL)
        return FALLBACK_NO_MATCH;
      if (outermost)
        Raise_MetamethodError("_get");
      return FALLBACK_ERROR;
    }
    default: return FALLBACK_NO_MATCH;
  }
}

// Changes existing slots and does not create them in self: a key that a table lacks goes to
// FallBackSet, and without a match there the write ends in an index error.
bool SQVM::Set(const SQObjectPtr &self, const SQObjectPtr &key, const SQObjectPtr &val)
{
  if (is_immutable(self))
  {
    Raise_Error("trying to modify immutable '%s'", GetTypeName(self));
    return false;
  }
  switch (sq_type(self))
  {
    case OT_ARRAY:
    {
      if (!sq_isnumeric(key))
      {
        Raise_Error("indexing %s with %s", GetTypeName(self), GetTypeName(key));
        return false;
      }
      const SQUnsignedInteger n = SQUnsignedInteger(sq_numeric_to_integer(key));
      if (n >= SQUnsignedInteger(_array(self)->Size()))
      {
        Raise_IdxError(key);
        return false;
      }
      _array(self)->_values[uint32_t(n)] = val;
      return true;
    }
    case OT_TABLE:
      if (_table(self)->Set(key, val))
        return true;
      break;
    case OT_USERDATA: break;
    case OT_INSTANCE:
    {
      SQInstance *inst = _instance(self);
      SQObjectPtr idx;
      // A member that is neither a field nor a native field, such as a method, is not overwritten
      // but left to _set. A native field that refuses the value fails at once, without trying
      // _set.
      if (inst->_class->_members->Get(key, idx) && sq_type(idx) == OT_INTEGER)
      {
        const SQUnsignedInteger32 i = SQUnsignedInteger32(_member_idx(idx));
        if (_isfield(idx))
        {
          inst->_values[i] = val;
          return true;
        }
        if (_isnativefield(idx))
        {
          if (!inst->SetNativeField(i, val))
          {
            Raise_Error("type mismatch in native field assignment");
            return false;
          }
          return true;
        }
      }
      break;
    }
    default: Raise_Error("trying to set '%s'", GetTypeName(self)); return false;
  }
  switch (FallBackSet(self, key, val))
  {
    case FALLBACK_OK: return true;
    case FALLBACK_ERROR: return false;
    default: Raise_IdxError(key); return false;
  }
}

// Tries a table's delegate first, then the _set metamethod. With A delegating to B and B to C, a
// key held by C alone is changed in C, through one nested Set per level.
SQInteger SQVM::FallBackSet(const SQObjectPtr &self, const SQObjectPtr &key, const SQObjectPtr &val)
{
  switch (sq_type(self))
  {
    case OT_TABLE:
      // A write lands in a delegate that has the key; the delegate's refusal is not reported.
      if (_table(self)->_delegate && Set(SQObjectPtr(_table(self)->_delegate), key, val))
        return FALLBACK_OK;
      [[fallthrough]];
    case OT_USERDATA:
    case OT_INSTANCE:
    {
      SQObjectPtr closure;
      if (!_delegable(self)->GetMetaMethod(this, MT_SET, closure))
        return FALLBACK_NO_MATCH;
      Push(self);
      Push(key);
      Push(val);
      _nmetamethodscall++;
      const bool outermost = _nmetamethodscall == 1;
      // Whatever _set returns is dropped; success of the call alone means the write was handled.
      SQObjectPtr scratch;
      const bool ok = Call(closure, 3, _top - 3, scratch, SQFalse);
      Pop(3);
      _nmetamethodscall--;
      if (ok)
        return FALLBACK_OK;
      // A _set that throws null declines the key, and Set then raises the ordinary index error.
      if (sq_type(_lasterror) == OT_NULL)
        return FALLBACK_NO_MATCH;
      if (outermost)
        Raise_MetamethodError("_set");
      return FALLBACK_ERROR;
    }
    default: return FALLBACK_NO_MATCH;
  }
}

bool SQVM::NewSlot(const SQObjectPtr &self, const SQObjectPtr &key, const SQObjectPtr &val, bool bstatic)
{
  if (is_immutable(self))
  {
    Raise_Error("trying to modify immutable '%s'", GetTypeName(self));
    return false;
  }
  switch (sq_type(self))
  {
    case OT_TABLE:
    {
      SQTable *t = _table(self);
      if (t->_delegate)
      {
        SQObjectPtr existing, closure;
        // _newslot is consulted only for a key the table itself lacks; an existing key is
        // overwritten directly. Once the metamethod is called, nothing is stored here, so it has
        // to do the storing itself.
        if (!t->Get(key, existing) && t->GetMetaMethod(this, MT_NEWSLOT, closure))
        {
          Push(self);
          Push(key);
          Push(val);
          SQObjectPtr res;
          return CallMetaMethod(closure, MT_NEWSLOT, 3, res);
        }
      }
      t->NewSlot(key, val);
      return true;
    }
    case OT_INSTANCE:
    {
      SQObjectPtr closure;
      if (!_instance(self)->GetMetaMethod(this, MT_NEWSLOT, closure))
      {
        Raise_Error("class instances do not support the new slot operator");
        return false;
      }
      Push(self);
      Push(key);
      Push(val);
      SQObjectPtr res;
      return CallMetaMethod(closure, MT_NEWSLOT, 3, res);
    }
    case OT_CLASS:
      if (!_class(self)->NewSlot(_sharedstate, key, val, bstatic))
      {
        // NewSlot gives no reason for its refusal, so the lock is asked about first: a locked
        // class reports the lock even if the key also exists.
        if (_class(self)->IsLocked())
          Raise_Error("trying to modify a class that has already been instantiated, inherited or is locked manually");
        else
        {
          const SQObjectPtr desc = PrintObjVal(key);
          Raise_Error("the property %s already exists", _stringval(desc));
        }
        return false;
      }
      return true;
    default: Raise_Error("indexing %s with %s", GetTypeName(self), GetTypeName(key)); return false;
  }
}

// On success res holds the removed value, or what _delslot returned; on failure it is left
// untouched.
bool SQVM::DeleteSlot(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &res)
{
  if (is_immutable(self))
  {
    Raise_Error("trying to modify immutable '%s'", GetTypeName(self));
    return false;
  }
  switch (sq_type(self))
  {
    case OT_TABLE:
    case OT_INSTANCE:
    case OT_USERDATA:
    {
      SQObjectPtr closure;
      // This comes before the key is looked up, so _delslot also runs for keys the table does not
      // have, and no removal follows it here.
      if (_delegable(self)->_delegate && _delegable(self)->GetMetaMethod(this, MT_DELSLOT, closure))
      {
        Push(self);
        Push(key);
        return CallMetaMethod(closure, MT_DELSLOT, 2, res);
      }
      if (sq_type(self) != OT_TABLE)
      {
        Raise_Error("cannot delete a slot from %s", GetTypeName(self));
        return false;
      }
      SQObjectPtr old;
      if (!_table(self)->Get(key, old))
      {
        Raise_IdxError(key);
        return false;
      }
      // The table keeps its own reference until the removal: the key may be held only by it.
      const SQObjectPtr holdkey = key, holdself = self;
      _table(holdself)->Remove(holdkey);
      res = std::move(old);
      return true;
    }
    default: Raise_Error("attempt to delete a slot from a %s", GetTypeName(self)); return false;
  }
}
