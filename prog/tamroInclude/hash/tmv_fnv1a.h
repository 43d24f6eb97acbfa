// 32-bit FNV-1a, plain and over ASCII-lower-cased bytes.
#pragma once
#include <stddef.h>
#include <stdint.h>

inline constexpr uint32_t FNV1A_OFFSET_BASIS32 = 0x811C9DC5u;
inline constexpr uint32_t FNV1A_PRIME32 = 0x01000193u;

// ASCII capitals to small letters; every other byte (0 and 128-255 included) stays as it is.
inline constexpr uint8_t tmv_ascii_lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c + ('a' - 'A')) : c; }

inline uint32_t fnv1a_hash32(const void *data, size_t len, uint32_t h = FNV1A_OFFSET_BASIS32)
{
  const uint8_t *p = (const uint8_t *)data;
  for (size_t i = 0; i < len; i++)
    h = (h ^ p[i]) * FNV1A_PRIME32;
  return h;
}

inline uint32_t fnv1a_hash32_lower(const void *data, size_t len, uint32_t h = FNV1A_OFFSET_BASIS32)
{
  const uint8_t *p = (const uint8_t *)data;
  for (size_t i = 0; i < len; i++)
    h = (h ^ tmv_ascii_lower(p[i])) * FNV1A_PRIME32;
  return h;
}
