// The slots that the interpreter's get and set instructions reach without the general slot access: nothing
// else can answer for them, so reading or writing them in place gives what the general path gives.
#pragma once
#include "sqarray.h"
#include "sqtable.h"

// The slot that reading or writing o[k] reaches before any delegate, metamethod or type method: an array
// element by an integer index in range, or the slot of a key the table holds itself. Null for everything
// else (the general path then decides, errors included). Frozen containers are the caller's to check.
inline SQObjectPtr *sq_direct_slot(const tagSQObject &o, const tagSQObject &k)
{
  if (sq_type(o) == OT_TABLE)
  {
    SQTable::HashNode *n = _table(o)->_Get(k);
    return n ? &n->val : nullptr;
  }
  if (sq_type(o) == OT_ARRAY && sq_type(k) == OT_INTEGER &&
      SQUnsignedInteger(_integer(k)) < SQUnsignedInteger(_array(o)->Size()))
    return &_array(o)->_values[uint32_t(_integer(k))];
  return nullptr;
}

// An integer key as a plain handle (an integer holds no reference).
inline tagSQObject sq_integer_key(SQInteger i)
{
  tagSQObject k;
  k._type = OT_INTEGER;
  k._flags = 0;
  k._unVal.raw = 0;
  k._unVal.nInteger = i;
  return k;
}
