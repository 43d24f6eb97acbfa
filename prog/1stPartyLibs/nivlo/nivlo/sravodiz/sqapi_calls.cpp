// The embedding API's calls from native code: calling values, tail calls, resuming generators, suspending
// and waking the VM, and the callee of the running native.
#include "sqapi.h"
#include "sqassert.h"
#include "sqclosure.h"
#include "sqgenerator.h"

// Expects the callee below its params on the stack. With two params the callee is at -3 and the
// first argument at _top - 2; params must be below the top so that a callee exists.
SQRESULT sq_call(HSRAVODIZVM v, SQInteger params, SQBool retval, SQBool raiseerror)
{
  if (params < 0 || params >= sq_gettop(v))
    sq_fatal_check_failed(__FILE__, __LINE__, __FUNCTION__, "sq_call: params exceed stack");
  SQObjectPtr callee = stack_get(v, -(params + 1));
  SQObjectPtr res;
  if (!v->Call(callee, params, v->_top - params, res, raiseerror != 0, retval != 0))
  {
    // The callee stays on the stack, here as after success.
    v->Pop(params);
    return SQ_ERROR;
  }
  // A call that suspended the VM leaves its parameters in place.
  if (!v->_suspended)
    v->Pop(params);
  if (retval)
    sq_api_push(v, std::move(res));
  return SQ_OK;
}

SQRESULT sq_tailcall(HSRAVODIZVM v, SQInteger nparams)
{
  SQObjectPtr callee = stack_get(v, -(nparams + 1));
  if (sq_type(callee) != OT_CLOSURE)
    return sq_throwerror(v, "only closure can be tail called");
  SQClosure *c = _closure(callee);
  if (c->_function && c->_function->_bgenerator)
    return sq_throwerror(v, "generators cannot be tail called");
  // TailCall gets the position relative to the frame's base, unlike Call above: _top 12, two
  // params and _stackbase 7 give 3.
  const SQInteger parambase = v->_top - nparams - v->_stackbase;
  if (!v->TailCall(c, parambase, nparams))
    return SQ_ERROR;
  return SQ_TAILCALL_FLAG;
}

SQRESULT sq_resume(HSRAVODIZVM v, SQBool retval, SQBool raiseerror)
{
  SQObjectPtr gen = stack_get(v, -1);
  if (sq_type(gen) != OT_GENERATOR)
    return sq_throwerror(v, "only generators can be resumed");
  // This null slot receives the generator's result and is dropped again when the caller wants
  // none.
  sq_api_push(v, SQObjectPtr());
  const SQInteger slot = v->_top - 1;
  if (!v->Execute(gen, 0, v->_top, v->GetAt(slot), raiseerror != 0, SQVM::ET_RESUME_GENERATOR))
    return SQ_ERROR;
  if (!retval)
    v->Pop();
  return SQ_OK;
}

SQInteger sq_suspendvm(HSRAVODIZVM v) { return v->Suspend(); }

SQRESULT sq_wakeupvm(HSRAVODIZVM v, SQBool wakeupret, SQBool retval, SQBool raiseerror, SQBool throwerror)
{
  if (!v->_suspended)
    return sq_throwerror(v, "cannot resume a vm that is not running any code");
  // A target of -1 means that no slot waits for a value; otherwise it counts from the stack base.
  const SQInteger target = v->_suspended_target;
  // The wake-up value is popped even when no slot takes it.
  if (wakeupret)
  {
    if (target != -1)
      v->GetAt(v->_stackbase + target) = stack_get(v, -1);
    v->Pop();
  }
  else if (target != -1)
    v->GetAt(v->_stackbase + target).Null();
  SQObjectPtr none, res;
  if (!v->Execute(none, 0, 0, res, raiseerror != 0, throwerror ? SQVM::ET_RESUME_THROW_VM : SQVM::ET_RESUME_VM))
    return SQ_ERROR;
  if (retval)
    sq_api_push(v, std::move(res));
  return SQ_OK;
}

SQRESULT sq_getcallee(HSRAVODIZVM v)
{
  // The running native has the top entry, so the one below it is read.
  if (v->_callsstacksize < 2)
    return sq_throwerror(v, "no closure in the calls stack");
  sq_api_push(v, v->_callsstack[v->_callsstacksize - 2]._closure);
  return SQ_OK;
}
