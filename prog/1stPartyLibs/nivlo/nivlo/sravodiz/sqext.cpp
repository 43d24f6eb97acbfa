// Read-only queries for native code on script values: facts about a function and numbers out of an
// array. None of them allocates, throws or changes what it reads.
#include "sqarray.h"
#include "sqclosure.h"
#include "sqfuncproto.h"
#include "sqobject.h"
#include "sravodiz.h"

namespace
{
const char *text_or_unknown(const SQObjectPtr &o) { return sq_type(o) == OT_STRING ? _stringval(o) : "unknown"; }

// The element at index, or null when the value is not an array or the index is outside it.
const SQObjectPtr *element(const HSQOBJECT &array, SQInteger index)
{
  if (sq_type(array) != OT_ARRAY || index < 0 || index >= _array(array)->Size())
    return nullptr;
  return &_array(array)->_values[uint32_t(index)];
}

// A whole number as its low 32 bits; floats are truncated toward zero first.
int32_t low32(SQInteger n) { return int32_t(uint32_t(SQUnsignedInteger(n))); }
} // namespace

SQRESULT sq_ext_getfuncinfo(HSQOBJECT function, tagSQFunctionInfo *out)
{
  if (!out)
    return -1;
  if (sq_type(function) == OT_CLOSURE && _closure(function)->_function)
  {
    const SQFunctionProto *p = _closure(function)->_function;
    out->funcId = const_cast<SQFunctionProto *>(p);
    out->funcName = text_or_unknown(p->_name);
    out->sourceName = text_or_unknown(p->_sourcename);
    out->line = p->_nlineinfos ? p->_lineinfos->baseLine() : 0;
    return 0;
  }
  if (sq_type(function) == OT_NATIVECLOSURE)
  {
    const SQNativeClosure *c = _nativeclosure(function);
    out->funcId = reinterpret_cast<SQUserPointer>(c->_function);
    out->funcName = text_or_unknown(c->_name);
    out->sourceName = "native";
    out->line = -1;
    return 0;
  }
  return -1;
}

SQRESULT sq_ext_get_array_floats(HSQOBJECT array, int first, int count, float *out)
{
  if (sq_type(array) != OT_ARRAY || !out)
    return -1;
  const SQInteger size = _array(array)->Size(), end = SQInteger(first) + SQInteger(count);
  if (count <= 0)
    return end <= size ? 0 : -1;
  if (first < 0 || end > size)
    return -1;
  for (SQInteger i = first; i < end; i++)
  {
    const SQObjectPtr &e = _array(array)->_values[uint32_t(i)];
    switch (sq_type(e))
    {
      case OT_FLOAT: out[i - first] = _float(e); break;
      case OT_INTEGER:
      case OT_BOOL: out[i - first] = float(_integer(e)); break;
      default: out[i - first] = 0.0f; break;
    }
  }
  return 0;
}

int sq_ext_get_array_int(HSQOBJECT array, int index, int fallback)
{
  const SQObjectPtr *e = element(array, index);
  if (!e)
    return fallback;
  switch (sq_type(*e))
  {
    case OT_FLOAT: return low32(sq_float_to_integer(_float(*e)));
    case OT_INTEGER:
    case OT_BOOL: return low32(_integer(*e));
    default: return fallback;
  }
}

float sq_ext_get_array_float(HSQOBJECT array, int index, float fallback)
{
  const SQObjectPtr *e = element(array, index);
  if (!e)
    return fallback;
  switch (sq_type(*e))
  {
    case OT_FLOAT: return _float(*e);
    case OT_INTEGER:
    case OT_BOOL: return float(_integer(*e));
    default: return fallback;
  }
}
