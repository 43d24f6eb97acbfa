// Percent-encoding shared by URL values and request parameters: letters and digits stay, a blank becomes '+',
// every other byte "%xx" in lower case; keepDot also keeps '.'.
#pragma once
#include <stddef.h>

namespace zv
{
template <typename Out>
void percent_encode(const char *text, size_t n, bool keepDot, Out &out)
{
  static const char hex[] = "0123456789abcdef";
  out.reserve(out.size() + n);
  for (size_t i = 0; i < n; i++)
  {
    const unsigned char c = (unsigned char)text[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (keepDot && c == '.'))
      out.push_back(char(c));
    else if (c == ' ')
      out.push_back('+');
    else
    {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
}
} // namespace zv
