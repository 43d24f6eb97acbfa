// One copy of each identifier's text per parse, in the tree's arena: every use of a name in the tree points at
// the same bytes, so the tree holds one copy a name instead of one a use, and later passes can tell a name
// by its address.
#pragma once
#include "arena.h"
#include <stddef.h>
#include <stdint.h>

namespace SQCompilation
{
// The hash of a name's bytes, taken a byte at a time so the lexer can take it while it scans the name: FNV-1a
// with a final mix, since the tables index by the low bits.
constexpr uint32_t identifier_hash_seed() { return 2166136261u; }
inline uint32_t identifier_hash_step(uint32_t h, unsigned char c) { return (h ^ c) * 16777619u; }
inline uint32_t identifier_hash_finish(uint32_t h)
{
  h ^= h >> 16;
  h *= 0x7feb352du;
  return h ^ (h >> 15);
}
inline uint32_t identifier_hash(const char *s, size_t length)
{
  uint32_t h = identifier_hash_seed();
  for (size_t i = 0; i < length; ++i)
    h = identifier_hash_step(h, (unsigned char)s[i]);
  return identifier_hash_finish(h);
}

class IdentifierTexts
{
public:
  explicit IdentifierTexts(Arena *arena) : _arena(arena) {}

  // The zero-ended copy of the `length` bytes at `s`.
  const char *get(const char *s, size_t length) { return get(s, length, identifier_hash(s, length)); }
  // The same, `hash` being identifier_hash of the bytes. Inline: the lexer asks it for every name it reads.
  const char *get(const char *s, size_t length, uint32_t hash)
  {
    if (__builtin_expect(length > UINT32_MAX, 0)) // beyond any name: kept apart, not shared
      return copy(s, length);
    if (!_slots || (_count + 1) * 2 > _mask + 1)
      grow();
    uint32_t i = hash & _mask;
    for (;; i = (i + 1) & _mask)
    {
      const Slot &slot = _slots[i];
      if (!slot.text)
        return insert(i, s, length, hash);
      if (slot.hash == hash && slot.length == length && same_bytes(slot.text, s, length))
        return slot.text;
    }
  }

private:
  struct Slot
  {
    const char *text;
    uint32_t length;
    uint32_t hash;
  };
  void grow();
  // The zero-ended copy in the arena, and the same put in the free slot `i`.
  const char *copy(const char *s, size_t length);
  const char *insert(uint32_t i, const char *s, size_t length, uint32_t hash);
  // Names are a few bytes long: a loop compares them for less than a call of memcmp.
  static bool same_bytes(const char *a, const char *b, size_t n)
  {
    for (size_t i = 0; i < n; ++i)
      if (a[i] != b[i])
        return false;
    return true;
  }

  Arena *_arena;
  Slot *_slots = nullptr;
  uint32_t _mask = 0;
  uint32_t _count = 0;
};
} // namespace SQCompilation
