// Euler angles, directions and axis-angle pairs to and from quaternions and matrices.
#include "math_internal.h"
#include <math/tmv_rotation.h>

using namespace tmv_math_impl;

void euler_heading_to_quat(float h, Quat &q)
{
  float s, c;
  sincos(h * 0.5f, s, c);
  q = Quat(0, s, 0, c);
}

void euler_attitude_to_quat(float a, Quat &q)
{
  float s, c;
  sincos(a * 0.5f, s, c);
  q = Quat(0, 0, s, c);
}

void euler_bank_to_quat(float b, Quat &q)
{
  float s, c;
  sincos(b * 0.5f, s, c);
  q = Quat(s, 0, 0, c);
}

void euler_attitude_bank_to_quat(float a, float b, Quat &q)
{
  float sa, ca, sb, cb;
  sincos(a * 0.5f, sa, ca);
  sincos(b * 0.5f, sb, cb);
  q = Quat(ca * sb, sa * sb, sa * cb, ca * cb);
}

// This is the product heading (about Y) * attitude (about Z) * bank (about X), so a rotated vector
// is banked first and turned by heading last. The shorter forms above are this product with the
// other angles at 0.
void euler_to_quat(float h, float a, float b, Quat &q)
{
  float sh, ch, sa, ca, sb, cb;
  sincos(h * 0.5f, sh, ch);
  sincos(a * 0.5f, sa, ca);
  sincos(b * 0.5f, sb, cb);
  q = Quat(sh * sa * cb + ch * ca * sb, sh * ca * cb + ch * sa * sb, ch * sa * cb - sh * ca * sb, ch * ca * cb - sh * sa * sb);
}

namespace
{
// For a unit quaternion t is half the sine of the attitude, so it lies within 0.5 of zero. The
// threshold is reached at about 89.64 degrees.
constexpr float POLE = 0.49999f;

// The pole cases shared by both forms; false when t is away from the poles.
template <class Atan2>
bool quat_pole_to_euler(const Quat &q, float t, Atan2 atan2_fn, float &heading, float &attitude, float &bank)
{
  if (!(t >= POLE) && !(t <= -POLE))
    return false;
  // At the poles heading and bank turn about the same axis, and only their combination can be
  // recovered. Near +90 degrees, 2 * atan2(x, w) is heading + bank; near -90 it is bank - heading,
  // hence the sign change. All of it is reported as heading.
  const float h = 2 * atan2_fn(q.x, q.w);
  heading = t >= POLE ? h : -h;
  attitude = t >= POLE ? HALFPI : -HALFPI;
  bank = 0;
  return true;
}
} // namespace

void quat_to_euler(const Quat &q, float &heading, float &attitude, float &bank)
{
  const float t = q.x * q.y + q.z * q.w;
  if (quat_pole_to_euler(q, t, atan2f, heading, attitude, bank))
    return;
  // The arguments are half of the matching matrix elements. atan2 depends only on their ratio and
  // signs, so the common factor is left out.
  heading = atan2_or0(q.y * q.w - q.x * q.z, 0.5f - (q.y * q.y + q.z * q.z));
  attitude = asinf(2 * t);
  bank = atan2_or0(q.x * q.w - q.y * q.z, 0.5f - (q.x * q.x + q.z * q.z));
}

void quat_to_euler_fast(const Quat &q, float &heading, float &attitude, float &bank)
{
  const float t = q.x * q.y + q.z * q.w;
  if (quat_pole_to_euler(q, t, fast_atan2, heading, attitude, bank))
    return;
  heading = fast_atan2(q.y * q.w - q.x * q.z, 0.5f - (q.y * q.y + q.z * q.z));
  // This is asin(v) = 2 * atan(v / (1 + sqrt(1 - v^2))) with v = 2t. fmaxf stops rounding from
  // making the root's argument negative, and the divisor is never below 1.
  attitude = 2 * fast_atan2(2 * t, 1 + sqrtf(fmaxf(0.0f, 1 - 4 * t * t)));
  bank = fast_atan2(q.x * q.w - q.y * q.z, 0.5f - (q.x * q.x + q.z * q.z));
}

void matrix_to_euler(const TMatrix &tm, float &heading, float &attitude, float &bank)
{
  const Point3 x = normalize(tm.col[0]), y = normalize(tm.col[1]), z = normalize(tm.col[2]);
  const float s = x.y;
  // Taking both ends here also keeps the asinf argument below strictly inside -1..1, even when
  // normalising rounds s slightly past 1.
  if (s >= 1 || s <= -1)
  {
    // At either pole bank and heading turn about the same axis: Z holds their sum (or difference), which
    // is reported as heading.
    heading = atan2_or0(z.x, z.z);
    attitude = s >= 1 ? HALFPI : -HALFPI;
    bank = 0;
    return;
  }
  heading = atan2_or0(-x.z, x.x);
  attitude = asinf(s);
  bank = atan2_or0(-z.y, y.y);
}

float get_axis_angle(const TMatrix &tm, int axis)
{
  // The angle is measured from one column projected on the plane across the axis. If that column
  // lies almost along the axis, its projection has no usable direction and the other column is
  // tried. When both fail, or axis is not 1, 2 or 3, the result stays 0.
  const Point3 c[3] = {normalize(tm.col[0]), normalize(tm.col[1]), normalize(tm.col[2])};
  // The angle of a projection (a, b) on the plane of rotation, when it is long enough to have a direction.
  auto projected = [](float a, float b, float &angle) {
    Point2 p(a, b);
    if (!(p.lengthSq() > NORMALIZE_MIN_LEN_SQ))
      return false;
    p.normalize();
    if (!(p.length() >= 0.0001f))
      return false;
    // fabsf drops the sense of the turn, so the result lies in 0..PI: quarter turns either way
    // about X both give PI / 2.
    angle = atan2f(fabsf(p.x), p.y);
    return true;
  };
  float angle = 0;
  switch (axis)
  {
    case 1:
      if (!projected(c[2].y, c[2].z, angle))
        projected(c[1].z, c[1].y, angle);
      break;
    case 2:
      if (!projected(c[0].z, c[0].x, angle))
        projected(c[2].x, c[2].z, angle);
      break;
    case 3:
      if (!projected(c[1].x, c[1].y, angle))
        projected(c[0].y, c[0].x, angle);
      break;
    default: break;
  }
  return angle;
}

float vectors_angle(const Point3 &a, const Point3 &b)
{
  if (!(b.lengthSq() > NORMALIZE_MIN_LEN_SQ))
    return 0;
  const Point3 na = normalize(a), nb = normalize(b);
  // The cross product's length is the sine and the dot product the cosine. Using both keeps
  // precision near 0 and PI, where acos alone loses it.
  return atan2f((na % nb).length(), na * nb);
}

Point2 dir_to_sph_ang(const Point3 &dir)
{
  const float l2 = dir.lengthSq();
  if (!(l2 > NORMALIZE_MIN_LEN_SQ))
    return Point2(0, PI);
  const Point3 d = normalize(dir);
  const float h = d.x * d.x + d.z * d.z;
  if (h < 1.4210855e-14f)
    return Point2(0, PI);
  const float elevation = atanf(d.y / sqrtf(h));
  float azimuth = fabsf(d.z) < 1.1920929e-7f ? 0.0f : atanf(d.x / d.z);
  // atanf covers only half a circle, so directions with negative z are moved to the other half.
  // For (1, 0, -1) the azimuth is -PI / 4 + PI = 3PI / 4. The sum is not wrapped and can exceed
  // PI.
  if (d.z < 0)
    azimuth += PI;
  return Point2(azimuth, elevation);
}

Point3 sph_ang_to_dir(const Point2 &a)
{
  float sx, cx, sy, cy;
  sincos(a.x, sx, cx);
  sincos(a.y, sy, cy);
  return Point3(sx * cy, sy, cx * cy);
}

// Turns the X axis onto d using heading and attitude with no bank. Only ratios of d's components
// are used, so d needn't be unit length: (0, 0, -1) gives heading PI / 2 and the quaternion (0,
// 0.7071, 0, 0.7071).
Quat dir_to_quat(const Point3 &d)
{
  const float h = atan2_or0(-d.z, d.x);
  const float a = atan2_or0(d.y, sqrtf(d.x * d.x + d.z * d.z));
  float sh, ch, sa, ca;
  sincos(h * 0.5f, sh, ch);
  sincos(a * 0.5f, sa, ca);
  return Quat(sh * sa, sh * ca, ch * sa, ch * ca);
}

// dir becomes the X axis and up is made perpendicular to it for Y, with -s completing a
// right-handed basis; X and Y as input give identity. dir goes to the fit unscaled, so it must be
// unit length, and it must not be parallel to up or the cross product vanishes.
Quat dir_and_up_to_quat(const Point3 &dir, const Point3 &up)
{
  const Point3 s = normalize(up % dir);
  const Point3 y = normalize(dir % s);
  return quat_best_fit(dir, y, -s);
}

Quat axis_angle_to_quat(Point3 axis, float angle)
{
  axis.normalize();
  float s, c;
  sincos(angle * 0.5f, s, c);
  return Quat(axis.x * s, axis.y * s, axis.z * s, c);
}

void quat_to_axis_angle(const Quat &q, Point3 &axis, float &angle)
{
  const float n2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  if (n2 == 0 || isnan(n2))
  {
    angle = PI;
    axis = Point3(n2, n2, n2);
    return;
  }
  const float n = sqrtf(n2);
  const float w = q.w / n;
  // Rounding can push w past 1 in size, where acosf would give NaN.
  angle = w >= 1 ? 0.0f : (w <= -1 ? TWOPI : 2 * acosf(w));
  // The divisor is the length of the vector part, which vanishes as the turn nears 0 or a full
  // circle. Within about 0.002 radians of either, the X axis stands in.
  if (w * w > 0.999999f)
    axis = Point3(1, 0, 0);
  else
    axis = Point3(q.x, q.y, q.z) / (n * sqrtf(1 - w * w));
}
