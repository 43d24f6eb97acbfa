// Triangle-sphere, segment-cylinder and triangle-cylinder tests and the screen-point test of a projected box.
#include <math/tmv_geometry.h>
#include <math/tmv_point4.h>

namespace
{
// Squared distance from p to the triangle, by the region of the closest point in the triangle's parameter
// plane (c0 + s*e0 + t*e1).
float triangle_dist_sq(const Point3 &c0, const Point3 &c1, const Point3 &c2, const Point3 &p)
{
  const Point3 e0 = c1 - c0, e1 = c2 - c0, diff = c0 - p;
  const float a = e0 * e0, b = e0 * e1, c = e1 * e1, d = e0 * diff, e = e1 * diff;
  const float det = fabsf(a * c - b * b);
  float s = b * e - c * d, t = b * d - a * e;
  // The parameter of the closest point on an edge running from u in direction with squared length len2.
  auto edge = [](float num, float len2) { return num <= 0 ? 0.0f : (num >= len2 ? 1.0f : num / len2); };
  if (s + t <= det)
  {
    if (s < 0)
    {
      if (t < 0 && d < 0) // region 4, nearest to edge e0
      {
        s = edge(-d, a);
        t = 0;
      }
      else // regions 3 and 4, nearest to edge e1
      {
        s = 0;
        t = edge(-e, c);
      }
    }
    else if (t < 0) // region 5
    {
      s = edge(-d, a);
      t = 0;
    }
    else if (det <= 4e-19f) // degenerate triangle
      s = t = 0;
    else // region 0, inside
    {
      s /= det;
      t /= det;
    }
  }
  else
  {
    const float edgeLen2 = a - 2 * b + c; // the edge from c1 to c2
    if (s < 0) // region 2
    {
      const float tmp0 = b + d, tmp1 = c + e;
      if (tmp1 > tmp0)
      {
        s = edge(tmp1 - tmp0, edgeLen2);
        t = 1 - s;
      }
      else
      {
        s = 0;
        t = edge(-e, c);
      }
    }
    else if (t < 0) // region 6
    {
      const float tmp0 = b + e, tmp1 = a + d;
      if (tmp1 > tmp0)
      {
        t = edge(tmp1 - tmp0, edgeLen2);
        s = 1 - t;
      }
      else
      {
        t = 0;
        s = edge(-d, a);
      }
    }
    else // region 1
    {
      s = edge(c + e - b - d, edgeLen2);
      t = 1 - s;
    }
  }
  return (diff + e0 * s + e1 * t).lengthSq();
}

// The cylinder with its axis frame: unit axis n, length len and two unit vectors across the axis.
struct Cylinder
{
  Point3 a, n, e1, e2;
  float len, radius;

  Cylinder(const Point3 &from, const Point3 &to, float r) : a(from), radius(r)
  {
    const Point3 v = to - from;
    len = sqrtf(fmaxf(v.lengthSq(), 0.1f));
    n = v / len;
    Point3 k = n + Point3(1, 1, 1);
    k = k.length() > 1e-9f ? normalize(k) : Point3(1, 0, 0);
    e1 = normalize(n % k);
    e2 = e1 % n;
  }
  Point2 across(const Point3 &v) const { return Point2(v * e1, v * e2); }
  float along(const Point3 &p) const { return n * (p - a); }

  bool hitBySegment(const Point3 &p0, const Point3 &p1) const
  {
    const Point2 dd = across(p1 - p0);
    const Point2 cc = across(a - p0);
    const float nn = dd.lengthSq(), c2 = cc.lengthSq();
    // The part [t0, t1] of the segment (as fractions of it) that lies inside the infinite cylinder.
    float t0 = 0, t1 = 1;
    if (nn >= 1.1920929e-7f)
    {
      const float dc = dd * cc;
      const float miss = c2 - dc * dc / nn;
      if (miss > radius * radius)
        return false;
      const float sn = sqrtf(nn);
      const float m = dc / sn, h = sqrtf(radius * radius - miss);
      const float farHit = m + h, nearHit = m - h; // distances across the axis from p0
      if (farHit < 0 || (nearHit > 0 && nearHit * nearHit > nn))
        return false;
      t0 = fmaxf(nearHit, 0.0f) / sn;
      t1 = fminf(farHit, sn) / sn;
    }
    else if (c2 > radius * radius) // (nearly) parallel to the axis and outside the radius
      return false;
    // That part meets the finite cylinder when its axial extent overlaps (0, len).
    const float h0 = along(p0 + (p1 - p0) * t0), h1 = along(p0 + (p1 - p0) * t1);
    return fmaxf(h0, h1) > 0 && fminf(h0, h1) < len;
  }
};

// Whether p, a point of the triangle's plane, lies inside the triangle or on its border.
bool in_triangle(const Point3 &p, const Point3 &c0, const Point3 &c1, const Point3 &c2, const Point3 &normal)
{
  return ((c1 - c0) % (p - c0)) * normal >= 0 && ((c2 - c1) % (p - c1)) * normal >= 0 &&
         ((c0 - c2) % (p - c2)) * normal >= 0;
}
} // namespace

bool test_triangle_sphere_intersection(const Point3 &c0, const Point3 &c1, const Point3 &c2, const BSphere3 &sph)
{
  return sph.r2 > triangle_dist_sq(c0, c1, c2, sph.c);
}

bool test_triangle_sphere_intersection(const Point3 *c, const BSphere3 &sph)
{
  return test_triangle_sphere_intersection(c[0], c[1], c[2], sph);
}

bool test_segment_cylinder_intersection(const Point3 &p0, const Point3 &p1, const Point3 &a, const Point3 &b,
  float radius)
{
  return Cylinder(a, b, radius).hitBySegment(p0, p1);
}

bool test_triangle_cylinder_intersection(const Point3 &c0, const Point3 &c1, const Point3 &c2, const Point3 &a,
  const Point3 &b, float radius)
{
  const Cylinder cyl(a, b, radius);
  if (cyl.hitBySegment(c0, c1) || cyl.hitBySegment(c0, c2) || cyl.hitBySegment(c1, c2))
    return true;
  // Otherwise the triangle meets the cylinder only where the axis passes through it.
  const Point3 m = normalize((c1 - c0) % (c2 - c0));
  const float mn = m * cyl.n;
  if (!(fabsf(mn) > 4e-19f))
    return false;
  const float q = (m * (a - c0)) / mn; // minus the axial distance to the plane
  if (!(q < 0 && -q < cyl.len))
    return false;
  return in_triangle(a - cyl.n * q, c0, c1, c2, m);
}

bool is_pt_inscreen_box(const Point2 &pt, const BBox3 &box, const TMatrix4 &m)
{
  if (box.isEmpty())
    return false;
  Point2 c[8];
  Point2 lo(8.5070587e37f, 8.5070587e37f), hi(-8.5070587e37f, -8.5070587e37f);
  for (int n = 0; n < 8; n++)
  {
    const Point4 p = Point4(box.lim[(n >> 2) & 1].x, box.lim[(n >> 1) & 1].y, box.lim[n & 1].z, 1) * m;
    c[n] = p.w != 0 ? Point2(p.x / p.w, p.y / p.w) : Point2(p.x, p.y);
    lo = Point2(fminf(lo.x, c[n].x), fminf(lo.y, c[n].y));
    hi = Point2(fmaxf(hi.x, c[n].x), fmaxf(hi.y, c[n].y));
  }
  if (pt.x < lo.x || pt.x > hi.x || pt.y < lo.y || pt.y > hi.y)
    return false;
  if ((Point4(box.center(), 1) * m).z < 0)
    return false;
  auto side = [&pt](const Point2 &p, const Point2 &q) {
    return (q.x - p.x) * (pt.y - p.y) - (q.y - p.y) * (pt.x - p.x) < 0 ? -1 : 1;
  };
  static const int FACES[6][4] = {
    {0, 1, 2, 3}, {0, 1, 4, 5}, {4, 5, 6, 7}, {0, 4, 2, 6}, {1, 5, 3, 7}, {2, 3, 6, 7}};
  for (const auto &f : FACES)
    if (side(c[f[0]], c[f[1]]) != side(c[f[2]], c[f[3]]) && side(c[f[0]], c[f[2]]) != side(c[f[1]], c[f[3]]))
      return true;
  return false;
}
