// The foreach step over every iterable type, cloning, and the type query.
#include "sqarray.h"
#include "sqclass.h"
#include "sqgenerator.h"
#include "sqtable.h"
#include "squserdata.h"
#include "sqvm.h"
#include <debug/tmv_fatal.h>

namespace
{
inline void carry_immutable(const tagSQObject &from, SQObjectPtr &a, SQObjectPtr &b)
{
  // The flag sits on the reference, not on the object behind it, so marking the loop's copies
  // leaves the container's own entries as they were.
  if (from._flags & SQOBJ_FLAG_IMMUTABLE)
  {
    a._flags |= SQOBJ_FLAG_IMMUTABLE;
    b._flags |= SQOBJ_FLAG_IMMUTABLE;
  }
}
} // namespace

// o is the container, o1 and o2 receive key and value, and o3 keeps the position between steps,
// null before the first. On success jump is exitcode when nothing is left, 1 when a pair is ready,
// and 0 when a generator's frame was entered and has yet to deliver its value. False means that
// the step failed.
bool SQVM::FOREACH_OP(SQObjectPtr &o, SQObjectPtr &o1, SQObjectPtr &o2, SQObjectPtr &o3, SQInteger exitcode,
  int &jump)
{
  switch (sq_type(o))
  {
    case OT_TABLE:
    {
      const SQInteger n = _table(o)->Next(false, o3, o1, o2);
      if (n < 0)
      {
        jump = int(exitcode);
        return true;
      }
      o3 = n;
      carry_immutable(o, o1, o2);
      jump = 1;
      return true;
    }
    case OT_ARRAY:
    {
      // For an array [7, 8] a null o3 gives the pair 0, 7 and leaves 1; the next step gives 1, 8
      // and leaves 2, which ends the loop. The size is read anew at each step, so an array that
      // shrinks in the loop body just ends it earlier.
      SQInteger pos = 0;
      if (sq_type(o3) == OT_INTEGER)
        pos = _integer(o3);
      else
        G_ASSERT(sq_type(o3) == OT_NULL);
      if (SQUnsignedInteger(pos) >= SQUnsignedInteger(_array(o)->Size()))
      {
        jump = int(exitcode);
        return true;
      }
      o1 = pos;
      o2 = sq_realval(_array(o)->_values[uint32_t(pos)]);
      o3 = pos + 1;
      carry_immutable(o, o1, o2);
      jump = 1;
      return true;
    }
    case OT_STRING:
    {
      const SQInteger n = _string(o)->Next(o3, o1, o2);
      if (n < 0)
      {
        jump = int(exitcode);
        return true;
      }
      o3 = n;
      jump = 1;
      return true;
    }
    case OT_CLASS:
    {
      const SQInteger n = _class(o)->Next(o3, o1, o2);
      if (n < 0)
      {
        jump = int(exitcode);
        return true;
      }
      o3 = n;
      carry_immutable(o, o1, o2);
      jump = 1;
      return true;
    }
    case OT_GENERATOR:
    {
      SQGenerator *g = _generator(o);
      if (g->_state == SQGenerator::eDead)
      {
        jump = int(exitcode);
        return true;
      }
      if (g->_state == SQGenerator::eSuspended)
      {
        // Generators have no keys, so the steps are counted: null gives 0, then 1, 2 and so on.
        // Both writes come before Resume, which switches to another frame and takes o2 as the
        // place for the yielded value.
        const SQInteger n = sq_type(o3) == OT_INTEGER ? _integer(o3) + 1 : 0;
        o1 = n;
        o3 = n;
        if (!g->Resume(this, o2))
          return false;
        jump = 0;
        return true;
      }
      break;
    }
    case OT_USERDATA:
    case OT_INSTANCE:
    {
      SQTable *d = _delegable(o)->_delegate;
      if (!d)
        break;
      SQObjectPtr closure;
      if (_delegable(o)->GetMetaMethod(this, MT_NEXTI, closure))
      {
        // The metamethod receives the object and the previous key, null at first, and returns the
        // next key, or null to end the loop. The value is then looked up by that key, and a key
        // that cannot be found is an error.
        Push(o);
        Push(o3);
        SQObjectPtr key;
        if (!CallMetaMethod(closure, MT_NEXTI, 2, key))
          return false;
        o1 = key;
        o3 = key;
        if (sq_type(key) == OT_NULL)
        {
          jump = int(exitcode);
          return true;
        }
        SQObjectPtr val;
        if (!Get(o, key, val, 0))
        {
          Raise_Error("_nexti returned an invalid idx");
          return false;
        }
        o2 = std::move(val);
        carry_immutable(o, o1, o2);
        jump = 1;
        return true;
      }
      const SQObjectPtr holddelegate(d);
      const SQInteger n = d->Next(false, o3, o1, o2);
      if (n < 0)
      {
        jump = int(exitcode);
        return true;
      }
      o3 = n;
      if (sq_type(o) == OT_INSTANCE)
      {
        // The delegate is the class's member table: the value is the instance's member.
        SQObjectPtr idx;
        // Next left the packed member index in o2; GetMember replaces it with the field value,
        // native field or method it stands for.
        if (_instance(o)->_class->_members->Get(o1, idx) && sq_type(idx) == OT_INTEGER)
          _instance(o)->GetMember(_integer(idx), o2);
      }
      carry_immutable(o, o1, o2);
      jump = 1;
      return true;
    }
    default: break;
  }
  Raise_Error("cannot iterate %s", GetTypeName(o));
  return false;
}

// Tables and instances get a new object and may run a _cloned metamethod; arrays are copied
// without one, and the remaining types that are not refused share the same reference. target is
// written only on success.
bool SQVM::Clone(const SQObjectPtr &self, SQObjectPtr &target)
{
  SQObjectPtr copy;
  switch (sq_type(self))
  {
    case OT_TABLE: copy = _table(self)->Clone(); break;
    case OT_INSTANCE:
    {
      SQInstance *src = _instance(self);
      void *block = sq_vm_malloc(_sharedstate->_alloc_ctx, size_t(src->_memsize));
      // The copy's user-data block stays zero-filled: native data is not copied.
      SQInstance *inst = new (block) SQInstance(_sharedstate, src, src->_memsize);
      // The pointer has to lead to the copy's own block, or native code would work on the data of
      // the source.
      if (inst->_class->_udsize)
        inst->_userpointer = inst->UserDataBlock();
      copy = inst;
      break;
    }
    case OT_ARRAY:
    {
      SQArray *a = SQArray::Create(_sharedstate, 0);
      a->Extend(_array(self));
      target = a;
      return true;
    }
    case OT_USERDATA:
    case OT_CLASS: Raise_Error("cloning a %s", GetTypeName(self)); return false;
    default: target = self; return true;
  }
  SQObjectPtr closure;
  if (_delegable(copy)->_delegate && _delegable(copy)->GetMetaMethod(this, MT_CLONED, closure))
  {
    // The hook gets the copy first and the original second; its result is dropped, and if it fails
    // the copy is abandoned.
    Push(copy);
    Push(self);
    SQObjectPtr scratch;
    if (!CallMetaMethod(closure, MT_CLONED, 2, scratch))
      return false;
  }
  target = std::move(copy);
  return true;
}

// A metamethod's result is passed on unchecked, so it need not be a string; without one the
// built-in type name is returned.
bool SQVM::TypeOf(const SQObjectPtr &obj1, SQObjectPtr &dest)
{
  switch (sq_type(obj1))
  {
    case OT_TABLE:
    case OT_USERDATA:
    case OT_INSTANCE:
    {
      SQObjectPtr closure;
      if (_delegable(obj1)->_delegate && _delegable(obj1)->GetMetaMethod(this, MT_TYPEOF, closure))
      {
        Push(obj1);
        return CallMetaMethod(closure, MT_TYPEOF, 1, dest);
      }
      break;
    }
    default: break;
  }
  dest = SQObjectPtr(_sharedstate, GetTypeName(obj1), -1);
  return true;
}
