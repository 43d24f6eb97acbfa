// Single-precision sine and cosine with quadrant reduction, and the polynomial arctangent and arcsine.
#include "math_internal.h"
#include <math/tmv_mathBase.h>

void sincos(float a, float &s, float &c)
{
  if (!isfinite(a))
  {
    s = c = a - a; // NaN
    return;
  }
  const float q = rintf(a * (2.0f / PI));
  // pi/2 in three parts so that the reduction keeps its precision for large quadrants.
  const float r = ((a - q * 1.5703125f) - q * 4.837512969970703e-4f) - q * 7.549789954891882e-8f;
  const float r2 = r * r;
  const float sr = r + r * r2 * (-0.16666652f + r2 * (0.008332076f - 0.0001950727f * r2));
  const float cr = 1.0f + r2 * (-0.49999902f + r2 * (0.041656695f - 0.0013602249f * r2));
  switch (int(q - 4.0f * floorf(q * 0.25f)))
  {
    case 0: s = sr, c = cr; break;
    case 1: s = cr, c = -sr; break;
    case 2: s = -sr, c = -cr; break;
    default: s = -cr, c = sr; break;
  }
}

namespace tmv_math_impl
{
static float atan_poly(float t)
{
  // Cephes atanf: reduce by tan(3pi/8) and tan(pi/8), then an odd polynomial.
  const float sign = t < 0 ? -1.0f : 1.0f;
  float x = fabsf(t), base = 0;
  if (x > 2.4142137f)
  {
    base = HALFPI;
    x = -1.0f / x;
  }
  else if (x > 0.41421357f)
  {
    base = PI * 0.25f;
    x = (x - 1.0f) / (x + 1.0f);
  }
  const float z = x * x;
  return sign * (base + (((0.080537446f * z - 0.13877685f) * z + 0.19977711f) * z - 0.3333295f) * z * x + x);
}

float fast_atan2(float y, float x)
{
  if (fabsf(x) < 4e-19f)
  {
    if (y != 0)
      return copysignf(HALFPI, y);
    return copysignf(signbit(x) ? PI : 0.0f, y);
  }
  float a = atan_poly(y / x);
  if (x < 0)
    a += copysignf(PI, y);
  return a;
}

float fast_asin(float v)
{
  const float a = fabsf(v);
  float z, x;
  const bool big = a > 0.5f;
  if (big)
  {
    z = 0.5f * (1.0f - a);
    x = sqrtf(z);
  }
  else
  {
    x = a;
    z = a * a;
  }
  float r = ((((0.0421632f * z + 0.024181312f) * z + 0.045470025f) * z + 0.074953005f) * z + 0.16666752f) * z * x + x;
  if (big)
    r = HALFPI - (r + r);
  return v < 0 ? -r : r;
}
} // namespace tmv_math_impl
