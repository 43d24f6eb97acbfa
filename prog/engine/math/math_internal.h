// Scalar helpers shared by the conversion and geometry sources of the math module.
#pragma once
#include <math/tmv_quat.h>

namespace tmv_math_impl
{
// Ordered comparison: a NaN is neither below nor above zero.
inline bool is_nonzero(float v) { return v < 0 || v > 0; }
// atan2 that gives 0 unless one argument compares unequal to zero.
inline float atan2_or0(float y, float x) { return (is_nonzero(y) || is_nonzero(x)) ? atan2f(y, x) : 0.0f; }
// Single-precision arctangent of y/x by polynomial, with the quadrant and tiny-denominator rules.
float fast_atan2(float y, float x);
// Single-precision arcsine by polynomial, for |x| <= 1.
float fast_asin(float x);
// Equal within 1e-5, or within the larger magnitude times the float epsilon.
inline bool approx_equal(float a, float b)
{
  const float d = fabsf(a - b);
  return d <= 1e-5f || d <= fmaxf(fabsf(a), fabsf(b)) * 1.1920929e-7f;
}
// The unit quaternion whose rotation best fits the basis (x, y, z): every sign choice of the magnitudes
// taken from the diagonal is tried, candidates with x >= 0 first, and the smallest off-diagonal error wins.
Quat quat_best_fit(const Point3 &x, const Point3 &y, const Point3 &z);
// v rotated by angle about the unit axis k (right-handed).
Point3 rotate_about(const Point3 &v, const Point3 &k, float angle);
} // namespace tmv_math_impl
