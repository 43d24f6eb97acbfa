#include <util/tmv_unicode.h>
#include <debug/tmv_fatal.h>
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> g_asserts;
bool record_assert(bool, const char *, int, const char *, const char *cond, const char *, const TamroSafeArg *, int)
{
  g_asserts.push_back(cond);
  return false;
}
struct AssertRecorder
{
  tsg_assertion_handler_t prev = tsg_assertion_handler;
  AssertRecorder()
  {
    g_asserts.clear();
    tsg_assertion_handler = &record_assert;
  }
  ~AssertRecorder() { tsg_assertion_handler = prev; }
};
} // namespace

TEST(Utf8ToWcs, ConvertsAndCutsAtCharacterBoundary)
{
  wchar_t out[16];
  EXPECT_EQ(utf8_to_wcs("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", out, 16), out);
  EXPECT_STREQ(out, L"caf\u00E9 \u20AC \U0001F600");

  wchar_t small[5] = {9, 9, 9, 9, 9};
  EXPECT_EQ(utf8_to_wcs("0123456789", small, 5), small);
  EXPECT_STREQ(small, L"0123");

  EXPECT_EQ(utf8_to_wcs("", out, 1), out);
  EXPECT_EQ(out[0], 0);
}

TEST(Utf8ToWcs, RejectsInvalidUtf8)
{
  const char *invalid[] = {
    "\xC0\x80",             // overlong NUL
    "\xC1\xBF",             // overlong two-byte form
    "\xE0\x80\x80",         // overlong three-byte form
    "\xE0\x9F\xBF",         // overlong three-byte form, highest
    "\xF0\x80\x80\x80",     // overlong four-byte form
    "\xF0\x8F\xBF\xBF",     // overlong four-byte form, highest
    "\xED\xA0\x80",         // encoded high surrogate
    "\xED\xBF\xBF",         // encoded low surrogate
    "\xF4\x90\x80\x80",     // above U+10FFFF
    "\xF5\x80\x80\x80",     // lead byte past 0xF4
    "\xF8\x88\x80\x80\x80", // five-byte form
    "\xFE",
    "\xFF",
    "\x80",     // lone continuation byte
    "a\xBF" "b",
    "\xC3",     // truncated at the end of the text
    "ab\xE2\x82",
    "\xF0\x9F\x98",
    "\xC3" "A", // truncated inside the text
    "\xE2\x28\xA1",
  };
  for (const char *s : invalid)
  {
    wchar_t out[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(utf8_to_wcs(s, out, 8), nullptr) << testing::PrintToString(s);
    EXPECT_EQ(out[7], 0);
    EXPECT_EQ(utf8_to_wcs_ex(s, int(strlen(s)), out, 8), 0);
    unsigned short u16[8];
    EXPECT_EQ(utf8_to_utf16(s, int(strlen(s)), u16, 8), 0);
    EXPECT_EQ(u16[7], 0);
  }
}

TEST(Utf8ToWcs, AcceptsBoundaryCodePoints)
{
  struct Case
  {
    const char *utf8;
    wchar_t cp;
  } cases[] = {
    {"\x7F", 0x7F},
    {"\xC2\x80", 0x80},
    {"\xDF\xBF", 0x7FF},
    {"\xE0\xA0\x80", 0x800},
    {"\xED\x9F\xBF", 0xD7FF},
    {"\xEE\x80\x80", 0xE000},
    {"\xEF\xBF\xBF", 0xFFFF},
    {"\xF0\x90\x80\x80", 0x10000},
    {"\xF4\x8F\xBF\xBF", 0x10FFFF},
  };
  for (const Case &c : cases)
  {
    wchar_t out[4];
    ASSERT_EQ(utf8_to_wcs(c.utf8, out, 4), out) << testing::PrintToString(c.utf8);
    EXPECT_EQ(out[0], c.cp);
    EXPECT_EQ(out[1], 0);
    char back[8];
    EXPECT_STREQ(wchar_to_utf8(c.cp, back, 8), c.utf8);
  }
}

TEST(Utf8ToWcs, ExactLengthAndCount)
{
  wchar_t out[8];
  EXPECT_EQ(utf8_to_wcs_ex("a\0b\xC3\xA9zz", 5, out, 8), 4); // an embedded NUL is a character
  EXPECT_EQ(out[0], L'a');
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[3], 0xE9);
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(utf8_to_wcs_ex("abcdef", 6, out, 3), 2);
  EXPECT_STREQ(out, L"ab");
}

TEST(WcsToUtf8, ConvertsStrictlyWithoutOverflow)
{
  char out[16];
  EXPECT_STREQ(wcs_to_utf8(L"x\u00E9\u20AC\U0001F600", out, 16), "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");

  char four[4] = {1, 1, 1, 1};
  EXPECT_STREQ(wcs_to_utf8(L"\U0001F600", four, 4), ""); // four bytes and the NUL do not fit
  char five[5];
  EXPECT_STREQ(wcs_to_utf8(L"\U0001F600", five, 5), "\xF0\x9F\x98\x80");
  char cut[6];
  EXPECT_STREQ(wcs_to_utf8(L"ab\u20ACc", cut, 5), "ab"); // the euro sign needs 3 of the 2 bytes left

  const wchar_t surrogate[] = {L'a', 0xD800, 0};
  const wchar_t above[] = {L'a', 0x110000, 0};
  const wchar_t negative[] = {-1, 0};
  for (const wchar_t *w : {surrogate, above, negative})
  {
    char buf[8] = "xxxxxxx";
    EXPECT_EQ(wcs_to_utf8(w, buf, 8), nullptr);
    EXPECT_EQ(buf[7], 0);
  }
  // An invalid code point stays an error even when the buffer fills up behind it.
  const wchar_t aboveThenLong[] = {0x110000, L'a', L'b', L'c', L'd', 0};
  char buf[5];
  EXPECT_EQ(wcs_to_utf8(aboveThenLong, buf, 5), nullptr);
}

TEST(WcharToAcp, AsciiOrQuestionMark)
{
  char out[2];
  EXPECT_STREQ(wchar_to_acp(L'A', out, 2), "A");
  EXPECT_STREQ(wchar_to_acp(0xE9, out, 2), "?");
  EXPECT_STREQ(wchar_to_acp(-5, out, 2), "?");
}

TEST(UnicodeWrappers, BufferLengthBelowOneIsReportedAndNothingIsWritten)
{
  AssertRecorder rec;
  wchar_t w[1] = {7};
  char c[1] = {7};
  unsigned short u[1] = {7};
  EXPECT_EQ(utf8_to_wcs("a", w, 0), nullptr);
  EXPECT_EQ(utf8_to_wcs_ex("a", 1, w, -1), 0);
  EXPECT_EQ(wcs_to_utf8(L"a", c, 0), nullptr);
  EXPECT_EQ(wchar_to_utf8(L'a', c, 0), nullptr);
  EXPECT_EQ(wchar_to_acp(L'a', c, 1), nullptr);
  EXPECT_EQ(utf8_to_utf16("a", 1, u, 0), 0);
  EXPECT_EQ(w[0], 7);
  EXPECT_EQ(c[0], 7);
  EXPECT_EQ(u[0], 7);
  EXPECT_EQ(g_asserts, (std::vector<std::string>{"wcs_buf_len > 0", "wcs_buf_len > 0", "utf8_buf_len > 0",
                         "utf8_buf_len > 0", "acp_buf_len >= 2", "dst_len > 0"}));
}

TEST(Utf8ToUtf16, SurrogatePairsAndCut)
{
  unsigned short out[8];
  EXPECT_EQ(utf8_to_utf16("a\xF0\x9F\x98\x80" "b", 6, out, 8), 4);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[1], 0xD83D);
  EXPECT_EQ(out[2], 0xDE00);
  EXPECT_EQ(out[3], 'b');
  EXPECT_EQ(out[4], 0);
  // A pair that does not fit is not split.
  EXPECT_EQ(utf8_to_utf16("a\xF0\x9F\x98\x80", 5, out, 3), 1);
  EXPECT_EQ(out[1], 0);
}

TEST(Utf8Length, CountsCodePointsAndTruncatesAtBoundaries)
{
  EXPECT_EQ(utf8_strlen("\xC3\xA9"), 1);
  EXPECT_EQ(utf8_strlen(u8"a\u20ACb\U0001F600"), 4);
  EXPECT_EQ(utf8_strlen((const char *)nullptr), 0);

  struct Case
  {
    const char *s;
    int len, expected;
  } cases[] = {
    {"ab\xE2\x82\xAC", 4, 2}, // ends with two bytes of a three-byte sequence
    {"ab\xE2\x82\xAC", 5, 5}, // ends on a boundary
    {"ab\xE2\x82\xAC", 3, 2},
    {"ab\xE2\x82\xAC", 2, 2},
    {"abc", 3, 3},
    {"abc", 0, 0},
    {"\x80\x80", 2, 2},       // only continuation bytes
    {"a\xC3\xA9", 2, 1},
    {"a\xC3\xA9", 3, 3},
    {"\xF0\x9F\x98\x80", 3, 0},
    {"\xF0\x9F\x98\x80", 4, 4},
  };
  for (const Case &c : cases)
    EXPECT_EQ(utf8_truncate_len(c.s, c.len), c.expected) << testing::PrintToString(c.s) << " " << c.len;
}

TEST(UtfConverters, Utf16AndUtf32SurrogateHandling)
{
  // Unpaired low surrogate: strict stops in front of it, lenient passes it through.
  const uint16_t lone[] = {'a', 0xDC00, 'b'};
  uint32_t out32[4] = {};
  const uint16_t *s = lone;
  uint32_t *t = out32;
  EXPECT_EQ(cvt_UTF16toUTF32(&s, lone + 3, &t, out32 + 4, CVT_STRICT), CVT_SOURCE_ILLEGAL);
  EXPECT_EQ(s, lone + 1);
  EXPECT_EQ(t, out32 + 1);
  s = lone;
  t = out32;
  EXPECT_EQ(cvt_UTF16toUTF32(&s, lone + 3, &t, out32 + 4, CVT_LENIENT), CVT_CONVERSION_OK);
  EXPECT_EQ(out32[1], 0xDC00u);
  EXPECT_EQ(t, out32 + 3);

  // A high surrogate at the end of the source: the source ends inside a character.
  const uint16_t high[] = {'a', 0xD83D};
  s = high;
  t = out32;
  EXPECT_EQ(cvt_UTF16toUTF32(&s, high + 2, &t, out32 + 4, CVT_STRICT), CVT_SOURCE_EXHAUSTED);
  EXPECT_EQ(s, high + 1);

  // UTF-32 surrogate into UTF-16: strict is illegal, lenient writes U+FFFD.
  const uint32_t sur[] = {0xD800, 0x110000};
  uint16_t out16[4] = {};
  const uint32_t *s32 = sur;
  uint16_t *t16 = out16;
  EXPECT_EQ(cvt_UTF32toUTF16(&s32, sur + 2, &t16, out16 + 4, CVT_STRICT), CVT_SOURCE_ILLEGAL);
  EXPECT_EQ(s32, sur);
  s32 = sur;
  t16 = out16;
  EXPECT_EQ(cvt_UTF32toUTF16(&s32, sur + 2, &t16, out16 + 4, CVT_LENIENT), CVT_CONVERSION_OK);
  EXPECT_EQ(out16[0], 0xFFFD);
  EXPECT_EQ(out16[1], 0xFFFD);

  // A non-BMP character needs two units; with room for one the target is exhausted and nothing is written.
  const uint32_t emoji[] = {0x1F600};
  s32 = emoji;
  t16 = out16;
  EXPECT_EQ(cvt_UTF32toUTF16(&s32, emoji + 1, &t16, out16 + 1, CVT_STRICT), CVT_TARGET_EXHAUSTED);
  EXPECT_EQ(s32, emoji);
  EXPECT_EQ(t16, out16);

  // Round trip through UTF-8.
  const uint16_t text[] = {'x', 0xD83D, 0xDE00, 0x20AC};
  uint8_t utf8[16];
  s = text;
  uint8_t *t8 = utf8;
  ASSERT_EQ(cvt_UTF16toUTF8(&s, text + 4, &t8, utf8 + 16, CVT_STRICT), CVT_CONVERSION_OK);
  EXPECT_EQ(std::string((char *)utf8, t8 - utf8), "x\xF0\x9F\x98\x80\xE2\x82\xAC");
  const uint8_t *s8 = utf8;
  uint16_t back[8];
  t16 = back;
  ASSERT_EQ(cvt_UTF8toUTF16(&s8, t8, &t16, back + 8, CVT_STRICT), CVT_CONVERSION_OK);
  EXPECT_EQ(std::vector<uint16_t>(back, t16), std::vector<uint16_t>(text, text + 4));
}

TEST(UtfConverters, Utf32ToUtf8WritesReplacementAboveMaximum)
{
  const uint32_t src[] = {'a', 0x110000, 'b'};
  uint8_t out[8];
  const uint32_t *s = src;
  uint8_t *t = out;
  EXPECT_EQ(cvt_UTF32toUTF8(&s, src + 3, &t, out + 8, CVT_LENIENT), CVT_SOURCE_ILLEGAL);
  EXPECT_EQ(std::string((char *)out, t - out), "a\xEF\xBF\xBD" "b");

  // Lenient keeps a UTF-32 surrogate as its three-byte form; strict stops in front of it.
  const uint32_t sur[] = {0xDC00};
  s = sur;
  t = out;
  EXPECT_EQ(cvt_UTF32toUTF8(&s, sur + 1, &t, out + 8, CVT_LENIENT), CVT_CONVERSION_OK);
  EXPECT_EQ(std::string((char *)out, t - out), "\xED\xB0\x80");
  s = sur;
  t = out;
  EXPECT_EQ(cvt_UTF32toUTF8(&s, sur + 1, &t, out + 8, CVT_STRICT), CVT_SOURCE_ILLEGAL);
  EXPECT_EQ(t, out);
}
