// Colours: the packed 32-bit E3DCOLOR (0xAARRGGBB, blue in the low byte) and the float Color3 and Color4.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <util/tmv_safeArg.h>

// Holds colours as plain values: the float types add, subtract, multiply and scale component by
// component, while the packed one is only built, compared and handed on as a TamroSafeArg. Nothing
// here converts between the packed and float forms. The float operators do not clamp, so results
// may leave the 0 to 1 range.
struct E3DCOLOR
{
  union
  {
    uint32_t u;
    struct
    {
      uint8_t b, g, r, a; // memory order of the little-endian word
    };
  };

  // A variable declared without an initialiser holds indeterminate bits; E3DCOLOR{} gives zero,
  // which includes zero alpha.
  E3DCOLOR() = default;
  constexpr explicit E3DCOLOR(uint32_t c) : u(c) {}
  // Each byte is widened before its shift, since 255 << 24 would not fit a signed int. (0x11,
  // 0x22, 0x33) gives 0xFF112233.
  constexpr E3DCOLOR(uint8_t cr, uint8_t cg, uint8_t cb, uint8_t ca = 255) :
    u(uint32_t(cb) | uint32_t(cg) << 8 | uint32_t(cr) << 16 | uint32_t(ca) << 24)
  {}

  constexpr bool operator==(const E3DCOLOR &o) const { return u == o.u; }
};

struct Color3
{
  float r, g, b;

  Color3() = default;
  constexpr Color3(float cr, float cg, float cb) : r(cr), g(cg), b(cb) {}

  constexpr Color3 operator+(const Color3 &o) const { return Color3(r + o.r, g + o.g, b + o.b); }
  constexpr Color3 operator-(const Color3 &o) const { return Color3(r - o.r, g - o.g, b - o.b); }
  constexpr Color3 operator*(const Color3 &o) const { return Color3(r * o.r, g * o.g, b * o.b); }
  constexpr Color3 operator*(float s) const { return Color3(r * s, g * s, b * s); }
  Color3 &operator+=(const Color3 &o) { return *this = *this + o; }
  Color3 &operator-=(const Color3 &o) { return *this = *this - o; }
  Color3 &operator*=(float s) { return *this = *this * s; }
  // Exact float comparison: a NaN component makes a colour unequal even to itself.
  constexpr bool operator==(const Color3 &o) const { return r == o.r && g == o.g && b == o.b; }
};

struct Color4
{
  float r, g, b, a;

  Color4() = default;
  constexpr Color4(float cr, float cg, float cb, float ca = 1.0f) : r(cr), g(cg), b(cb), a(ca) {}

  constexpr Color4 operator+(const Color4 &o) const { return Color4(r + o.r, g + o.g, b + o.b, a + o.a); }
  constexpr Color4 operator-(const Color4 &o) const { return Color4(r - o.r, g - o.g, b - o.b, a - o.a); }
  constexpr Color4 operator*(const Color4 &o) const { return Color4(r * o.r, g * o.g, b * o.b, a * o.a); }
  // Alpha is scaled too: an opaque colour times 0.5 has alpha 0.5.
  constexpr Color4 operator*(float s) const { return Color4(r * s, g * s, b * s, a * s); }
  Color4 &operator+=(const Color4 &o) { return *this = *this + o; }
  Color4 &operator-=(const Color4 &o) { return *this = *this - o; }
  Color4 &operator*=(float s) { return *this = *this * s; }
  constexpr bool operator==(const Color4 &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

static_assert(sizeof(E3DCOLOR) == 4 && offsetof(E3DCOLOR, u) == 0);
static_assert(sizeof(Color3) == 12 && sizeof(Color4) == 16);

inline void TamroSafeArg::set(const E3DCOLOR &c)
{
  varType = TYPE_E3DCOLOR;
  // The unsigned word widens without sign extension, so 0xFF112233 stays positive.
  value.i = int64_t(c.u);
}
