// Number text that does not follow the process locale. A host may switch the whole process to the user's
// locale (setlocale(LC_ALL, "")); in one with a decimal comma the C library writes 0.5 as "0,5" and stops
// reading "0.5" at the dot, while logs, settings and data files always use the dot. Header-only, so that the
// SDK and the script VM use it without linking the engine's libraries.
#pragma once
#include <locale.h>
#include <stdlib.h>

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
