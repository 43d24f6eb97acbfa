// Axis-aligned boxes (minimum corner lim[0], maximum corner lim[1]; empty when any minimum exceeds its
// maximum) and the bounding sphere.
#pragma once
#include <math/tmv_point2.h>
#include <math/tmv_point3.h>
#include <math/tmv_ipoint2.h>
#include <math/tmv_ipoint3.h>
#include <limits>
#include <stddef.h>

// The box operations shared by the float and integer boxes of two and three dimensions.
template <class Box, class P, int N, class T>
struct TmvBoxOps
{
  bool isEmpty() const
  {
    for (int i = 0; i < N; i++)
      if (lo()[i] > hi()[i])
        return true;
    return false;
  }
  void setEmpty()
  {
    for (int i = 0; i < N; i++)
    {
      lo()[i] = std::numeric_limits<T>::max();
      hi()[i] = std::numeric_limits<T>::lowest();
    }
  }
  // Grows the box to hold p.
  Box &operator+=(const P &p)
  {
    for (int i = 0; i < N; i++)
    {
      if (p[i] < lo()[i])
        lo()[i] = p[i];
      if (p[i] > hi()[i])
        hi()[i] = p[i];
    }
    return self();
  }
  // Grows the box to hold b; an empty b changes nothing.
  Box &operator+=(const Box &b)
  {
    if (!b.isEmpty())
    {
      *this += b.lim[0];
      *this += b.lim[1];
    }
    return self();
  }
  // Whether p lies inside or on the border of the box.
  bool contains(const P &p) const
  {
    for (int i = 0; i < N; i++)
      if (p[i] < lo()[i] || p[i] > hi()[i])
        return false;
    return true;
  }
  P width() const { return hi() - lo(); }
  bool operator==(const Box &b) const { return lo() == b.lim[0] && hi() == b.lim[1]; }

private:
  Box &self() { return static_cast<Box &>(*this); }
  const Box &self() const { return static_cast<const Box &>(*this); }
  P &lo() { return self().lim[0]; }
  P &hi() { return self().lim[1]; }
  const P &lo() const { return self().lim[0]; }
  const P &hi() const { return self().lim[1]; }
};

struct BBox2 : TmvBoxOps<BBox2, Point2, 2, float>
{
  Point2 lim[2];

  BBox2() { setEmpty(); }
  constexpr BBox2(const Point2 &lo, const Point2 &hi) : lim{lo, hi} {}

  Point2 center() const { return (lim[0] + lim[1]) * 0.5f; }
};

struct BBox3 : TmvBoxOps<BBox3, Point3, 3, float>
{
  Point3 lim[2];

  BBox3() { setEmpty(); }
  constexpr BBox3(const Point3 &lo, const Point3 &hi) : lim{lo, hi} {}
  // The cube of edge 2 * half centred on c.
  BBox3(const Point3 &c, float half) : lim{c - Point3(half, half, half), c + Point3(half, half, half)} {}

  static const BBox3 IDENT;

  Point3 center() const { return (lim[0] + lim[1]) * 0.5f; }
};

struct IBBox2 : TmvBoxOps<IBBox2, IPoint2, 2, int32_t>
{
  IPoint2 lim[2];

  IBBox2() { setEmpty(); }
  constexpr IBBox2(const IPoint2 &lo, const IPoint2 &hi) : lim{lo, hi} {}
};

struct IBBox3 : TmvBoxOps<IBBox3, IPoint3, 3, int32_t>
{
  IPoint3 lim[2];

  IBBox3() { setEmpty(); }
  constexpr IBBox3(const IPoint3 &lo, const IPoint3 &hi) : lim{lo, hi} {}
};

inline constexpr BBox3 BBox3::IDENT{Point3(-0.5f, -0.5f, -0.5f), Point3(0.5f, 0.5f, 0.5f)};

struct BSphere3
{
  Point3 c;
  float r, r2; // radius and its square

  constexpr BSphere3() : c(0, 0, 0), r(-1), r2(-1) {}
  constexpr BSphere3(const Point3 &center, float radius) : c(center), r(radius), r2(radius * radius) {}

  bool isEmpty() const { return r < 0; }
  // Whether p lies inside or on the sphere.
  bool contains(const Point3 &p) const { return (p - c).lengthSq() <= r2; }
};

static_assert(sizeof(BBox2) == 16 && offsetof(BBox2, lim) == 0);
static_assert(sizeof(BBox3) == 24 && offsetof(BBox3, lim) == 0);
static_assert(sizeof(IBBox2) == 16 && offsetof(IBBox2, lim) == 0);
static_assert(sizeof(IBBox3) == 24 && offsetof(IBBox3, lim) == 0);
static_assert(sizeof(BSphere3) == 20 && offsetof(BSphere3, r) == 12 && offsetof(BSphere3, r2) == 16);
