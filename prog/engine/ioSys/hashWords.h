// Little-endian words read from unaligned message bytes, as the digests take their input.
#pragma once
#include <stdint.h>
#include <string.h>

template <typename Word>
inline Word hash_load_le(const uint8_t *p)
{
  static_assert(sizeof(Word) == 4 || sizeof(Word) == 8);
  Word v;
  memcpy(&v, p, sizeof(v));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  if constexpr (sizeof(Word) == 4)
    v = __builtin_bswap32(v);
  else
    v = __builtin_bswap64(v);
#endif
  return v;
}
