// The key hash of localisation: 64-bit wyhash of the key's bytes (without the NUL) seeded with LOC_HASH_SEED.
// 0 marks an empty slot, so a computed 0 becomes 0x8000000000000000. Lookups compare only these hashes.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

inline constexpr uint64_t LOC_HASH_SEED = 0xa31d4f2b5e7c9018ull;
inline constexpr uint64_t LOC_HASH_OF_ZERO = 0x8000000000000000ull;

uint64_t loc_wyhash_key(const char *key, size_t len);

// Every key hash of localisation is taken through this function (loc_wyhash_key by default), so that a test
// can give two keys one hash.
extern uint64_t (*loc_key_hasher)(const char *key, size_t len);

inline uint64_t loc_hash_key(const char *key, size_t len)
{
  const uint64_t h = loc_key_hasher(key, len);
  return h ? h : LOC_HASH_OF_ZERO;
}
inline uint64_t loc_hash_key(const char *key) { return loc_hash_key(key, strlen(key)); }
