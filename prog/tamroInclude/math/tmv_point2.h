// Two-component float vector.
#pragma once
#include <math/tmv_mathBase.h>

// Float pair with component-wise arithmetic, where the type of the right operand of * decides the
// meaning: a float scales, another Point2 gives the dot product. The length methods build on
// lengthSq, and the free functions at the end wrap the members for use in expressions.
struct Point2
{
  float x, y;

  Point2() = default;
  constexpr Point2(float ax, float ay) : x(ax), y(ay) {}

  static const Point2 ZERO;
  static const Point2 ONE;

  float &operator[](int i) { return i == 0 ? x : y; }
  float operator[](int i) const { return i == 0 ? x : y; }

  constexpr Point2 operator-() const { return Point2(-x, -y); }
  constexpr Point2 operator+(const Point2 &b) const { return Point2(x + b.x, y + b.y); }
  constexpr Point2 operator-(const Point2 &b) const { return Point2(x - b.x, y - b.y); }
  constexpr Point2 operator*(float s) const { return Point2(x * s, y * s); }
  // Divides without testing s, so a zero s gives infinities or NaN.
  constexpr Point2 operator/(float s) const { return Point2(x / s, y / s); }
  // Dot product.
  constexpr float operator*(const Point2 &b) const { return x * b.x + y * b.y; }
  Point2 &operator+=(const Point2 &b) { return *this = *this + b; }
  Point2 &operator-=(const Point2 &b) { return *this = *this - b; }
  Point2 &operator*=(float s) { return *this = *this * s; }
  Point2 &operator/=(float s) { return *this = *this / s; }
  // Exact comparison with no tolerance: -0 equals 0, and a NaN component makes a vector unequal
  // even to itself.
  constexpr bool operator==(const Point2 &b) const { return x == b.x && y == b.y; }

  constexpr float lengthSq() const { return x * x + y * y; }
  float length() const { return sqrtf(lengthSq()); }
  // Scales to unit length in place; a vector too short to normalise becomes zero.
  void normalize()
  {
    // For (3, 4), l2 is 25 and the factor 0.2, giving (0.6, 0.8).
    float l2 = lengthSq();
    *this = l2 > NORMALIZE_MIN_LEN_SQ ? *this * inv_sqrt(l2) : Point2(0, 0);
  }
};

inline constexpr Point2 Point2::ZERO{0, 0};
inline constexpr Point2 Point2::ONE{1, 1};

constexpr Point2 operator*(float s, const Point2 &p) { return p * s; }
inline float length(const Point2 &p) { return p.length(); }
inline Point2 normalize(Point2 p)
{
  p.normalize();
  return p;
}

static_assert(sizeof(Point2) == 8);
