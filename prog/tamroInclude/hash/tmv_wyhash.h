// wyhash (64-bit) with the classic secret; the name maps take the low 32 bits of it with seed 1.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace tmv_wyhash
{
// Turns a byte range and a seed into 64 bits by repeated 128-bit multiplications whose halves are
// xored. Input over 16 bytes is first folded into the seed; then two words, a and b, cover the
// short key or the last 16 bytes. Words are read in host byte order.
inline constexpr uint64_t secret[4] = {0xa0761d6478bd642full, 0xe7037ed1a0b428dbull, 0x8ebc6af09c88c6e3ull,
  0x589965cc75374cc3ull};

// 128-bit product of a and b: low half into a, high half into b.
inline void mum(uint64_t &a, uint64_t &b)
{
  const unsigned __int128 r = (unsigned __int128)a * b;
  a = uint64_t(r);
  b = uint64_t(r >> 64);
}
inline uint64_t mix(uint64_t a, uint64_t b)
{
  mum(a, b);
  return a ^ b;
}
inline uint64_t r8(const uint8_t *p)
{
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}
inline uint64_t r4(const uint8_t *p)
{
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
// 1 to 3 bytes.
inline uint64_t r3(const uint8_t *p, size_t k) { return (uint64_t(p[0]) << 16) | (uint64_t(p[k >> 1]) << 8) | p[k - 1]; }

inline uint64_t seed_mix(uint64_t seed) { return seed ^ mix(seed ^ secret[0], secret[1]); }
} // namespace tmv_wyhash

inline uint64_t wyhash(const void *key, size_t len, uint64_t seed)
{
  using namespace tmv_wyhash;
  const uint8_t *p = (const uint8_t *)key;
  seed = seed_mix(seed);
  uint64_t a, b;
  if (len <= 16)
  {
    if (len >= 4)
    {
      // The reads overlap to cover 4 to 16 bytes: length 12 reads at 0 and 4, then 8 and 4.
      a = (r4(p) << 32) | r4(p + ((len >> 3) << 2));
      b = (r4(p + len - 4) << 32) | r4(p + len - 4 - ((len >> 3) << 2));
    }
    else if (len > 0)
    {
      a = r3(p, len);
      b = 0;
    }
    else
      a = b = 0;
  }
  else
  {
    size_t i = len;
    if (i > 48)
    {
      uint64_t see1 = seed, see2 = seed;
      do
      {
        seed = mix(r8(p) ^ secret[1], r8(p + 8) ^ seed);
        see1 = mix(r8(p + 16) ^ secret[2], r8(p + 24) ^ see1);
        see2 = mix(r8(p + 32) ^ secret[3], r8(p + 40) ^ see2);
        p += 48;
        i -= 48;
      } while (i > 48);
      seed ^= see1 ^ see2;
    }
    while (i > 16)
    {
      seed = mix(r8(p) ^ secret[1], r8(p + 8) ^ seed);
      i -= 16;
      p += 16;
    }
    // May reach back into bytes already mixed: for length 17, i is 1 and the reads start at 1 and
    // 9.
    a = r8(p + i - 16);
    b = r8(p + i - 8);
  }
  a ^= secret[1];
  b ^= seed;
  mum(a, b);
  // The length separates keys that load alike, such as "x" and "xxx".
  return mix(a ^ secret[0] ^ len, b ^ secret[1]);
}
