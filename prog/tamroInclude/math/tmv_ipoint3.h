// Three-component integer vector (32-bit wrap-around arithmetic).
#pragma once
#include <math/tmv_ipoint2.h>

// Integer triple that borrows the wrap-around helpers of IPoint2's header, so results that leave
// the 32-bit range stay defined. Unlike Point3 it has no dot or cross product; its one product
// scales by an integer.
struct IPoint3
{
  int32_t x, y, z;

  IPoint3() = default;
  constexpr IPoint3(int32_t ax, int32_t ay, int32_t az) : x(ax), y(ay), z(az) {}

  // i is expected in 0 to 2; anything but 0 or 1 reaches z.
  int32_t &operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  int32_t operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

  constexpr IPoint3 operator-() const
  {
    using namespace tmv_math_detail;
    return IPoint3(wrap_neg(x), wrap_neg(y), wrap_neg(z));
  }
  constexpr IPoint3 operator+(const IPoint3 &b) const
  {
    using namespace tmv_math_detail;
    return IPoint3(wrap_add(x, b.x), wrap_add(y, b.y), wrap_add(z, b.z));
  }
  constexpr IPoint3 operator-(const IPoint3 &b) const
  {
    using namespace tmv_math_detail;
    return IPoint3(wrap_sub(x, b.x), wrap_sub(y, b.y), wrap_sub(z, b.z));
  }
  constexpr IPoint3 operator*(int32_t s) const
  {
    using namespace tmv_math_detail;
    // Each product keeps its low 32 bits, so a component of 65536 scaled by 65536 becomes 0.
    return IPoint3(wrap_mul(x, s), wrap_mul(y, s), wrap_mul(z, s));
  }
  IPoint3 &operator+=(const IPoint3 &b) { return *this = *this + b; }
  IPoint3 &operator-=(const IPoint3 &b) { return *this = *this - b; }
  constexpr bool operator==(const IPoint3 &b) const { return x == b.x && y == b.y && z == b.z; }
};

static_assert(sizeof(IPoint3) == 12);
