// A set of bits of an enum type: the enum's values combine with | and are tested with &.
#pragma once
#include <type_traits>

template <typename E>
class BitFlagsMask
{
public:
  using Int = std::underlying_type_t<E>;

  constexpr BitFlagsMask() = default;
  constexpr BitFlagsMask(E e) : bits(Int(e)) {}
  static constexpr BitFlagsMask fromInteger(Int v)
  {
    BitFlagsMask m;
    m.bits = v;
    return m;
  }

  constexpr Int asInteger() const { return bits; }
  constexpr bool test(E e) const { return (bits & Int(e)) == Int(e); }
  constexpr bool isEmpty() const { return bits == 0; }
  constexpr explicit operator bool() const { return bits != 0; }

  constexpr BitFlagsMask operator|(BitFlagsMask o) const { return fromInteger(Int(bits | o.bits)); }
  constexpr BitFlagsMask operator&(BitFlagsMask o) const { return fromInteger(Int(bits & o.bits)); }
  constexpr BitFlagsMask operator~() const { return fromInteger(Int(~bits)); }
  constexpr BitFlagsMask &operator|=(BitFlagsMask o) { return bits |= o.bits, *this; }
  constexpr BitFlagsMask &operator&=(BitFlagsMask o) { return bits &= o.bits, *this; }
  constexpr bool operator==(const BitFlagsMask &o) const = default;

private:
  Int bits = 0;
};

// Lets the values of an enum combine straight into a mask: TMV_BIT_FLAGS_ENUM(dblk::ReadFlag).
#define TMV_BIT_FLAGS_ENUM(E)                                                             \
  constexpr BitFlagsMask<E> operator|(E a, E b) { return BitFlagsMask<E>(a) | BitFlagsMask<E>(b); }
