// Integer vectors. Their arithmetic wraps around in 32 bits like the hardware does.
#pragma once
#include <stdint.h>

namespace tmv_math_detail
{
// Integer pairs whose arithmetic goes through shared helpers that compute in uint32_t, because
// signed overflow is undefined in C++ while unsigned arithmetic is modulo 2^32. Converting back
// gives the wrapped signed value, so 2147483647 + 1 becomes -2147483648. The vector operators call
// these helpers for each component, and the compound forms reuse the operators.
constexpr int32_t wrap_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
constexpr int32_t wrap_sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
constexpr int32_t wrap_mul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
// Subtracting from unsigned zero keeps the most negative value defined: -2147483648 maps to
// itself.
constexpr int32_t wrap_neg(int32_t a) { return int32_t(0u - uint32_t(a)); }
} // namespace tmv_math_detail

struct IPoint2
{
  int32_t x, y;

  IPoint2() = default;
  constexpr IPoint2(int32_t ax, int32_t ay) : x(ax), y(ay) {}

  // Only declared here, because the type is still incomplete inside its own body; the values
  // follow the struct.
  static const IPoint2 ZERO;
  static const IPoint2 ONE;

  int32_t &operator[](int i) { return i == 0 ? x : y; }
  int32_t operator[](int i) const { return i == 0 ? x : y; }

  constexpr IPoint2 operator-() const { return IPoint2(tmv_math_detail::wrap_neg(x), tmv_math_detail::wrap_neg(y)); }
  constexpr IPoint2 operator+(const IPoint2 &b) const
  {
    return IPoint2(tmv_math_detail::wrap_add(x, b.x), tmv_math_detail::wrap_add(y, b.y));
  }
  constexpr IPoint2 operator-(const IPoint2 &b) const
  {
    return IPoint2(tmv_math_detail::wrap_sub(x, b.x), tmv_math_detail::wrap_sub(y, b.y));
  }
  constexpr IPoint2 operator*(int32_t s) const
  {
    return IPoint2(tmv_math_detail::wrap_mul(x, s), tmv_math_detail::wrap_mul(y, s));
  }
  IPoint2 &operator+=(const IPoint2 &b) { return *this = *this + b; }
  IPoint2 &operator-=(const IPoint2 &b) { return *this = *this - b; }
  constexpr bool operator==(const IPoint2 &b) const { return x == b.x && y == b.y; }
};

inline constexpr IPoint2 IPoint2::ZERO{0, 0};
inline constexpr IPoint2 IPoint2::ONE{1, 1};

static_assert(sizeof(IPoint2) == 8);
