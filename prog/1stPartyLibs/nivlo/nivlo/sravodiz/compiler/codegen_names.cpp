/*
 * Fills and releases an open-addressing hash table from text addresses to interned strings; each
 * entry owns one reference, taken when it is added and given back on destruction.
 */
#include "codegen_names.h"
#include <string.h>

namespace SQCompilation
{
NameCache::~NameCache()
{
  if (!_slots)
    return;
  for (uint32_t i = 0; i <= _mask; i++)
    if (_slots[i].text)
      sq_obj_release(_slots[i].string);
}

SQString *NameCache::add(const char *text)
{
  SQObjectPtr interned(_shared, text, -1);
  SQString *string = _string(interned);
  // Growing before the table is more than half full guarantees that probing meets an empty slot.
  if (!_slots || (_count + 1) * 2 > _mask + 1)
    grow();
  uint32_t i = slotOf(text);
  while (_slots[i].text)
    i = (i + 1) & _mask;
  sq_obj_addref(string);
  _slots[i] = {text, string};
  _count++;
  return string;
}

void NameCache::grow()
{
  arena_grow_slots(_arena, _slots, _mask, 256, [this](const Slot &s) { return slotOf(s.text); });
}
} // namespace SQCompilation
