// The argument rules every operation shares: required texts and lists, optional texts.
#pragma once
#include <zovix2/zv_types.h>
#include <zovix2Session/zovix2_sessionTypes.h>

// Neither null nor empty.
inline bool zv_given(const char *s) { return s && *s; }
// Null reads as "".
inline zv::string zv_text(const char *s) { return s ? zv::string(s) : zv::string(); }
// A list that is not null, has entries, and every entry given.
inline bool zv_given_list(const char **list, unsigned count)
{
  if (!list || count == 0)
    return false;
  for (unsigned i = 0; i < count; i++)
    if (!zv_given(list[i]))
      return false;
  return true;
}
