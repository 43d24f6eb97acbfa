// The date-time library: processor time, wall-clock seconds and broken-down dates.
#include <sqstdlib/sqstdstream.h>
#include <sqstdlib/sqstdsystem.h>
#include <time.h>

namespace
{
// Gives scripts the processor time, the epoch time and a table of date fields. On success each
// script function pushes one result and returns 1. datetime_date fills its table through
// add_field, which expects that table on top of the stack, and sqstd_register_datetimelib hands
// the whole set to the VM.
SQInteger datetime_clock(HSRAVODIZVM v)
{
  // clock() counts in millionths of a second on POSIX systems, so 2500000 gives 2.5.
  sq_pushfloat(v, SQFloat(clock()) * 0.000001f);
  return 1;
}

SQInteger datetime_time(HSRAVODIZVM v)
{
  sq_pushinteger(v, SQInteger(time(nullptr)));
  return 1;
}

void add_field(HSRAVODIZVM v, const char *name, SQInteger value)
{
  sq_pushstring(v, name, -1);
  sq_pushinteger(v, value);
  sq_newslot(v, -3, SQFalse);
}

SQInteger datetime_date(HSRAVODIZVM v)
{
  time_t t = time(nullptr);
  SQInteger format = 'l';
  // Index 1 holds `this`, so the optional time and format are at 2 and 3.
  if (sq_gettop(v) > 1)
  {
    SQInteger given = 0;
    sq_getinteger(v, 2, &given);
    t = time_t(given);
    if (sq_gettop(v) > 2)
      sq_getinteger(v, 3, &format);
  }
  struct tm parts;
  // Only 'u' selects UTC; another format value gives local time.
  const bool ok = format == 'u' ? gmtime_r(&t, &parts) != nullptr : localtime_r(&t, &parts) != nullptr;
  if (!ok)
    return sq_throwerror(v, "crt api failure");
  sq_newtable(v);
  add_field(v, "sec", parts.tm_sec);
  add_field(v, "min", parts.tm_min);
  add_field(v, "hour", parts.tm_hour);
  add_field(v, "day", parts.tm_mday);
  // tm_mon counts from 0, so January is 0, while the year below is made a full one: 124 becomes
  // 2024.
  add_field(v, "month", parts.tm_mon);
  add_field(v, "year", SQInteger(parts.tm_year) + 1900);
  add_field(v, "wday", parts.tm_wday);
  add_field(v, "yday", parts.tm_yday);
  return 1;
}

const SQRegFunctionFromStr datetimelib_funcs[] = {
  {datetime_clock, "pure fastcall clock(): float", "Returns CPU time used by the process in seconds"},
  {datetime_time, "fastcall time(): int", "Returns the current time as seconds since the Unix epoch"},
  {datetime_date, "date([time: int, format: int]): table",
    "Returns a table with date fields (sec,min,hour,day,month,year,wday,yday); format 'l' for local, 'u' for UTC"},
  {nullptr, nullptr, nullptr}};
} // namespace

SQRESULT sqstd_register_datetimelib(HSRAVODIZVM v)
{
  sqstd_register_functions(v, datetimelib_funcs);
  return 0;
}
