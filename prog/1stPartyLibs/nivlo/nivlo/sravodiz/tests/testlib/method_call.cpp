/*
 * Runs a script call from C++ and returns its outcome by value, leaving the VM stack at its old
 * height. Both entry points note the top, push the callee, let push_call add this and the
 * arguments, and end in finish, which copies the result or last error before cutting the stack
 * back.
 */
#include "method_call.h"
#include <sqstring.h>
#include <sravodiz.h>

namespace
{
MethodResult finish(HSRAVODIZVM v, SQInteger top, bool ok)
{
  MethodResult r;
  r.ok = ok;
  if (ok)
    r.value = v->Top();
  else
  {
    r.raw = v->_lasterror;
    // The stored length is used, so text after an embedded zero is kept.
    r.error = sq_type(v->_lasterror) == OT_STRING ? std::string(_stringval(v->_lasterror), size_t(_string(v->_lasterror)->_len))
                                                  : std::string("<not a string>");
  }
  sq_settop(v, top);
  return r;
}

bool push_call(HSRAVODIZVM v, const SQObjectPtr &self, const SQObjectPtr *args, size_t nargs)
{
  sq_reservestack(v, SQInteger(nargs) + 2);
  v->Push(self);
  for (size_t i = 0; i < nargs; i++)
    v->Push(args[i]);
  // The count includes this, hence nargs + 1.
  return SQ_SUCCEEDED(sq_call(v, SQInteger(nargs) + 1, SQTrue, SQFalse));
}
} // namespace

MethodResult call_method(HSRAVODIZVM v, const SQObjectPtr &receiver, const char *method, const SQObjectPtr *args,
  size_t nargs)
{
  const SQInteger top = sq_gettop(v);
  sq_reservestack(v, 2);
  v->Push(receiver);
  sq_pushstring(v, method, -1);
  if (SQ_FAILED(sq_get(v, -2)))
  {
    // The lookup raises nothing.
    MethodResult r = finish(v, top, false);
    // The last error may stem from an earlier call, so it is replaced.
    r.raw.Null();
    r.error = std::string("no member '") + method + "'";
    return r;
  }
  return finish(v, top, push_call(v, receiver, args, nargs));
}

MethodResult call_value(HSRAVODIZVM v, const SQObjectPtr &fn, const SQObjectPtr *args, size_t nargs,
  const SQObjectPtr &self)
{
  const SQInteger top = sq_gettop(v);
  sq_reservestack(v, 1);
  v->Push(fn);
  return finish(v, top, push_call(v, self, args, nargs));
}
