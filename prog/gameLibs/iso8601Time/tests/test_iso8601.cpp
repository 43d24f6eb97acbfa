/*
 * These tests check both directions of the conversion against fixed tables of text and
 * milliseconds, then feed formatted text back to the parser. The expected values are built from a
 * few day constants, so a case reads as a date plus hours, minutes and milliseconds. The
 * small-buffer test swaps the global assertion handler for one that records the failure, and puts
 * the old one back at its end.
 */
#include <iso8601Time.h>

#include <debug/tmv_fatal.h>
#include <gtest/gtest.h>
#include <string.h>
#include <string>

namespace
{
constexpr long long HOUR = 3600000, DAY = 24 * HOUR;
constexpr long long T_2024 = 1704067200000LL;        // 2024-01-01T00:00:00Z
// 31 days of January and 28 of February come before 29 February, hence 59; the leap day itself
// makes it 60 for 1 March.
constexpr long long T_2024_02_29 = T_2024 + 59 * DAY; // 2024-02-29T00:00:00Z
constexpr long long T_2024_03 = T_2024 + 60 * DAY;    // 2024-03-01T00:00:00Z

// Checks on each call that the returned length matches the text, so the tables need to compare
// just the text.
std::string format(long long ms)
{
  char buf[64];
  int n = iso8601_format(ms, buf, sizeof(buf));
  EXPECT_EQ(n, int(strlen(buf)));
  return buf;
}

// Written by record_assert and compared by the small-buffer test; they hold the last failure until
// cleared or overwritten.
std::string g_assert_cond, g_assert_file;
bool record_assert(bool, const char *file, int, const char *, const char *cond, const char *, const TamroSafeArg *, int)
{
  g_assert_cond = cond;
  // Messages drop the leading '.', '/' and '\\' of a source name; the build may hand it over as "../prog/...".
  g_assert_file = file + strspn(file, "./\\");
  return false;
}
} // namespace

TEST(Iso8601Format, WholeAndFractionalSecondsAndTimesBeforeEpoch)
{
  // The table covers a zero and a negative time, a remainder that needs leading zeros (7 gives
  // ".007") and the last second of year 9999, the end of four-digit years.
  const struct
  {
    long long ms;
    const char *text;
  } cases[] = {
    {0, "1970-01-01T00:00:00Z"},
    {-5, "1970-01-01T00:00:00Z"},
    {1000, "1970-01-01T00:00:01Z"},
    {1500, "1970-01-01T00:00:01.500Z"},
    {7, "1970-01-01T00:00:00.007Z"},
    {T_2024_02_29 + 10 * HOUR + 20 * 60000 + 30123, "2024-02-29T10:20:30.123Z"},
    {253402300799000LL, "9999-12-31T23:59:59Z"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(format(c.ms), c.text) << c.ms;
}

TEST(Iso8601Format, TooSmallBufferIsCutAndAssertsWithResultZero)
{
  auto prev = tsg_assertion_handler;
  tsg_assertion_handler = &record_assert;
  char buf[10];
  memset(buf, 'x', sizeof(buf));
  EXPECT_EQ(iso8601_format(1500, buf, sizeof(buf)), 0);
  // Ten bytes hold nine characters and the terminator; the 'x' filling shows that the terminator
  // was really written.
  EXPECT_STREQ(buf, "1970-01-0");
  EXPECT_EQ(g_assert_cond, "(unsigned)sprintf_result_len_ < (unsigned)N");
  EXPECT_EQ(g_assert_file, "prog/gameLibs/iso8601Time/iso8601Time.cpp");

  // Exactly the text plus terminator fits.
  char exact[21];
  // Without clearing, the condition left by the previous failure would be taken for one from the
  // call that fits.
  g_assert_cond.clear();
  EXPECT_EQ(iso8601_format(1000, exact, sizeof(exact)), 20);
  EXPECT_EQ(g_assert_cond, "");
  EXPECT_EQ(iso8601_format(1000, exact, 20), 0);
  EXPECT_EQ(g_assert_cond, "(unsigned)sprintf_result_len_ < (unsigned)N");
  tsg_assertion_handler = prev;
}

TEST(Iso8601Parse, AcceptedForms)
{
  // A zone ahead of UTC makes the instant earlier and one behind makes it later: 10:20:30.5+01:00
  // is 09:20:30.5 UTC, and 1020-0130 is 11:50 UTC. Missing date parts count as 1, missing clock
  // parts as 0.
  const struct
  {
    const char *text;
    long long ms;
  } cases[] = {
    {"2024", T_2024},
    {"2024T10", T_2024 + 10 * HOUR},
    {"2024-03", T_2024_03},
    {"2024-03T10", T_2024_03 + 10 * HOUR},
    {"20240229", T_2024_02_29},
    {"2024-02-29", T_2024_02_29},
    {"2024-02-29T10:20:30.5+01:00", T_2024_02_29 + 9 * HOUR + 20 * 60000 + 30500},
    {"2024-02-29T102030,123Z", T_2024_02_29 + 10 * HOUR + 20 * 60000 + 30123},
    {"2024-02-29T10Z", T_2024_02_29 + 10 * HOUR},
    {"2024-02-29T1020-0130", T_2024_02_29 + 10 * HOUR + 20 * 60000 + 90 * 60000},
    {"2024-02-29T10:20+05", T_2024_02_29 + 5 * HOUR + 20 * 60000},
    {"2024-02-29T10:20:30.1239Z", T_2024_02_29 + 10 * HOUR + 20 * 60000 + 30123},
    {"2024-02-29T10:20:30.05", T_2024_02_29 + 10 * HOUR + 20 * 60000 + 30050},
    {"2024-01-01T23:59:60Z", T_2024 + DAY - 1},
    {"2024-01-01T23:59:60.250Z", T_2024 + DAY - 1},
    {"2000-02-29", 951782400000LL},
    {"1970-01-01T00:00:00+01:00", -HOUR},
    {"1970-01-01T00:00:00.042-14:00", 14 * HOUR + 42},
  };
  for (const auto &c : cases)
    EXPECT_EQ(iso8601_parse(c.text), c.ms) << c.text;
  // The same instant written as 23:59:59.999.
  EXPECT_EQ(iso8601_parse("2024-01-01T23:59:60Z"), iso8601_parse("2024-01-01T23:59:59.999Z"));
}

TEST(Iso8601Parse, RefusedFormsGiveZero)
{
  // Each entry breaks one rule, such as a missing day in the basic form, mixed separators, a
  // fraction without seconds or text after the zone. The last one is well formed but lies before
  // the epoch.
  const char *cases[] = {
    "",
    "202",
    "2o24",
    "2023-02-29",
    "1900-02-29",
    "202403",
    "202403T10",
    "2024-03-",
    "2024-3-01",
    "2024-0301",
    "2024-13-01",
    "2024-00-01",
    "2024-04-31",
    "2024-03-00",
    "2024-03-01Z",
    "2024-03-01 10:00",
    "2024-03-01T",
    "2024-03-01T24",
    "2024-03-01T1",
    "2024-03-01T10:2030",
    "2024-03-01T1020:30",
    "2024-03-01T10:60",
    "2024-03-01T10:20:61",
    "2024-03-01T10:20:30.",
    "2024-03-01T10.5",
    "2024-03-01T10:20.5",
    "2024-03-01T10+15:00",
    "2024-03-01T10+01:60",
    "2024-03-01T10+01:",
    "2024-03-01T10+1",
    "2024-03-01T10Zx",
    "2024-03-01T10:20:30Z ",
    "1969-12-31T23:59:59Z",
  };
  for (const char *text : cases)
    EXPECT_EQ(iso8601_parse(text), 0) << '"' << text << '"';
}

TEST(Iso8601Parse, ReadsExactlyTheGivenLength)
{
  // The scan stops at len: the rest of the buffer is neither read nor required to be zero.
  const char text[] = "2024-03-01T10:00:00Zjunk";
  // 20 characters end just after the 'Z' and 10 just after the date; 3 are too few for a year, and
  // the full length brings in "junk" after the zone.
  EXPECT_EQ(iso8601_parse(text, 20), T_2024_03 + 10 * HOUR);
  EXPECT_EQ(iso8601_parse(text, 10), T_2024_03);
  EXPECT_EQ(iso8601_parse(text, 3), 0);
  EXPECT_EQ(iso8601_parse(text, sizeof(text) - 1), 0);
  EXPECT_EQ(iso8601_parse(nullptr), 0);

  // Zero is left out of the round trip because the parser also returns it for refused text. The
  // longest form takes 24 characters, so 32 bytes are enough.
  for (long long ms : {1000LL, 1500LL, T_2024_02_29 + 123, 253402300799999LL})
  {
    char buf[32];
    iso8601_format(ms, buf, sizeof(buf));
    EXPECT_EQ(iso8601_parse(buf), ms) << buf;
  }
}
