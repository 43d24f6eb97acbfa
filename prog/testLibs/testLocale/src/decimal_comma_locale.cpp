/*
 * Switches the whole process to the decimal-comma locale through LC_ALL and puts both back on
 * destruction.
 */
#include <testLocale/decimal_comma_locale.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace testlocale
{
DecimalCommaLocale::DecimalCommaLocale()
{
  const char *current = setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale may overwrite the returned string.
  savedLocale = current ? current : "C";
  const char *env = getenv("LC_ALL");
  hadEnv = env != nullptr;
  savedEnv = env ? env : "";
  setenv("LC_ALL", DECIMAL_COMMA_LOCALE, 1);
  char half[16];
  // An empty name makes setlocale read the environment, so LC_ALL must be set first.
  on = setlocale(LC_ALL, "") != nullptr && snprintf(half, sizeof(half), "%g", 0.5) > 0 && strcmp(half, "0,5") == 0;
}

DecimalCommaLocale::~DecimalCommaLocale()
{
  if (hadEnv)
    setenv("LC_ALL", savedEnv.c_str(), 1);
  else
    unsetenv("LC_ALL");
  setlocale(LC_ALL, savedLocale.c_str());
}

bool locale_required()
{
  const char *ci = getenv("CI");
  return ci && *ci && strcmp(ci, "0") != 0 && strcmp(ci, "false") != 0;
}
} // namespace testlocale
