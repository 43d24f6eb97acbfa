// Plane of the points p with n*p + d = 0.
#pragma once
#include <math/tmv_point3.h>
#include <stddef.h>

struct Plane3
{
  Point3 n;
  float d;

  Plane3() = default;
  constexpr Plane3(const Point3 &normal, float dist) : n(normal), d(dist) {}
  // The plane through `pt` with the normal `normal`.
  constexpr Plane3(const Point3 &normal, const Point3 &pt) : n(normal), d(-(normal * pt)) {}

  // Signed distance of p from the plane, in units of |n|.
  constexpr float distance(const Point3 &p) const { return n * p + d; }
  // Scales n to unit length and d with it; a degenerate normal leaves the plane unchanged.
  void normalize()
  {
    float l2 = n.lengthSq();
    if (l2 > NORMALIZE_MIN_LEN_SQ)
    {
      float k = inv_sqrt(l2);
      n *= k;
      d *= k;
    }
  }
};

static_assert(sizeof(Plane3) == 16 && offsetof(Plane3, d) == 12);
