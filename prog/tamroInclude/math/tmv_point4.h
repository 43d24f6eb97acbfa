// Four-component float vector.
#pragma once
#include <math/tmv_point3.h>

// Float quadruple used as the row vector that TMatrix4 transforms. Arithmetic, comparison, dot
// product and length include w, while the cross product and xyz work on the first three components
// only. It offers no normalize of its own.
struct Point4
{
  float x, y, z, w;

  Point4() = default;
  constexpr Point4(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}
  // With the translation in row 3 of a TMatrix4, an aw of 1 makes the product include it and 0
  // leaves it out, as suits a direction.
  constexpr Point4(const Point3 &p, float aw) : x(p.x), y(p.y), z(p.z), w(aw) {}

  static const Point4 ZERO;
  static const Point4 ONE;

  float &operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
  float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }

  constexpr Point4 operator-() const { return Point4(-x, -y, -z, -w); }
  constexpr Point4 operator+(const Point4 &b) const { return Point4(x + b.x, y + b.y, z + b.z, w + b.w); }
  constexpr Point4 operator-(const Point4 &b) const { return Point4(x - b.x, y - b.y, z - b.z, w - b.w); }
  constexpr Point4 operator*(float s) const { return Point4(x * s, y * s, z * s, w * s); }
  constexpr Point4 operator/(float s) const { return Point4(x / s, y / s, z / s, w / s); }
  // Dot product of all four components.
  constexpr float operator*(const Point4 &b) const { return (x * b.x + y * b.y) + (z * b.z + w * b.w); }
  // Cross product of the xyz parts; w is 0.
  constexpr Point4 operator%(const Point4 &b) const
  {
    return Point4(y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x, 0);
  }
  Point4 &operator+=(const Point4 &b) { return *this = *this + b; }
  Point4 &operator-=(const Point4 &b) { return *this = *this - b; }
  Point4 &operator*=(float s) { return *this = *this * s; }
  Point4 &operator/=(float s) { return *this = *this / s; }
  constexpr bool operator==(const Point4 &b) const { return x == b.x && y == b.y && z == b.z && w == b.w; }

  // Drops w without dividing by it: (2, 4, 6, 2) gives (2, 4, 6), so a projected point needs its
  // division by w done separately.
  constexpr Point3 xyz() const { return Point3(x, y, z); }
  // Summed in the same pairs as the dot product, so v.lengthSq() follows the same rounding order
  // as v * v; regrouping float sums can change the last bits.
  constexpr float lengthSq() const { return (x * x + y * y) + (z * z + w * w); }
  float length() const { return sqrtf(lengthSq()); }
};

inline constexpr Point4 Point4::ZERO{0, 0, 0, 0};
inline constexpr Point4 Point4::ONE{1, 1, 1, 1};

// Lets the scalar stand on the left by forwarding to the member operator.
constexpr Point4 operator*(float s, const Point4 &p) { return p * s; }

static_assert(sizeof(Point4) == 16);
