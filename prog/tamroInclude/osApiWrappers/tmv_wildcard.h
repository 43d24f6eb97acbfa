// File-mask matching.
#pragma once

extern "C"
{
  // 1 when the whole text matches the pattern ('*' any run, '?' one character, anything else itself,
  // with case), else 0.
  int wildcardfit(const char *pattern, const char *text);
}
