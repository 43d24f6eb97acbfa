// Durations and byte counts as text.
#include <zovix2/zv_str.h>
#include <stdarg.h>
#include <stdio.h>
#include <util/tmv_cLocale.h>

namespace
{
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Adds up number and unit pairs: "1h 30m" in seconds is 3600 + 1800 = 5400. Blanks may stand
// between pairs, but not before the first, after the last or between a number and its unit.
// Malformed or too large input gives 0, which a caller cannot tell from a real zero.
uint32_t parse_duration(const zv::string &s, bool msec)
{
  if (s.empty() || !is_digit(s[0]))
    return 0;
  const uint64_t unitD = msec ? 86400000u : 86400u, unitH = msec ? 3600000u : 3600u, unitM = msec ? 60000u : 60u,
                 unitS = msec ? 1000u : 1u;
  uint64_t sum = 0;
  size_t i = 0;
  const size_t n = s.size();
  for (;;)
  {
    while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f' || s[i] == '\v'))
      i++;
    if (i >= n || !is_digit(s[i]))
      return 0;
    uint64_t number = 0;
    while (i < n && is_digit(s[i]))
    {
      number = number * 10 + uint64_t(s[i++] - '0');
      // Checked at each digit, so number never wraps, and its product with the largest factor
      // still fits in 64 bits.
      if (number > 0xFFFFFFFFu)
        return 0;
    }
    if (i >= n)
      return 0;
    uint64_t factor;
    switch (s[i])
    {
      case 'd': factor = unitD; break;
      case 'h': factor = unitH; break;
      case 's': factor = unitS; break;
      case 'm':
        factor = unitM;
        // "ms" is a unit only when counting milliseconds. In seconds "5ms" reads as five minutes
        // followed by a stray 's' and gives 0.
        if (msec && i + 1 < n && s[i + 1] == 's')
        {
          factor = 1;
          i++;
        }
        break;
      default: return 0;
    }
    i++;
    sum += number * factor;
    if (sum > 0xFFFFFFFFu)
      return 0;
    if (i >= n)
      return uint32_t(sum);
  }
}

zv::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
zv::string format(const char *fmt, ...)
{
  CLocaleScope cLocale;
  va_list args;
  va_start(args, fmt);
  // The measuring pass uses up its argument list, so it gets a copy and args stays fresh for the
  // pass that writes.
  va_list copy;
  va_copy(copy, args);
  const int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  zv::string out(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0)
    vsnprintf(out.data(), out.size() + 1, fmt, args);
  va_end(args);
  return out;
}

// The units come in the same scale as v, so one routine serves both seconds and milliseconds.
// Three parts are printed and the remainder is dropped: 90061 s gives "1D1H1m". Capital M is a
// month of 30 days, small m a minute. Below an hour the result is empty, so callers handle shorter
// times themselves.
zv::string long_time(uint64_t v, uint64_t month, uint64_t day, uint64_t hour, uint64_t minute, uint64_t second)
{
  if (v >= month)
  {
    const uint64_t rest = v % month;
    return format("%uM%uD%uH", unsigned(v / month), unsigned(rest / day), unsigned(rest % day / hour));
  }
  if (v >= day)
    return format("%uD%uH%um", unsigned(v / day), unsigned(v % day / hour), unsigned(v % hour / minute));
  if (v >= hour)
    return format("%uH%um%us", unsigned(v / hour), unsigned(v % hour / minute), unsigned(v % minute / second));
  return zv::string();
}
} // namespace

uint32_t ZvStr::timeStrToSec(const zv::string &s) { return parse_duration(s, false); }
uint32_t ZvStr::timeStrToMsec(const zv::string &s) { return parse_duration(s, true); }

zv::string ZvStr::timeStr(uint32_t s)
{
  if (s >= 3600)
    return long_time(s, 2592000u, 86400u, 3600u, 60u, 1u);
  if (s >= 60)
    return format("%um%us", s / 60, s % 60);
  return format("%us", s);
}

zv::string ZvStr::timeStrMs(uint32_t ms)
{
  if (ms >= 3600000u)
    return long_time(ms, 2592000000ull, 86400000u, 3600000u, 60000u, 1000u);
  const unsigned m = ms % 1000;
  if (ms >= 60000u)
  {
    // Tenths are cut off, not rounded: 61250 ms gives "1m1.2s".
    if (m > 100)
      return format("%um%u.%us", ms / 60000, ms % 60000 / 1000, m / 100);
    return format("%um%us", ms / 60000, ms % 60000 / 1000);
  }
  // Prints as few decimals as keep the value exact: 2000 gives "2s", 2500 "2.5s", 2050 "2.05s" and
  // 2005 "2.005s". The zero padding keeps 2.05 from reading as 2.5.
  if (ms >= 1000u)
  {
    if (m == 0)
      return format("%us", ms / 1000);
    if (m % 100 == 0)
      return format("%u.%us", ms / 1000, m / 100);
    if (m % 10 == 0)
      return format("%u.%02us", ms / 1000, m / 10);
    return format("%u.%03us", ms / 1000, m);
  }
  return format("%ums", ms);
}

// Moves to the next unit above half of it, so 600 MiB prints as 0.6 with the giga suffix, while
// exactly 512 stays a plain byte count. Negative counts fail every comparison and print as plain
// numbers. A null suffix prints as nothing.
zv::string ZvStr::bytesString(int64_t n, const char *giga, const char *mega, const char *kilo, const char *bytes)
{
  const double d = double(n);
  if (d > 536870912.0)
    return format("%.1f%s", d / 1073741824.0, giga ? giga : "");
  if (d > 524288.0)
    return format("%.1f%s", d / 1048576.0, mega ? mega : "");
  if (d > 512.0)
    return format("%.1f%s", d / 1024.0, kilo ? kilo : "");
  return format("%lld%s", (long long)n, bytes ? bytes : "");
}
