// Hashing and equality of zero-terminated names by content, for the analyzer's scope maps.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace SQCompilation
{
// h = h * 31 + byte over the signed bytes of the name, in 32 bits.
struct StringHasher
{
  size_t operator()(const char *s) const
  {
    uint32_t h = 0;
    for (; *s; ++s)
      h = h * 31u + uint32_t(int32_t(static_cast<signed char>(*s)));
    return h;
  }
};

struct StringEqualer
{
  bool operator()(const char *a, const char *b) const { return strcmp(a, b) == 0; }
};
} // namespace SQCompilation
