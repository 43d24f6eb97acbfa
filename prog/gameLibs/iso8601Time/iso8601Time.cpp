/*
 * Formatting splits the milliseconds into whole seconds and a remainder and prints the calendar
 * fields that gmtime_r gives. Parsing moves one Scanner over the text: parse_date fills the date
 * fields, parse_time the clock fields and, through parse_tz_offset, the zone offset, and timegm
 * turns the fields into seconds. The cursor is shared by reference, so each step starts where the
 * last one stopped, and a step that returns false makes the whole parse give 0.
 */
#include "iso8601Time.h"
#include <debug/tmv_fatal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

int iso8601_format(long long ms, char *buf, unsigned long buf_size)
{
  int n;
  if (ms <= 0)
    n = snprintf(buf, buf_size, "%s", "1970-01-01T00:00:00Z");
  else
  {
    time_t sec = time_t(ms / 1000);
    int r = int(ms % 1000);
    struct tm t;
    // A time whose year does not fit struct tm is written as empty text, so the result is 0
    // without an assertion.
    if (!gmtime_r(&sec, &t))
      n = snprintf(buf, buf_size, "%s", "");
    else if (r)
      n = snprintf(buf, buf_size, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
        t.tm_hour, t.tm_min, t.tm_sec, r);
    else
      n = snprintf(buf, buf_size, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
        t.tm_hour, t.tm_min, t.tm_sec);
  }
  // snprintf returns the length of the full text without its terminator, so 20 characters need a
  // buffer of 21. The cast also turns a negative error result into a huge value that ends up here.
  if ((unsigned long)n >= buf_size)
  {
    G_ASSERT_TEXT(false, "(unsigned)sprintf_result_len_ < (unsigned)N");
    return 0;
  }
  return n;
}

namespace
{
// A strict left-to-right scanner over [cur, end).
struct Scanner
{
  const char *cur, *end;

  bool atEnd() const { return cur == end; }
  bool peek(char c) const { return cur < end && *cur == c; }
  bool take(char c)
  {
    if (!peek(c))
      return false;
    cur++;
    return true;
  }
  bool digitAt(long i) const { return end - cur > i && cur[i] >= '0' && cur[i] <= '9'; }
  // Reads `count` digits as a number; false (cursor unmoved) unless all are there.
  bool digits(int count, int &out)
  {
    for (int i = 0; i < count; i++)
      if (!digitAt(i))
        return false;
    out = 0;
    for (int i = 0; i < count; i++)
      out = out * 10 + (*cur++ - '0');
    return true;
  }
  bool zoneStart() const { return peek('Z') || peek('+') || peek('-'); }
};

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int month_days(int y, int m)
{
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// Zone: 'Z', or a sign, two digits of hours (0-14) and optionally two of minutes, with or without ':'.
// It must end the text.
bool parse_tz_offset(const char *&cursor, const char *end, int &offset_seconds)
{
  Scanner s{cursor, end};
  offset_seconds = 0;
  if (s.take('Z'))
  {
    cursor = s.cur;
    return s.atEnd();
  }
  int sign = s.take('+') ? 1 : s.take('-') ? -1 : 0;
  int hours = 0, minutes = 0;
  if (!sign || !s.digits(2, hours) || hours > 14)
    return false;
  if (!s.atEnd())
  {
    s.take(':');
    if (!s.digits(2, minutes) || minutes > 59)
      return false;
  }
  cursor = s.cur;
  // "-0130" gives -1 * (1 * 60 + 30) * 60 = -5400 seconds.
  offset_seconds = sign * (hours * 60 + minutes) * 60;
  return s.atEnd();
}

bool parse_date(Scanner &s, struct tm &t)
{
  int year, month = 1, day = 1;
  if (!s.digits(4, year))
    return false;
  if (s.take('-'))
  {
    if (!s.digits(2, month))
      return false;
    if (s.take('-') && !s.digits(2, day))
      return false;
  }
  else if (!s.atEnd() && !s.peek('T'))
  {
    // The basic form needs both month and day.
    if (!s.digits(2, month) || !s.digits(2, day))
      return false;
  }
  // The month is checked first because month_days uses it as an array index.
  if (month < 1 || month > 12 || day < 1 || day > month_days(year, month))
    return false;
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  return true;
}

// After 'T': hours, then optional minutes, seconds (':' used for both or neither) and a fraction, then the
// end of text or a zone.
bool parse_time(Scanner &s, struct tm &t, int &msec, int &offset)
{
  int hour, minute = 0, second = 0;
  auto finish = [&]() {
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return s.atEnd() || parse_tz_offset(s.cur, s.end, offset);
  };
  if (!s.digits(2, hour) || hour > 23)
    return false;
  if (s.atEnd() || s.zoneStart())
    return finish();

  // The separator after the hours decides the one before the seconds, so "10:2030" and "1020:30"
  // are both refused.
  bool extended = s.take(':');
  if (!s.digits(2, minute) || minute > 59)
    return false;
  if (s.atEnd() || s.zoneStart())
    return finish();

  if (extended && !s.take(':'))
    return false;
  if (!s.digits(2, second) || second > 60)
    return false;
  if (second == 60)
  {
    // A leap second is read as the last millisecond of the minute.
    second = 59;
    msec = 999;
  }
  if (s.take('.') || s.take(','))
  {
    if (!s.digitAt(0))
      return false;
    // Digits after the third are consumed but add nothing, as place has reached 0: ".1239" gives
    // 100 + 20 + 3 + 0 = 123, and ".5" gives 500.
    int place = 100, frac = 0;
    for (; s.digitAt(0); s.cur++, place /= 10)
      frac += (*s.cur - '0') * place;
    // A leap second keeps its 999 whatever fraction follows, so ":60.250" still ends in .999.
    if (msec != 999)
      msec = frac;
  }
  return finish();
}
} // namespace

long long iso8601_parse(const char *text, unsigned long len)
{
  if (!text)
    return 0;
  Scanner s{text, text + len};
  struct tm t;
  memset(&t, 0, sizeof(t));
  int msec = 0, offset = 0;
  if (!parse_date(s, t))
    return 0;
  if (!s.atEnd() && !(s.take('T') && parse_time(s, t, msec, offset)))
    return 0;

  time_t sec = timegm(&t);
  // The check comes before the zone is applied, so a local time at the epoch with "+01:00" passes
  // and gives -3600000.
  if (sec < 0)
    return 0;
  // Local time is UTC plus the offset, so the offset is subtracted.
  return ((long long)sec - offset) * 1000 + msec;
}

long long iso8601_parse(const char *text) { return text ? iso8601_parse(text, strlen(text)) : 0; }
