// The embedding API's shared routines: the push room check, typed arguments, the invalid-type text.
#include "sqapi.h"
#include <debug/tmv_fatal.h>
#include <stdio.h>

// Guards stack access for the API: it makes room before pushes, checks argument types and counts,
// and words the type errors. The room check returns at once if n more values fit; otherwise it
// resizes the stack, unless a metamethod call is running or the limit would be passed, which ends
// in TMV_FATAL.
void sq_api_room(HSRAVODIZVM v, SQInteger n)
{
  const SQInteger size = SQInteger(v->_stack.size());
  if (v->_top + n <= size)
    return;
  if (v->_nmetamethodscall || v->_top + n > v->_stacklimit)
    TMV_FATAL("stack overflow: no room for %d more values on the VM stack (top %d, size %d)", int(n), int(v->_top),
      int(size));
  // _top + n already exceeds the size, so this is always a real growth; the check above keeps _top
  // + n within the limit, so the cap below still leaves room for n.
  SQInteger grown = v->_top + (n > SQ_STACK_GROWTH_STEP ? n : SQ_STACK_GROWTH_STEP);
  if (grown > v->_stacklimit)
    grown = v->_stacklimit;
  v->ResizeStack(grown);
}

SQObjectPtr *sq_api_typed_arg(HSRAVODIZVM v, SQInteger idx, SQObjectType type)
{
  SQObjectPtr &o = stack_get(v, idx);
  if (sq_type(o) == type)
    return &o;
  // Held in a local so that the text stays alive while Raise_Error formats it.
  const SQObjectPtr got = v->PrintObjVal(o);
  v->Raise_Error("wrong argument type, expected '%s' got '%s'", IdType2Name(type), _stringval(got));
  return nullptr;
}

SQRESULT sq_api_invalid_type(HSRAVODIZVM v, SQObjectType type)
{
  char *buf = v->_sharedstate->GetScratchPad(100);
  snprintf(buf, 100, "unexpected type %s", IdType2Name(type));
  return sq_throwerror(v, buf);
}

bool sq_api_enough_params(HSRAVODIZVM v, SQInteger n)
{
  // Counted from _stackbase, so values of calling frames don't count as parameters.
  if (v->_top - v->_stackbase >= n)
    return true;
  v->Raise_Error("not enough params in the stack");
  return false;
}
