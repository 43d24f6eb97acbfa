// Quaternion products, normalisation, interpolation and the matrices of a rotation.
#include "math_internal.h"
#include <math/tmv_quat.h>
#include <initializer_list>

namespace
{
// The three axes of the rotation matrix of q with 2(c^2 + w^2) - 1 on the diagonal.
void quat_axes(const Quat &q, Point3 &mx, Point3 &my, Point3 &mz)
{
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  mx = Point3(2 * (x * x + w * w) - 1, 2 * (x * y + z * w), 2 * (x * z - y * w));
  my = Point3(2 * (x * y - z * w), 2 * (y * y + w * w) - 1, 2 * (y * z + w * x));
  mz = Point3(2 * (x * z + y * w), 2 * (y * z - w * x), 2 * (z * z + w * w) - 1);
}

// Values of t at or below -1, and NaN, give 0, so rounding in a diagonal sum can't send a negative
// number to sqrtf.
float half_sqrt_pos(float t) { return t > -1 ? sqrtf(t + 1) * 0.5f : 0.0f; }
} // namespace

// For a unit quaternion the diagonal gives each component's size: mx.x - my.y - mz.z equals 4x^2 -
// 1, so half the root of that plus one is |x|, and the full trace gives |w| the same way. The
// signs are lost, so all sixteen combinations are tried. If the input holds NaN, no error compares
// as smaller and the zero quaternion is returned.
Quat tmv_math_impl::quat_best_fit(const Point3 &mx, const Point3 &my, const Point3 &mz)
{
  const float ax = half_sqrt_pos(mx.x - my.y - mz.z);
  const float ay = half_sqrt_pos(my.y - mx.x - mz.z);
  const float az = half_sqrt_pos(mz.z - (my.y + mx.x));
  const float aw = half_sqrt_pos(mz.z + my.y + mx.x);
  static const float ZW_SIGNS[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
  Quat best(0, 0, 0, 0);
  float bestErr = MAX_REAL;
  for (float sx : {1.0f, -1.0f})
    for (float sy : {1.0f, -1.0f})
      for (const auto &zw : ZW_SIGNS)
      {
        const Quat c(sx * ax, sy * ay, zw[0] * az, zw[1] * aw);
        Point3 rx, ry, rz;
        quat_axes(c, rx, ry, rz);
        // Every candidate has the same diagonal, so only the six off-diagonal elements can tell
        // the signs apart.
        const float err = sqr(rx.y - mx.y) + sqr(rx.z - mx.z) + sqr(ry.x - my.x) + sqr(ry.z - my.z) + sqr(rz.x - mz.x) +
                          sqr(rz.y - mz.y);
        // q and -q give the same error. The strict comparison keeps the one met first, so the
        // result's x is never negative.
        if (err < bestErr)
        {
          bestErr = err;
          best = c;
        }
      }
  return best;
}

Quat::Quat(const TMatrix &tm)
{
  // A mirrored matrix is read as the rotation with its Z axis flipped.
  const Point3 mz = tm.det() < 0 ? -tm.col[2] : tm.col[2];
  *this = tmv_math_impl::quat_best_fit(tm.col[0], tm.col[1], mz);
}

Point3 Quat::operator*(const Point3 &p) const
{
  Point3 mx, my, mz;
  quat_axes(*this, mx, my, mz);
  return mx * p.x + my * p.y + mz * p.z;
}

Quat Quat::normalized() const
{
  const float s = lengthSq();
  if (s == 0 || isnan(s))
    return Quat(0, 0, 0, 0);
  const float k = 1.0f / sqrtf(s);
  return *this * k;
}

TMatrix makeTM(const Quat &q)
{
  // quat_axes would put -1 on the diagonal for a zero quaternion, so that case returns identity
  // instead.
  if (q.x == 0 && q.y == 0 && q.z == 0 && q.w == 0)
    return TMatrix::IDENT;
  TMatrix tm;
  quat_axes(q, tm.col[0], tm.col[1], tm.col[2]);
  tm.col[3] = Point3(0, 0, 0);
  return tm;
}

TMatrix quat_to_matrix(const Quat &q)
{
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  return TMatrix(Point3(1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)),
    Point3(2 * (x * y - w * z), 1 - 2 * (z * z + x * x), 2 * (y * z + w * x)),
    Point3(2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)), Point3(0, 0, 0));
}

// With d the cosine of the angle, s is twice the cosine of half of it, and dividing the cross
// product by s leaves the axis times the half-angle sine. From X to Y, d is 0, s is 1.4142 and the
// result is (0, 0, 0.7071, 0.7071).
Quat quat_rotation_arc(const Point3 &from, const Point3 &to)
{
  const Point3 a = normalize(from), b = normalize(to);
  const float d = a * b;
  // Near opposite directions s approaches 0 and the division below would blow up. The axis is
  // built from the two components of a that can't both be small, so it always has a length to
  // normalise.
  if (d < -0.99989998f)
  {
    // Opposite directions: a half turn about any axis across a.
    const Point3 axis = fabs(double(a.z)) > 0.7071067811865476 ? normalize(Point3(0, -a.z, a.y))
                                                               : normalize(Point3(-a.y, a.x, 0));
    return Quat(axis.x, axis.y, axis.z, 0);
  }
  const float s = sqrtf(2 * (d + 1));
  const float inv = 1.0f / s;
  const Point3 c = a % b;
  return Quat(c.x * inv, c.y * inv, c.z * inv, s * 0.5f);
}

Quat qinterp(const Quat &a, const Quat &b, float t)
{
  const float cosine = dot(a, b);
  if (cosine >= 0.9999f)
    return a + (b - a) * t;
  // Here b is almost -a, the same rotation. The result is the negated blend from a to -b, so at t
  // = 0 it is -a rather than a.
  if (cosine <= -0.9999f)
    return (a + b) * t - a;
  // The angle comes from |cosine| and b is negated when the cosine is negative, which takes the
  // shorter arc: a cosine of -0.5 gives 60 degrees, not 120. The near-parallel cases have already
  // returned, so st is not close to 0.
  const float theta = acosf(fabsf(cosine));
  const float st = sinf(theta);
  const float k0 = sinf((1 - t) * theta) / st, k1 = sinf(t * theta) / st;
  return a * k0 + (cosine < 0 ? -b : b) * k1;
}
