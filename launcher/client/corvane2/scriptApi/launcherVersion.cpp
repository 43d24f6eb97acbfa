#include "launcherVersion.h"
#include <stddef.h>
#include <stdint.h>

namespace
{
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The next number of a version text: the first run of digits of the next piece between dots that has one (the
// rest of that piece ignored); false at the end. A number too large for 32 bits is its largest value.
bool next_number(const char *&p, int32_t &out)
{
  while (*p)
  {
    while (*p && *p != '.' && !is_digit(*p))
      p++;
    if (is_digit(*p))
    {
      int64_t n = 0;
      for (; is_digit(*p); p++)
        if (n <= INT32_MAX)
          n = n * 10 + (*p - '0');
      out = n > INT32_MAX ? INT32_MAX : int32_t(n);
      while (*p && *p != '.')
        p++;
      return true;
    }
    if (*p == '.')
      p++;
  }
  return false;
}
} // namespace

int compareStrVersion(const char *a, const char *b)
{
  a = a ? a : "";
  b = b ? b : "";
  // Whole pieces that both texts share byte for byte give the same numbers: the comparison starts at the piece
  // where they first differ.
  size_t same = 0;
  while (a[same] && a[same] == b[same])
    same++;
  while (same && a[same - 1] != '.')
    same--;
  a += same;
  b += same;
  for (;;)
  {
    int32_t x = 0, y = 0;
    const bool hasA = next_number(a, x), hasB = next_number(b, y);
    if (!hasA || !hasB)
      return hasA ? 1 : hasB ? -1 : 0;
    if (x != y)
      return x < y ? -1 : 1;
  }
}
