// Four-component integer vector (32-bit wrap-around arithmetic).
#pragma once
#include <math/tmv_ipoint2.h>

// Integer quadruple whose four components are treated alike: w is added, negated, scaled and
// compared just as x, y and z are. Arithmetic goes through the helpers shared with the other
// integer vectors, and += and -= assign the result of the plain operators.
struct IPoint4
{
  int32_t x, y, z, w;

  // Leaves the components uninitialised in a plain declaration; use ZERO or IPoint4{} for zeros.
  IPoint4() = default;
  constexpr IPoint4(int32_t ax, int32_t ay, int32_t az, int32_t aw) : x(ax), y(ay), z(az), w(aw) {}

  static const IPoint4 ZERO;
  static const IPoint4 ONE;

  // Every i other than 0, 1 and 2 selects w, so callers keep to 0 to 3.
  int32_t &operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
  int32_t operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }

  constexpr IPoint4 operator-() const
  {
    using namespace tmv_math_detail;
    return IPoint4(wrap_neg(x), wrap_neg(y), wrap_neg(z), wrap_neg(w));
  }
  constexpr IPoint4 operator+(const IPoint4 &b) const
  {
    using namespace tmv_math_detail;
    return IPoint4(wrap_add(x, b.x), wrap_add(y, b.y), wrap_add(z, b.z), wrap_add(w, b.w));
  }
  constexpr IPoint4 operator-(const IPoint4 &b) const
  {
    using namespace tmv_math_detail;
    return IPoint4(wrap_sub(x, b.x), wrap_sub(y, b.y), wrap_sub(z, b.z), wrap_sub(w, b.w));
  }
  constexpr IPoint4 operator*(int32_t s) const
  {
    using namespace tmv_math_detail;
    return IPoint4(wrap_mul(x, s), wrap_mul(y, s), wrap_mul(z, s), wrap_mul(w, s));
  }
  // The sum is complete before it is assigned, so v += v correctly doubles v.
  IPoint4 &operator+=(const IPoint4 &b) { return *this = *this + b; }
  IPoint4 &operator-=(const IPoint4 &b) { return *this = *this - b; }
  constexpr bool operator==(const IPoint4 &b) const { return x == b.x && y == b.y && z == b.z && w == b.w; }
};

inline constexpr IPoint4 IPoint4::ZERO{0, 0, 0, 0};
inline constexpr IPoint4 IPoint4::ONE{1, 1, 1, 1};

static_assert(sizeof(IPoint4) == 16);
