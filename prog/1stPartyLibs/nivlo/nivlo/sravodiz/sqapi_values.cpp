// The embedding API's reads of stack values: type, truth, numbers, strings, threads, pointers, user data
// and the hash tables use.
#include "sqapi.h"
#include "sqstring.h"
#include "sqtable.h"
#include "sqtruth.h"
#include "squserdata.h"

// Reads values at stack positions into plain C types without changing the stack. Numbers are
// converted between integer and float, while the other typed getters insist on the exact type. On
// a mismatch they return SQ_ERROR and leave the out parameters unwritten. Pointers handed out are
// borrowed from the object, so they last no longer than it does.
SQObjectType sq_gettype(HSRAVODIZVM v, SQInteger idx) { return sq_type(stack_get(v, idx)); }

void sq_tobool(HSRAVODIZVM v, SQInteger idx, SQBool *b) { *b = sq_is_false(stack_get(v, idx)) ? SQFalse : SQTrue; }

// Besides integers it accepts floats, converted, and bools as 1 or 0. Strings are not parsed.
SQRESULT sq_getinteger(HSRAVODIZVM v, SQInteger idx, SQInteger *i)
{
  const SQObjectPtr &o = stack_get(v, idx);
  switch (sq_type(o))
  {
    case OT_INTEGER: *i = _integer(o); return SQ_OK;
    case OT_FLOAT: *i = sq_float_to_integer(_float(o)); return SQ_OK;
    case OT_BOOL: *i = _rawval(o) ? 1 : 0; return SQ_OK;
    default: return SQ_ERROR;
  }
}

// Unlike sq_getinteger it refuses bools. A large integer may be rounded on the way to a float.
SQRESULT sq_getfloat(HSRAVODIZVM v, SQInteger idx, SQFloat *f)
{
  const SQObjectPtr &o = stack_get(v, idx);
  switch (sq_type(o))
  {
    case OT_FLOAT: *f = _float(o); return SQ_OK;
    case OT_INTEGER: *f = SQFloat(_integer(o)); return SQ_OK;
    default: return SQ_ERROR;
  }
}

// Does no truth conversion: an integer 1 is an error here, where sq_tobool would answer true.
SQRESULT sq_getbool(HSRAVODIZVM v, SQInteger idx, SQBool *b)
{
  const SQObjectPtr &o = stack_get(v, idx);
  if (sq_type(o) != OT_BOOL)
    return SQ_ERROR;
  *b = _rawval(o) ? SQTrue : SQFalse;
  return SQ_OK;
}

SQRESULT sq_getstring(HSRAVODIZVM v, SQInteger idx, const char **c)
{
  const SQObjectPtr *o = sq_api_typed_arg(v, idx, OT_STRING);
  if (!o)
    return SQ_ERROR;
  *c = _stringval(*o);
  return SQ_OK;
}

// The length is needed for strings that contain zero bytes, where a search for the terminator
// would stop early.
SQRESULT sq_getstringandsize(HSRAVODIZVM v, SQInteger idx, const char **c, SQInteger *size)
{
  const SQObjectPtr *o = sq_api_typed_arg(v, idx, OT_STRING);
  if (!o)
    return SQ_ERROR;
  *c = _stringval(*o);
  *size = _string(*o)->_len;
  return SQ_OK;
}

SQRESULT sq_getthread(HSRAVODIZVM v, SQInteger idx, HSRAVODIZVM *thread)
{
  const SQObjectPtr *o = sq_api_typed_arg(v, idx, OT_THREAD);
  if (!o)
    return SQ_ERROR;
  *thread = _thread(*o);
  return SQ_OK;
}

SQRESULT sq_getuserpointer(HSRAVODIZVM v, SQInteger idx, SQUserPointer *p)
{
  const SQObjectPtr *o = sq_api_typed_arg(v, idx, OT_USERPOINTER);
  if (!o)
    return SQ_ERROR;
  *p = _userpointer(*o);
  return SQ_OK;
}

SQRESULT sq_getuserdata(HSRAVODIZVM v, SQInteger idx, SQUserPointer *p, SQUserPointer *typetag)
{
  const SQObjectPtr *o = sq_api_typed_arg(v, idx, OT_USERDATA);
  if (!o)
    return SQ_ERROR;
  *p = _userdata(*o)->Payload();
  // The type tag is optional and a null pointer skips it; p must be valid.
  if (typetag)
    *typetag = _userdata(*o)->_typetag;
  return SQ_OK;
}

SQUnsignedInteger sq_gethash(HSRAVODIZVM v, SQInteger idx) { return HashObj(stack_get(v, idx)); }
