/*
 * Keeps texts by 64-bit hash: slots maps a hash to a position in the string pages, so replacing a
 * text only points its slot at new room.
 */
#include "locStringTable.h"
#include <string.h>

const char *LocStringTable::tryAddString(uint64_t hash, const char *text, size_t len, bool *differs)
{
  if (const uint32_t *pos = slots.find(hash))
  {
    const char *stored = strings.getDataRawUnsafe(*pos);
    // strncmp alone would take stored "abc" for "ab" with len 2, so stored[2] must also be the
    // NUL.
    if (differs)
      *differs = strncmp(stored, text, len) != 0 || stored[len] != 0;
    return stored;
  }
  if (differs)
    *differs = false;
  const uint32_t pos = strings.addString(text, len);
  slots.insert(hash, pos);
  return strings.getDataRawUnsafe(pos);
}

char *LocStringTable::setString(uint64_t hash, uint32_t n)
{
  uint32_t pos;
  char *room = strings.allocate(n, pos);
  if (uint32_t *old = slots.find(hash))
    *old = pos;
  else
    slots.insert(hash, pos);
  return room;
}

void LocStringTable::clear()
{
  slots.clear();
  strings.clear();
}
