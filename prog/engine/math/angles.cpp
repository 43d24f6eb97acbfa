// Directions of rotation, sectors and the (yaw, pitch) angles of a camera-like basis.
#include "math_internal.h"
#include <math/tmv_angles.h>

using namespace tmv_math_impl;

namespace
{
// The difference is wrapped by one turn at most, so it must start within three half turns of zero.
// From 3 to -3 it is -6, which becomes about 0.28 and counts as clockwise. A half turn counts as
// clockwise with either sign.
bool clockwise_delta(float d)
{
  if (d > PI)
    d -= TWOPI;
  else if (d < -PI)
    d += TWOPI;
  return approx_equal(fabsf(d), PI) || d >= 0;
}

Point2 sector_to_rad(const Point2 &s) { return Point2(deg_to_rad(s.x), deg_to_rad(s.y)); }

// The angle moved to the nearer end of [lo, hi] when it lies outside (differences wrapped into [-PI, PI]).
float clamp_angle(float a, float lo, float hi)
{
  const float dLow = norm_s_ang(lo - a), dHigh = norm_s_ang(hi - a);
  if (dLow > 0 || dHigh < 0)
    return fabsf(dLow) <= fabsf(dHigh) ? lo : hi;
  return a;
}

const float DIR_EPS = 4e-19f;
} // namespace

Point3 tmv_math_impl::rotate_about(const Point3 &v, const Point3 &k, float angle)
{
  float s, c;
  sincos(angle, s, c);
  return v * c + (k % v) * s + k * ((k * v) * (1 - c));
}

bool is_direction_clockwise(float from, float to) { return clockwise_delta(to - from); }
bool is_direction_clockwise_deg(float from, float to) { return clockwise_delta(deg_to_rad(to - from)); }

// Both ends are excluded. When s.y is not above s.x the sector runs through the wrap point: (6, 1)
// holds 0.5 because 0.5 < 1. Angles are compared as given, so they must share one range.
bool is_angle_in_sector(float a, const Point2 &s)
{
  if (s.y > s.x)
    return s.x < a && a < s.y;
  return a < s.y || a > s.x;
}

bool is_angle_in_sector_deg(float a, const Point2 &s) { return is_angle_in_sector(deg_to_rad(a), sector_to_rad(s)); }

bool is_sector_intersects_sector(const Point2 &s1, const Point2 &s2)
{
  if (approx_equal(s2.x, s1.x) && approx_equal(s2.y, s1.y))
    return false;
  return is_angle_in_sector(s1.x, s2) || is_angle_in_sector(s1.y, s2) || is_angle_in_sector(s2.x, s1) ||
         is_angle_in_sector(s2.y, s1);
}

bool is_sector_intersects_sector_deg(const Point2 &s1, const Point2 &s2)
{
  return is_sector_intersects_sector(sector_to_rad(s1), sector_to_rad(s2));
}

Point3 basis_aware_angles_to_dir(const Point2 &angles, const Point3 &up, const Point3 &fwd)
{
  const Point3 r = rotate_about(fwd, up, angles.x);
  Point3 side = r % up;
  // With r along up the cross product vanishes, and a fixed axis avoids normalizing a zero vector.
  side = side.lengthSq() < DIR_EPS ? Point3(0, 0, 1) : normalize(side);
  return rotate_about(r, side, angles.y);
}

Point2 basis_aware_dir_to_angles(const Point3 &dir, const Point3 &up, const Point3 &fwd)
{
  const float f = dir * up;
  // For unit vectors f is the sine of the pitch. Straight up or down leaves yaw undefined, so it
  // is set to 0, and fast_asin stays within its domain.
  if (fabsf(f) >= 1)
    return Point2(0, f > 0 ? HALFPI : -HALFPI);
  const float pitch = fast_asin(f);
  Point3 p = dir - up * f;
  p = p.lengthSq() < DIR_EPS ? Point3(0, 0, 1) : normalize(p);
  const Point3 c = fwd % p;
  // The cross product's length loses the direction of the turn; its side relative to up restores
  // the sign of the yaw.
  const float sign = up * c < 0 ? -1.0f : 1.0f;
  return Point2(fast_atan2(sign * c.length(), fwd * p), pitch);
}

Point2 basis_aware_clamp_angles_by_dir(const Point2 &angles, const Point4 &limits, const Point3 &dir,
  const Point3 &up, const Point3 &fwd)
{
  // Limits are degrees whose sign is ignored, capped at a quarter turn. x and y extend yaw above
  // and below the base, z and w do so for pitch.
  auto lim = [](float deg) { return fminf(deg_to_rad(fabsf(deg)), HALFPI); };
  const Point2 base = basis_aware_dir_to_angles(dir, up, fwd);
  return Point2(clamp_angle(angles.x, base.x - lim(limits.y), base.x + lim(limits.x)),
    clamp_angle(angles.y, base.y - lim(limits.w), base.y + lim(limits.z)));
}
