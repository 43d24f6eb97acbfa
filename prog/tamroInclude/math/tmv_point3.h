// Three-component float vector: positions and directions (Y up).
#pragma once
#include <math/tmv_mathBase.h>

// Float triple on which the plane and matrix types are built. Operators return new values, while
// normalize and the compound assignments change the object itself. The length family runs from
// lengthSq through length, and normalize tests the squared length first, so no root is taken for a
// vector that is too short.
struct Point3
{
  float x, y, z;

  Point3() = default;
  constexpr Point3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

  static const Point3 ZERO;
  static const Point3 ONE;

  float &operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

  constexpr Point3 operator-() const { return Point3(-x, -y, -z); }
  constexpr Point3 operator+(const Point3 &b) const { return Point3(x + b.x, y + b.y, z + b.z); }
  constexpr Point3 operator-(const Point3 &b) const { return Point3(x - b.x, y - b.y, z - b.z); }
  constexpr Point3 operator*(float s) const { return Point3(x * s, y * s, z * s); }
  constexpr Point3 operator/(float s) const { return Point3(x / s, y / s, z / s); }
  // Dot product.
  constexpr float operator*(const Point3 &b) const { return x * b.x + y * b.y + z * b.z; }
  // Cross product.
  constexpr Point3 operator%(const Point3 &b) const
  {
    // Right-handed order: X % Y gives Z, and swapping the operands flips the sign. As % and * have
    // equal precedence and group from the left, a % b * c is the triple product (a % b) * c.
    return Point3(y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x);
  }
  Point3 &operator+=(const Point3 &b) { return *this = *this + b; }
  Point3 &operator-=(const Point3 &b) { return *this = *this - b; }
  Point3 &operator*=(float s) { return *this = *this * s; }
  Point3 &operator/=(float s) { return *this = *this / s; }
  constexpr bool operator==(const Point3 &b) const { return x == b.x && y == b.y && z == b.z; }

  // Enough for comparing distances without a root. The squares overflow to infinity once a
  // component passes about 1.8e19.
  constexpr float lengthSq() const { return x * x + y * y + z * z; }
  float length() const { return sqrtf(lengthSq()); }
  // Scales to unit length in place; a vector too short to normalise becomes zero.
  void normalize()
  {
    // A component of 1e-19 alone gives about 1e-38, below the limit, so that vector becomes zero.
    float l2 = lengthSq();
    *this = l2 > NORMALIZE_MIN_LEN_SQ ? *this * inv_sqrt(l2) : Point3(0, 0, 0);
  }
};

inline constexpr Point3 Point3::ZERO{0, 0, 0};
inline constexpr Point3 Point3::ONE{1, 1, 1};

constexpr Point3 operator*(float s, const Point3 &p) { return p * s; }
inline float length(const Point3 &p) { return p.length(); }
// Takes its argument by value, so the caller's vector stays as it was, unlike with the member.
inline Point3 normalize(Point3 p)
{
  p.normalize();
  return p;
}

// Guards the packed layout that TMatrix relies on when it overlays four of these on float[4][3].
static_assert(sizeof(Point3) == 12);
