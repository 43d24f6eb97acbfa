// File-mask matching with '*' and '?'.
#include <osApiWrappers/tmv_wildcard.h>

int wildcardfit(const char *pattern, const char *text)
{
  const char *p = pattern ? pattern : "";
  const char *t = text ? text : "";
  // Where to go back to when the text after the last '*' fails: the pattern after that star and the text
  // position it currently absorbs up to. Backtracking only to the latest star is enough, which keeps the
  // match linear in practice instead of exponential in the number of stars.
  const char *starPat = nullptr, *starText = nullptr;
  while (*t)
  {
    if (*p == '*')
    {
      starPat = ++p;
      starText = t;
    }
    else if (*p && (*p == '?' || *p == *t))
    {
      p++;
      t++;
    }
    else if (starPat)
    {
      p = starPat;
      t = ++starText;
    }
    else
      return 0;
  }
  while (*p == '*')
    p++;
  return *p == 0 ? 1 : 0;
}
