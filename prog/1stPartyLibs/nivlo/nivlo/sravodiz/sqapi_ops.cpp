// The embedding API's operations that run the VM's own algorithms: comparison, typeof and string
// conversion with their metamethods, cloning and iteration.
#include "sqapi.h"

SQInteger sq_cmp(HSRAVODIZVM v)
{
  SQObjectPtr a = stack_get(v, -1), b = stack_get(v, -2);
  SQInteger res = 0;
  return v->ObjCmp(a, b, res) ? res : 0;
}

SQRESULT sq_typeof(HSRAVODIZVM v, SQInteger idx)
{
  SQObjectPtr o = stack_get(v, idx), res;
  if (!v->TypeOf(o, res))
    return SQ_ERROR;
  sq_api_push(v, std::move(res));
  return SQ_OK;
}

SQRESULT sq_tostring(HSRAVODIZVM v, SQInteger idx)
{
  SQObjectPtr o = stack_get(v, idx), res;
  if (!v->ToString(o, res))
    return SQ_ERROR;
  sq_api_push(v, std::move(res));
  return SQ_OK;
}

SQRESULT sq_clone(HSRAVODIZVM v, SQInteger idx)
{
  SQObjectPtr o = stack_get(v, idx), res;
  sq_api_push(v, SQObjectPtr());
  if (!v->Clone(o, res))
  {
    v->Pop();
    return SQ_ERROR;
  }
  stack_get(v, -1) = std::move(res);
  return SQ_OK;
}

SQRESULT sq_next(HSRAVODIZVM v, SQInteger idx)
{
  SQObjectPtr o = stack_get(v, idx);
  if (sq_type(o) == OT_GENERATOR)
    return sq_throwerror(v, "cannot iterate a generator");
  const SQInteger itslot = v->_top - 1; // the iteration step may move the stack
  SQObjectPtr it = v->GetAt(itslot), key, val;
  constexpr SQInteger exhausted = 2; // neither 0 (a generator resumed) nor 1 (a pair)
  int jump = 0;
  if (!v->FOREACH_OP(o, key, val, it, exhausted, jump))
    return SQ_ERROR;
  v->GetAt(itslot) = std::move(it);
  if (jump == exhausted)
    return SQ_ERROR;
  sq_api_room(v, 2);
  v->Push(std::move(key));
  v->Push(std::move(val));
  return SQ_OK;
}
