/*
 * Appends text and numbers to a fixed-capacity buffer without allocating: the counted add stores
 * every character, drops what does not fit and keeps the result terminated.
 */
#include <breakpad/safeText.h>

size_t crashdump::safe_strlen(const char *s)
{
  size_t n = 0;
  while (s && s[n])
    n++;
  return n;
}

crashdump::SafeText &crashdump::SafeText::add(const char *s) { return add(s, safe_strlen(s)); }

crashdump::SafeText &crashdump::SafeText::add(const char *s, size_t n)
{
  // One byte stays free for the terminator: with cap 4, three characters fit.
  for (size_t i = 0; i < n && len + 1 < cap; i++)
    buf[len++] = s[i];
  if (cap)
    buf[len] = 0;
  return *this;
}

crashdump::SafeText &crashdump::SafeText::addDec(int64_t v)
{
  char digits[24];
  int n = 0;
  // Negating as unsigned keeps the lowest int64_t defined.
  uint64_t u = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
  do
    digits[n++] = char('0' + u % 10);
  while (u /= 10);
  if (v < 0)
    add("-", 1);
  while (n)
    add(&digits[--n], 1);
  return *this;
}

crashdump::SafeText &crashdump::SafeText::addHex(uint64_t v)
{
  char digits[16];
  int n = 0;
  do
    digits[n++] = "0123456789abcdef"[v & 15];
  while (v >>= 4);
  add("0x", 2);
  while (n)
    add(&digits[--n], 1);
  return *this;
}
