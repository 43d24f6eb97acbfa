// The VM's truth test of a value.
#pragma once
#include "sqobject.h"
#include <math.h>

// False: a zero payload (null, false, 0, +0.0, a null pointer), a float equal to 0 or NaN.
inline bool sq_is_false(const tagSQObject &o)
{
  if (sq_type(o) == OT_FLOAT)
    return _float(o) == 0.0f || isnan(_float(o));
  return _rawval(o) == 0;
}
