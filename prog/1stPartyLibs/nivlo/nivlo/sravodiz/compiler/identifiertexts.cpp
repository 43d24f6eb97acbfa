#include "identifiertexts.h"
#include <string.h>

namespace SQCompilation
{
namespace
{
// Names are a few bytes long: a loop compares them for less than a call of memcmp.
bool same_bytes(const char *a, const char *b, size_t n)
{
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i])
      return false;
  return true;
}
} // namespace

const char *IdentifierTexts::get(const char *s, size_t length, uint32_t hash)
{
  if (__builtin_expect(length > UINT32_MAX, 0)) // beyond any name: kept apart, not shared
  {
    char *copy = reinterpret_cast<char *>(_arena->allocate(length + 1));
    memcpy(copy, s, length);
    copy[length] = 0;
    return copy;
  }
  if (!_slots || (_count + 1) * 2 > _mask + 1)
    grow();
  uint32_t i = hash & _mask;
  for (;; i = (i + 1) & _mask)
  {
    const Slot &slot = _slots[i];
    if (!slot.text)
      break;
    if (slot.hash == hash && slot.length == length && same_bytes(slot.text, s, length))
      return slot.text;
  }
  char *copy = reinterpret_cast<char *>(_arena->allocate(length + 1));
  if (length)
    memcpy(copy, s, length);
  copy[length] = 0;
  _slots[i] = {copy, uint32_t(length), hash};
  _count++;
  return copy;
}

void IdentifierTexts::grow()
{
  arena_grow_slots(_arena, _slots, _mask, 1024, [](const Slot &s) { return s.hash; });
}
} // namespace SQCompilation
