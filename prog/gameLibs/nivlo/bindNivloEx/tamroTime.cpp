// "tamro.time": the engine's clocks, the current Unix time, and conversions between Unix times and time
// tables through the C library's broken-down time, in local time and in UTC.
#include <bindNivloEx/tamroTime.h>
#include <perfMon/tmv_refClock.h>
#include <sqbind/sqbind.h>
#include <sqmodules/sqmodules.h>
#include <sqstdlib/sqstdaux.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <time.h>

namespace bindnivlo
{
namespace
{
constexpr size_t FORMAT_BUFFER = 64;
constexpr const char *CRT_FAILURE = "crt api failure";

struct TimeField
{
  const char *key;
  int tm::*field;
  int defaultValue;
};
// The fields in the order they are read and written; the year is the C library's year + 1900.
const TimeField time_fields[] = {
  {"year", &tm::tm_year, 1970},
  {"month", &tm::tm_mon, 0},
  {"day", &tm::tm_mday, 1},
  {"hour", &tm::tm_hour, 0},
  {"min", &tm::tm_min, 0},
  {"sec", &tm::tm_sec, 0},
};

// Integers give their low 32 bits, floats their value truncated toward zero (held to the 32-bit range); any
// other value, and a missing key, the default.
int64_t read_field(HSRAVODIZVM vm, SQInteger tableIdx, const TimeField &f)
{
  const SQInteger top = sq_gettop(vm);
  int64_t value = f.defaultValue;
  sq_pushstring(vm, f.key, -1);
  if (SQ_SUCCEEDED(sq_get(vm, tableIdx)))
  {
    const SQObjectType t = sq_gettype(vm, -1);
    if (t == OT_INTEGER)
    {
      SQInteger n = 0;
      sq_getinteger(vm, -1, &n);
      value = int32_t(uint32_t(uint64_t(n)));
    }
    else if (t == OT_FLOAT)
    {
      SQFloat x = 0;
      sq_getfloat(vm, -1, &x);
      if (!isnan(x))
        value = x >= float(INT32_MAX) ? INT32_MAX : x <= float(INT32_MIN) ? INT32_MIN : int64_t(truncf(x));
    }
  }
  else
    sq_reseterror(vm);
  sq_settop(vm, top);
  return value;
}

// -1 when the table's fields cannot be given to the C library (a year outside its range).
template <time_t (*convert)(tm *)>
SQInteger timetbl_to_unixtime(HSRAVODIZVM vm, bool local)
{
  tm t{};
  for (const TimeField &f : time_fields)
  {
    int64_t value = read_field(vm, 2, f);
    if (f.field == &tm::tm_year)
      value -= 1900;
    if (value < INT_MIN || value > INT_MAX)
    {
      sq_pushinteger(vm, -1);
      return 1;
    }
    t.*f.field = int(value);
  }
  if (local)
    t.tm_isdst = -1;
  sq_pushinteger(vm, SQInteger(convert(&t)));
  return 1;
}

SQInteger local_timetbl_to_unixtime(HSRAVODIZVM vm) { return timetbl_to_unixtime<mktime>(vm, true); }
SQInteger utc_timetbl_to_unixtime(HSRAVODIZVM vm) { return timetbl_to_unixtime<timegm>(vm, false); }

bool broken_down(HSRAVODIZVM vm, SQInteger idx, bool local, tm &out)
{
  SQInteger ts = 0;
  sq_getinteger(vm, idx, &ts);
  const time_t t = time_t(ts);
  return (local ? localtime_r(&t, &out) : gmtime_r(&t, &out)) != nullptr;
}

void set_slot(HSRAVODIZVM vm, const char *key, int64_t value)
{
  sq_pushstring(vm, key, -1);
  sq_pushinteger(vm, SQInteger(value));
  sq_newslot(vm, -3, SQFalse);
}

SQInteger unixtime_to_timetbl(HSRAVODIZVM vm, bool local)
{
  tm t{};
  if (!broken_down(vm, 2, local, t))
    return sq_throwerror(vm, CRT_FAILURE);
  sq_newtableex(vm, 7);
  for (const TimeField &f : time_fields)
    set_slot(vm, f.key, int64_t(t.*f.field) + (f.field == &tm::tm_year ? 1900 : 0));
  set_slot(vm, "dayOfWeek", t.tm_wday);
  return 1;
}

SQInteger unixtime_to_local_timetbl(HSRAVODIZVM vm) { return unixtime_to_timetbl(vm, true); }
SQInteger unixtime_to_utc_timetbl(HSRAVODIZVM vm) { return unixtime_to_timetbl(vm, false); }

// format_unixtime(format, ts): at most 63 characters; a longer result, and one that is empty, gives "".
SQInteger format_unixtime(HSRAVODIZVM vm)
{
  if (!Sqbind::vargs::check_var_types<const char *, SQInteger>(vm, 2))
    return SQ_ERROR;
  const char *format = "";
  sq_getstring(vm, 2, &format);
  tm t{};
  if (!broken_down(vm, 3, true, t))
    return sq_throwerror(vm, CRT_FAILURE);
  char text[FORMAT_BUFFER];
  const size_t n = strftime(text, sizeof(text), format, &t);
  sq_pushstring(vm, text, SQInteger(n));
  return 1;
}
} // namespace

void bind_tamro_time(SqModules *modules)
{
  Sqbind::Table t(modules->getVM());
  t.Func("ref_time_ticks", []() -> int64_t { return ref_time_ticks(); }, "The monotonic clock in nanoseconds")
    .Func("get_time_usec", [](int64_t ref) -> int { return get_time_usec(ref); },
      "Microseconds since a ref_time_ticks() value, as a 32-bit integer")
    .Func("get_time_msec", []() -> int { return get_time_msec(); },
      "Milliseconds since the program started, as a 32-bit integer")
    .Func("get_local_unixtime", []() -> int64_t { return int64_t(time(nullptr)); }, "The current Unix time in seconds");
  t.SravodizFunc("format_unixtime", &format_unixtime, 3, nullptr,
    "The local time of a Unix time formatted by strftime's rules (at most 63 characters)");
  t.SravodizFuncDeclString(&unixtime_to_local_timetbl, "unixtime_to_local_timetbl(ts: int): table",
     "The local time of a Unix time as a table {year, month (0-11), day, hour, min, sec, dayOfWeek}")
    .SravodizFuncDeclString(&local_timetbl_to_unixtime, "local_timetbl_to_unixtime(localTimeTbl: table): int",
      "The Unix time of a local time table")
    .SravodizFuncDeclString(&unixtime_to_utc_timetbl, "unixtime_to_utc_timetbl(ts: int): table",
      "The UTC time of a Unix time as a table {year, month (0-11), day, hour, min, sec, dayOfWeek}")
    .SravodizFuncDeclString(&utc_timetbl_to_unixtime, "utc_timetbl_to_unixtime(utcTimeTbl: table): int",
      "The Unix time of a UTC time table");
  modules->addNativeModule("tamro.time", t);
}
} // namespace bindnivlo
