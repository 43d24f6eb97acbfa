/*
 * Builds printf-style text in a std::string by measuring it first and then writing it, with both
 * variadic functions going through append_vformat.
 */
#include <sqmodules/sqmFormat.h>
#include <stdio.h>

namespace sqm
{
void append_vformat(std::string &str, const char *fmt, va_list args)
{
  // Measuring uses up a va_list, so it works on a copy and leaves args for the writing pass.
  va_list measure;
  va_copy(measure, args);
  const int n = vsnprintf(nullptr, 0, fmt, measure);
  va_end(measure);
  if (n < 0)
    return;
  const size_t at = str.size();
  // The extra byte takes vsnprintf's terminator and is cut off again below.
  str.resize(at + size_t(n) + 1);
  vsnprintf(str.data() + at, size_t(n) + 1, fmt, args);
  str.resize(at + size_t(n));
}

std::string format_string(const char *fmt, ...)
{
  std::string s;
  va_list args;
  va_start(args, fmt);
  append_vformat(s, fmt, args);
  va_end(args);
  return s;
}

void append_format(std::string &str, const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  append_vformat(str, fmt, args);
  va_end(args);
}
} // namespace sqm
