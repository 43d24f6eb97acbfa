#include "identifiertexts.h"
#include <string.h>

namespace SQCompilation
{
const char *IdentifierTexts::copy(const char *s, size_t length)
{
  char *copy = reinterpret_cast<char *>(_arena->allocate(length + 1));
  if (length)
    memcpy(copy, s, length);
  copy[length] = 0;
  return copy;
}

const char *IdentifierTexts::insert(uint32_t i, const char *s, size_t length, uint32_t hash)
{
  const char *text = copy(s, length);
  _slots[i] = {text, uint32_t(length), hash};
  _count++;
  return text;
}

void IdentifierTexts::grow()
{
  // A small first table: most sources name few identifiers, and a table of their size is cleared per parse.
  arena_grow_slots(_arena, _slots, _mask, 64, [](const Slot &s) { return s.hash; });
}
} // namespace SQCompilation
