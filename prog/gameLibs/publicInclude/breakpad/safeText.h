// Text built in a caller's buffer without allocation, locks or locale, for signal handlers and forked children.
// A text that does not fit is cut; the buffer always ends in a zero.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace crashdump
{
size_t safe_strlen(const char *s);

class SafeText
{
public:
  SafeText(char *buf, size_t capacity) : buf(buf), cap(capacity)
  {
    if (cap)
      buf[0] = 0;
  }
  SafeText &add(const char *s);
  SafeText &add(const char *s, size_t n);
  SafeText &addDec(int64_t v);
  SafeText &addHex(uint64_t v);
  const char *str() const { return cap ? buf : ""; }
  size_t size() const { return len; }

private:
  char *buf;
  size_t cap;
  size_t len = 0;
};
} // namespace crashdump
