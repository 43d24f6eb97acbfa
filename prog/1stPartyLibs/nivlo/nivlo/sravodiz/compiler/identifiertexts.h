// One copy of each identifier's text per parse, in the tree's arena: every use of a name in the tree points at
// the same bytes, so the tree holds one copy a name instead of one a use, and later passes can tell a name
// by its address.
#pragma once
#include "arena.h"
#include <stddef.h>
#include <stdint.h>

namespace SQCompilation
{
class IdentifierTexts
{
public:
  explicit IdentifierTexts(Arena *arena) : _arena(arena) {}

  // The zero-ended copy of the `length` bytes at `s`.
  const char *get(const char *s, size_t length);

private:
  struct Slot
  {
    const char *text;
    uint32_t length;
    uint32_t hash;
  };
  void grow();

  Arena *_arena;
  Slot *_slots = nullptr;
  uint32_t _mask = 0;
  uint32_t _count = 0;
};
} // namespace SQCompilation
