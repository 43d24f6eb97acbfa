/*
 * Checks the conversions between UTF-8 and wide text that deliver into an engine vector, a caller
 * array or the buffer shared on the main thread. One vector often serves several calls, so the
 * size checks also show that a result replaces the one before it. Sizes count the terminator,
 * except after the path conversion. The last test swaps the global assertion handler and has to
 * put it back.
 */
#include <util/tmv_unicode.h>
#include <generic/tmv_vector.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <debug/tmv_fatal.h>
#include <osApiWrappers/tmv_threads.h>

TEST(UnicodeVectors, WideToUtf8SizesVectorToTheText)
{
  tmv::Vector<char> buf;
  EXPECT_STREQ(convert_to_utf8(buf, L"x\u00E9\U0001F600"), "x\xC3\xA9\xF0\x9F\x98\x80");
  // One byte for x, two for U+00E9, four for U+1F600 and the terminator make 8.
  EXPECT_EQ(buf.size(), 8u);
  EXPECT_STREQ(convert_to_utf8(buf, L""), "");
  EXPECT_EQ(buf.size(), 1u);

  // Exactly len characters are read, so a wide text need not be terminated there.
  const wchar_t unterminated[3] = {L'a', L'b', L'c'};
  EXPECT_STREQ(convert_to_utf8(buf, unterminated, 2), "ab");
  EXPECT_EQ(buf.size(), 3u);

  const wchar_t invalid[] = {L'a', 0xDFFF, 0};
  EXPECT_EQ(convert_to_utf8(buf, invalid), nullptr);
}

TEST(UnicodeVectors, Utf8ToWideBuffer)
{
  tmv::Vector<wchar_t> buf;
  EXPECT_EQ(convert_utf8_to_u16_buf(buf, "", -1), nullptr);
  EXPECT_EQ(buf.data(), nullptr); // left alone
  // The given length is only an upper limit: the NUL at the start makes the text empty.
  EXPECT_EQ(convert_utf8_to_u16_buf(buf, "\0abc", 4), nullptr);

  EXPECT_STREQ(convert_utf8_to_u16_buf(buf, "h\xC3\xA9llo", -1), L"h\u00E9llo");
  EXPECT_EQ(buf.size(), 6u);
  EXPECT_STREQ(convert_utf8_to_u16_buf(buf, "abc\0def", 7), L"abc");
  EXPECT_EQ(buf.size(), 4u);
  EXPECT_STREQ(convert_utf8_to_u16_buf(buf, "abcdef", 2), L"ab");

  // Invalid UTF-8 yields an empty string, whereas empty input yields null.
  const wchar_t *bad = convert_utf8_to_u16_buf(buf, "ab\xC0\x80", -1);
  ASSERT_NE(bad, nullptr);
  EXPECT_STREQ(bad, L"");
  EXPECT_EQ(buf.size(), 1u);
}

TEST(UnicodeVectors, PathToWide)
{
  tmv::Vector<wchar_t> buf;
  const wchar_t *w = convert_path_to_u16(buf, "dir/f\xC3\xA9.txt", -1);
  EXPECT_EQ(buf.size(), 10u);
  EXPECT_EQ(w[10], 0); // the terminator stays behind the count
  EXPECT_STREQ(w, L"dir/f\u00E9.txt");
  convert_path_to_u16(buf, "bad\xFF", -1);
  EXPECT_EQ(buf.size(), 0u);

  wchar_t out[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  EXPECT_EQ(convert_path_to_u16_c(out, 8, "", -1), out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(convert_path_to_u16_c(out, 8, "a/b", -1), out);
  EXPECT_STREQ(out, L"a/b");
  EXPECT_EQ(convert_path_to_u16_c(out, 8, "a/b", 1), out);
  EXPECT_STREQ(out, L"a");
  EXPECT_EQ(convert_path_to_u16_c(out, 8, "\xC3", -1), nullptr);
}

TEST(UnicodeVectors, LocalEncodingIsCopied)
{
  tmv::Vector<char> buf;
  // The code page has no effect: five bytes are copied, and the terminator makes 6.
  EXPECT_STREQ(acp_to_utf8("caf\xC3\xA9", buf, 1252), "caf\xC3\xA9");
  EXPECT_EQ(buf.size(), 6u);
  EXPECT_STREQ(acp_to_utf8(nullptr, buf, 0), "");
  EXPECT_EQ(buf.size(), 1u);
}

namespace
{
const char *g_cond = nullptr;
bool record_cond(bool, const char *, int, const char *, const char *cond, const char *, const TamroSafeArg *, int)
{
  g_cond = cond;
  return false;
}
} // namespace

TEST(UnicodeVectors, SharedBufferOnlyOnMainThread)
{
  init_main_thread_id(); // the kernel's start-up marks the main thread
  const wchar_t *first = convert_utf8_to_u16("first", -1);
  EXPECT_STREQ(first, L"first");
  // This call overwrites the shared buffer, so first must not be read after it.
  EXPECT_STREQ(convert_utf8_to_u16("\xC3\xA9t\xC3\xA9", -1), L"\u00E9t\u00E9");

  auto prev = tsg_assertion_handler;
  tsg_assertion_handler = &record_cond;
  const wchar_t *other = nullptr;
  // Joining before the handler is restored keeps the worker's failed check in record_cond and
  // makes both results ready to read.
  std::thread([&] { other = convert_utf8_to_u16("x", -1); }).join();
  tsg_assertion_handler = prev;
  EXPECT_STREQ(other, L"???");
  EXPECT_STREQ(g_cond, "is_main_thread()");
}
