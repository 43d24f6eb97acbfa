// Number text that does not follow the process locale. A host may switch the whole process to the user's
// locale (setlocale(LC_ALL, "")); in one with a decimal comma the C library writes 0.5 as "0,5" and stops
// reading "0.5" at the dot, while logs, settings and data files always use the dot. Header-only, so that the
// SDK and the script VM use it without linking the engine's libraries.
#pragma once
#include <locale.h>
#include <stdlib.h>
#include <string.h>

// The "C" locale, made once and kept for the life of the process; null when it cannot be made.
inline locale_t tmv_c_locale()
{
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return loc;
}

// strtod in the "C" locale.
inline double tmv_strtod_c(const char *text, char **end)
{
  const locale_t loc = tmv_c_locale();
  return loc ? strtod_l(text, end, loc) : strtod(text, end);
}

// tmv_strtod_c over exactly n bytes of text (which need not be terminated); *used, when given, receives how
// many of them the number took.
inline double tmv_strtod_c_n(const char *text, size_t n, size_t *used)
{
  char small[64];
  char *z = n < sizeof(small) ? small : static_cast<char *>(malloc(n + 1));
  if (!z)
  {
    if (used)
      *used = 0;
    return 0;
  }
  memcpy(z, text, n);
  z[n] = 0;
  char *end = z;
  const double d = tmv_strtod_c(z, &end);
  if (used)
    *used = size_t(end - z);
  if (z != small)
    free(z);
  return d;
}

// While it lives, the C library formats and reads numbers on this thread in the "C" locale; the thread's
// own locale comes back at its end.
class CLocaleScope
{
public:
  CLocaleScope() : prev(tmv_c_locale() ? uselocale(tmv_c_locale()) : locale_t(0)) {}
  ~CLocaleScope()
  {
    if (prev)
      uselocale(prev);
  }
  CLocaleScope(const CLocaleScope &) = delete;
  CLocaleScope &operator=(const CLocaleScope &) = delete;

private:
  locale_t prev;
};
