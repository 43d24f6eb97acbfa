// "tamro.time": round trips between Unix times and time tables in UTC and in a local zone set by the test, the
// normalisation of out-of-range fields, field types, times beyond the C library's range and formatting.
#include "bindNivlo_fixture.h"
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <string>

class TamroTime : public BindNivloFixture
{
protected:
  void SetUp() override
  {
    BindNivloFixture::SetUp();
    const char *tz = getenv("TZ");
    hadTz = tz != nullptr;
    if (tz)
      oldTz = tz;
    // Central European time by its rule, so no zone database is needed: summer time ends on the last Sunday
    // of October at 03:00, when 02:00-03:00 comes twice.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override
  {
    if (hadTz)
      setenv("TZ", oldTz.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    BindNivloFixture::TearDown();
  }
  std::string run(const std::string &body) { return runMain("let t = require(\"tamro.time\")\n" + body); }

  bool hadTz = false;
  std::string oldTz;
};

TEST_F(TamroTime, RoundTripsInUtcAndLocalTime)
{
  struct Case
  {
    long long ts;
    const char *utc; // year, month, day, hour, min, sec, dayOfWeek
    const char *local;
  } cases[] = {
    {0, "[1970, 0, 1, 0, 0, 0, 4]", "[1970, 0, 1, 1, 0, 0, 4]"},
    {-1, "[1969, 11, 31, 23, 59, 59, 3]", "[1970, 0, 1, 0, 59, 59, 4]"},
    {-2208988800LL, "[1900, 0, 1, 0, 0, 0, 1]", "[1900, 0, 1, 1, 0, 0, 1]"},
    {951782400, "[2000, 1, 29, 0, 0, 0, 2]", "[2000, 1, 29, 1, 0, 0, 2]"},          // a leap day of a century
    {1709208000, "[2024, 1, 29, 12, 0, 0, 4]", "[2024, 1, 29, 13, 0, 0, 4]"},        // a leap day
    {1719835200, "[2024, 6, 1, 12, 0, 0, 1]", "[2024, 6, 1, 14, 0, 0, 1]"},          // summer time
    {32503680000LL, "[3000, 0, 1, 0, 0, 0, 3]", "[3000, 0, 1, 1, 0, 0, 3]"},         // far future
    {253402300799LL, "[9999, 11, 31, 23, 59, 59, 5]", "[10000, 0, 1, 0, 59, 59, 6]"},
  };
  for (const Case &c : cases)
  {
    const std::string ts = std::to_string(c.ts);
    EXPECT_EQ(run("let f = @(x) [x.year, x.month, x.day, x.hour, x.min, x.sec, x.dayOfWeek]\n"
                  "let u = t.unixtime_to_utc_timetbl(" + ts + ")\n"
                  "let l = t.unixtime_to_local_timetbl(" + ts + ")\n"
                  "return [f(u), f(l), t.utc_timetbl_to_unixtime(u), t.local_timetbl_to_unixtime(l)]"),
      std::string("[") + c.utc + ", " + c.local + ", " + ts + ", " + ts + "]")
      << c.ts;
  }
  EXPECT_EQ(run("return t.unixtime_to_utc_timetbl(0)"),
    "{\"day\": 1, \"dayOfWeek\": 4, \"hour\": 0, \"min\": 0, \"month\": 0, \"sec\": 0, \"year\": 1970}");
}

TEST_F(TamroTime, TheRepeatedHourAtTheEndOfSummerTime)
{
  // 2024-10-27 02:30 local is 00:30 UTC in summer time and 01:30 UTC after it: two times, one table.
  EXPECT_EQ(run("let a = t.unixtime_to_local_timetbl(1729989000)\n"
                "let b = t.unixtime_to_local_timetbl(1729992600)\n"
                "let back = t.local_timetbl_to_unixtime(a)\n"
                "return [a.hour, a.min, b.hour, b.min, back == 1729989000 || back == 1729992600]"),
    "[2, 30, 2, 30, true]");
}

TEST_F(TamroTime, FieldsAreNormalisedAndWrongTypesTakeTheDefault)
{
  struct Case
  {
    const char *table;
    long long utc;
  } cases[] = {
    {"{}", 0},
    {"{year = 2023, month = 12, day = 1}", 1704067200},          // month 12: January of the next year
    {"{year = 2024, month = -1, day = 1}", 1701388800},          // month -1: December of the year before
    {"{year = 2024, month = 2, day = 0}", 1709164800},           // day 0: the last day of the month before
    {"{year = 1970, sec = 90, min = -1}", 30},
    {"{year = \"2000\"}", 0},                                    // a string is ignored
    {"{year = 2000.9}", 946684800},                              // a float is truncated
    {"{year = true, month = null, day = [3]}", 0},
    {"{year = 2000, day = 1.5e20}", 946684800 + (2147483647LL - 1) * 86400},
    {"{year = 4294969266}", 0},                                 // the low 32 bits of 2^32 + 1970
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(std::string("return t.utc_timetbl_to_unixtime(") + c.table + ")"), std::to_string(c.utc)) << c.table;
  EXPECT_EQ(run("return t.local_timetbl_to_unixtime({year = 2024, month = 6, day = 1, hour = 14})"), "1719835200");
  EXPECT_EQ(run("return t.utc_timetbl_to_unixtime({year = -2147483648})"), "-1") << "no C year for it";
}

TEST_F(TamroTime, TimesBeyondTheLibrarysRangeAndBadArguments)
{
  for (const char *call : {"t.unixtime_to_utc_timetbl(0x7FFFFFFFFFFFFFFF)", "t.unixtime_to_local_timetbl(-0x7FFFFFFFFFFFFFFF)",
         "t.format_unixtime(\"%Y\", 0x7FFFFFFFFFFFFFFF)"})
    EXPECT_NE(run(std::string("return ") + call).find("crt api failure"), std::string::npos) << call;
  EXPECT_NE(run("return t.unixtime_to_utc_timetbl(\"0\")").find("invalid type"), std::string::npos);
  EXPECT_NE(run("return t.format_unixtime(5, 0)").find("Wrong argument type, expected 'string', got 'integer'"),
    std::string::npos);
  EXPECT_NE(run("return t.get_time_usec(\"x\")").find("Wrong argument type"), std::string::npos);
}

TEST_F(TamroTime, FormatUnixtimeUpToSixtyThreeCharacters)
{
  const std::string pad63(59, 'x'), pad64(60, 'x');
  EXPECT_EQ(run("return [t.format_unixtime(\"%Y-%m-%d %H:%M:%S\", 1719835200), t.format_unixtime(\"\", 0),\n"
                "  t.format_unixtime(\"" + pad63 + "%Y\", 0), t.format_unixtime(\"" + pad64 + "%Y\", 0)]"),
    "[\"2024-07-01 14:00:00\", \"\", \"" + pad63 + "1970\", \"\"]");
}

TEST_F(TamroTime, Clocks)
{
  EXPECT_EQ(run("let r = t.ref_time_ticks()\n"
                "let u = t.get_time_usec(r)\n"
                "let now = t.get_local_unixtime()\n"
                "return [type(r), u >= 0 && u < 60000000, t.get_time_msec() >= 0, now > 1700000000]"),
    "[\"integer\", true, true, true]");
  // 32-bit results: microseconds since a reference 40 minutes back wrap to negative values.
  EXPECT_EQ(run("return t.get_time_usec(t.ref_time_ticks() - 2400000000000) < 0"), "true");
}
