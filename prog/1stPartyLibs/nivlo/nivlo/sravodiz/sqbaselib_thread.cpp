// The thread methods. A thread's function sits in the bottom slot of its stack, where newthread put it;
// calls and wake-ups run above it and cut the stack back to it when the thread is done.
#include "sqbaselib_impl.h"

using namespace sqbase;

namespace
{
HSRAVODIZVM self_thread(HSRAVODIZVM v) { return _thread(arg(v, 1)); }

// Moves the value on top of the thread to the caller and pops it there.
SQInteger take_result(HSRAVODIZVM v, HSRAVODIZVM t)
{
  SQObjectPtr res = t->Top();
  t->Pop();
  return push(v, std::move(res));
}

SQInteger fail_with_thread_error(HSRAVODIZVM v, HSRAVODIZVM t)
{
  v->_lasterror = t->_lasterror;
  return SQ_ERROR;
}

// A wake-up needs a suspended thread.
bool refuse_unsuspended(HSRAVODIZVM v, HSRAVODIZVM t)
{
  switch (sq_getvmstate(t))
  {
    case SQ_VMSTATE_IDLE: sq_throwerror(v, "cannot wakeup a idle thread"); return true;
    case SQ_VMSTATE_RUNNING: sq_throwerror(v, "cannot wakeup a running thread"); return true;
    default: return false;
  }
}

// After a successful wake-up: the value the thread handed back goes to the caller; a thread that has
// finished keeps only its function.
SQInteger finish_wakeup(HSRAVODIZVM v, HSRAVODIZVM t)
{
  const SQInteger r = take_result(v, t);
  if (sq_getvmstate(t) == SQ_VMSTATE_IDLE)
    sq_settop(t, 1);
  return r;
}
} // namespace

namespace sqbase
{
SQInteger thread_call(HSRAVODIZVM v)
{
  HSRAVODIZVM t = self_thread(v);
  // A thread made by native code without a function has nothing below the arguments to call.
  if (t->_top < 1)
    return sq_throwerror(v, "the thread has no function to call");
  const SQInteger n = nargs(v) - 1;
  sq_reservestack(t, n + 3);
  sq_pushroottable(t);
  for (SQInteger i = 2; i <= nargs(v); i++)
    t->Push(arg(v, i));
  if (SQ_FAILED(sq_call(t, n + 1, SQTrue, SQTrue)))
    return fail_with_thread_error(v, t);
  return take_result(v, t);
}

SQInteger thread_wakeup(HSRAVODIZVM v)
{
  HSRAVODIZVM t = self_thread(v);
  if (refuse_unsuspended(v, t))
    return SQ_ERROR;
  const bool withValue = nargs(v) >= 2;
  if (withValue)
    sq_api_push(t, arg(v, 2));
  if (SQ_FAILED(sq_wakeupvm(t, withValue ? SQTrue : SQFalse, SQTrue, SQTrue, SQFalse)))
  {
    sq_settop(t, 1);
    return fail_with_thread_error(v, t);
  }
  return finish_wakeup(v, t);
}

SQInteger thread_wakeupthrow(HSRAVODIZVM v)
{
  HSRAVODIZVM t = self_thread(v);
  if (refuse_unsuspended(v, t))
    return SQ_ERROR;
  const bool propagate = nargs(v) < 3 || _integer(arg(v, 3)) != 0;
  sq_api_push(t, arg(v, 2));
  sq_throwobject(t);
  if (SQ_FAILED(sq_wakeupvm(t, SQFalse, SQTrue, SQTrue, SQTrue)))
  {
    sq_settop(t, 1);
    if (propagate)
      return fail_with_thread_error(v, t);
    return push(v, SQObjectPtr());
  }
  return finish_wakeup(v, t);
}

SQInteger thread_getstatus(HSRAVODIZVM v)
{
  const char *name;
  switch (sq_getvmstate(self_thread(v)))
  {
    case SQ_VMSTATE_IDLE: name = "idle"; break;
    case SQ_VMSTATE_RUNNING: name = "running"; break;
    case SQ_VMSTATE_SUSPENDED: name = "suspended"; break;
    default: return sq_throwerror(v, "internal VM error");
  }
  return push(v, new_string(v, name, -1));
}

SQInteger thread_getstackinfos(HSRAVODIZVM v)
{
  HSRAVODIZVM t = self_thread(v);
  const SQInteger top = sq_gettop(t);
  SQObjectPtr res;
  if (__sq_getcallstackinfos(t, as_integer(arg(v, 2))) == 1)
    res = t->Top();
  sq_settop(t, top);
  return push(v, std::move(res));
}
} // namespace sqbase
