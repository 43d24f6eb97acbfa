// The callback convention of the container methods: how many of (value, index, container) a callback is
// given, and the calls themselves.
#include "sqbaselib_impl.h"
#include "sqclosure.h"
#include "sqfuncproto.h"

namespace sqbase
{
SQInteger callback_arity(const SQObjectPtr &fn, SQInteger lo)
{
  const SQInteger hi = lo + 2;
  SQInteger k = hi;
  if (sq_type(fn) == OT_CLOSURE && _closure(fn)->_function)
    k = _closure(fn)->_function->_nparameters;
  else if (sq_type(fn) == OT_NATIVECLOSURE && _nativeclosure(fn)->_nparamscheck > 0)
    k = _nativeclosure(fn)->_nparamscheck;
  // Outside the supported range the callee's own parameter check reports the mismatch.
  return k < lo ? lo : (k > hi ? hi : k);
}

bool call_with(HSRAVODIZVM v, const SQObjectPtr &fn, const SQObjectPtr *vals, SQInteger nvals, SQObjectPtr &res,
  bool raiseerror)
{
  sq_api_room(v, nvals);
  const SQInteger base = v->_top;
  for (SQInteger i = 0; i < nvals; i++)
    v->Push(vals[i]);
  SQObjectPtr callee = fn;
  const bool ok = v->Call(callee, nvals, base, res, raiseerror);
  v->Pop(v->_top - base);
  return ok;
}

bool call_callback(HSRAVODIZVM v, const SQObjectPtr &fn, SQInteger k, std::initializer_list<const SQObjectPtr *> vals,
  SQObjectPtr &res)
{
  SQObjectPtr args[5];
  SQInteger n = 1; // args[0] is the null `this`
  for (const SQObjectPtr *p : vals)
    if (n < k)
      args[n++] = *p;
  return call_with(v, fn, args, n, res, true);
}
} // namespace sqbase
