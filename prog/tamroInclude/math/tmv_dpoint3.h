// Three-component double vector.
#pragma once
#include <math/tmv_point3.h>

// Double-precision counterpart of Point3 for sums where float rounding would matter: values widen
// in from Point3, are worked on in double and narrow back through toPoint3. Binary operators
// return new vectors, and the compound forms are built on them.
struct DPoint3
{
  double x, y, z;

  DPoint3() = default;
  constexpr DPoint3(double ax, double ay, double az) : x(ax), y(ay), z(az) {}
  // Widening float to double is exact; the constructor is explicit so that a change of precision
  // shows at the call site.
  constexpr explicit DPoint3(const Point3 &p) : x(p.x), y(p.y), z(p.z) {}

  // Callers keep i within 0 to 2, since any value other than 0 and 1 selects z.
  double &operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

  constexpr DPoint3 operator-() const { return DPoint3(-x, -y, -z); }
  constexpr DPoint3 operator+(const DPoint3 &b) const { return DPoint3(x + b.x, y + b.y, z + b.z); }
  constexpr DPoint3 operator-(const DPoint3 &b) const { return DPoint3(x - b.x, y - b.y, z - b.z); }
  constexpr DPoint3 operator*(double s) const { return DPoint3(x * s, y * s, z * s); }
  constexpr DPoint3 operator/(double s) const { return DPoint3(x / s, y / s, z / s); }
  // Dot product.
  constexpr double operator*(const DPoint3 &b) const { return x * b.x + y * b.y + z * b.z; }
  // Cross product.
  constexpr DPoint3 operator%(const DPoint3 &b) const
  {
    return DPoint3(y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x);
  }
  DPoint3 &operator+=(const DPoint3 &b) { return *this = *this + b; }
  DPoint3 &operator-=(const DPoint3 &b) { return *this = *this - b; }
  DPoint3 &operator*=(double s) { return *this = *this * s; }
  DPoint3 &operator/=(double s) { return *this = *this / s; }
  constexpr bool operator==(const DPoint3 &b) const { return x == b.x && y == b.y && z == b.z; }

  // Rounds to float, so digits gained in double are lost here.
  constexpr Point3 toPoint3() const { return Point3(float(x), float(y), float(z)); }
  constexpr double lengthSq() const { return x * x + y * y + z * z; }
  double length() const { return sqrt(lengthSq()); }
  // Scales to unit length in place (in double); a vector too short to normalise becomes zero.
  void normalize()
  {
    // A NaN length fails the comparison and also gives zero. For (3, 0, 4), l2 is 25, the factor
    // 0.2 and the result (0.6, 0, 0.8).
    double l2 = lengthSq();
    *this = l2 > NORMALIZE_MIN_LEN_SQ_D ? *this * (1.0 / sqrt(l2)) : DPoint3(0, 0, 0);
  }
};

constexpr DPoint3 operator*(double s, const DPoint3 &p) { return p * s; }

static_assert(sizeof(DPoint3) == 24);
