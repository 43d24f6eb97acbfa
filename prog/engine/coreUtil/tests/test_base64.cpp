/*
 * Checks Base64 encoding and decoding in the standard and the URL-safe alphabet, and how the
 * object's buffer grows and is reused. Most cases go through two helpers: encoded() compares
 * length() with the text produced, and decoded() puts a guard byte behind the output to catch a
 * write past decodeLength().
 */
#include <util/tmv_base64.h>
#include <util/tmv_string.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>
#include <string>
#include <vector>

static std::string encoded(const std::string &bytes, bool urlsafe = false)
{
  Base64 b;
  if (urlsafe)
    b.encode_urlsafe((const unsigned char *)bytes.data(), int(bytes.size()));
  else
    b.encode((const unsigned char *)bytes.data(), int(bytes.size()));
  EXPECT_EQ(b.length(), int(strlen(b.c_str())));
  return b.c_str();
}

static std::string decoded(const char *text)
{
  Base64 b;
  b = text;
  // One byte more than decodeLength(): for "YQ==" that is 2 bytes, of which out[1] must still be
  // 0xCC after decoding.
  std::vector<unsigned char> out(size_t(b.decodeLength()) + 1, 0xCC);
  int n = b.decode(out.data());
  EXPECT_LE(n, b.decodeLength());
  EXPECT_EQ(out[size_t(b.decodeLength())], 0xCC) << "wrote past decodeLength()";
  return std::string((const char *)out.data(), size_t(n));
}

TEST(Base64, Rfc4648TestVectors)
{
  struct Case
  {
    // The bytes are compared as C strings, so no case here can hold a NUL byte; the round trip
    // test below covers that value.
    const char *bytes, *standard, *urlsafe;
  } cases[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"abc", "YWJj", "YWJj"},
    {"ab", "YWI=", "YWI"},
    {"a", "YQ==", "YQ"},
    {"\xFB\xFF", "+/8=", "-_8"},
    {"\xFB\xEF\xBE", "++++", "----"},
    {"\xFF\xFF\xFF", "////", "____"},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(encoded(c.bytes), c.standard) << c.standard;
    EXPECT_EQ(encoded(c.bytes, true), c.urlsafe) << c.urlsafe;
    EXPECT_EQ(decoded(c.standard), c.bytes) << c.standard;
    Base64 u;
    u = c.urlsafe;
    String s;
    u.decode_urlsafe(s);
    EXPECT_STREQ(s.str(), c.bytes) << c.urlsafe;
  }
}

TEST(Base64, AllByteValuesRoundTrip)
{
  std::string bytes;
  for (int i = 0; i < 256; i++)
    bytes.push_back(char(i));
  for (size_t n = 0; n <= bytes.size(); n++)
  {
    // The last n bytes of the 256: n = 2 gives FE FF, and n = 256 is the one part that holds the
    // zero byte. Running through all lengths meets each remainder of a division by 3, and so each
    // form of padding.
    std::string part = bytes.substr(256 - n);
    EXPECT_EQ(decoded(encoded(part).c_str()), part) << n;
  }
}

TEST(Base64, DecodeLength)
{
  struct Case
  {
    const char *text;
    int len;
  } cases[] = {{"YQ==", 1}, {"YWJj", 3}, {"==", 0}, {"", 0}, {"YWI=", 2}, {"Zm9vYg", 4}};
  for (const Case &c : cases)
  {
    Base64 b;
    b = c.text;
    EXPECT_EQ(b.decodeLength(), c.len) << c.text;
  }
  // An object that was never given a text must decode like an empty one.
  Base64 empty;
  EXPECT_EQ(empty.decodeLength(), 0);
  unsigned char out[1];
  EXPECT_EQ(empty.decode(out), 0);
}

TEST(Base64, DecodingSkipsBlanksAndStopsAtPadding)
{
  struct Case
  {
    // A single character carries 6 bits, less than a byte, so "Y" decodes to nothing. In "Y*=="
    // the Y is 24 and the star counts as 0, which gives 24 * 4 = 96, the backquote.
    const char *text, *bytes;
  } cases[] = {
    {"YW Jj", "abc"},
    {"YW\nJj", "abc"},
    {" Y W J j ", "abc"},
    {"YQ", "a"},
    {"YQ\n", "a"},
    {"YWI", "ab"},
    {"Y", ""},
    {"=YWJj", ""},
    {"YQ==YWJj", "a"},
    {"Y*==", "`"}, // a character outside the alphabet counts as 'A'
  };
  for (const Case &c : cases)
    EXPECT_EQ(decoded(c.text), c.bytes) << testing::PrintToString(c.text);
}

TEST(Base64, DecodeIntoStringStopsAtNulByte)
{
  Base64 b;
  // The length is given because the NUL in the middle would end the literal early: all 5 bytes are
  // encoded, and the String shows the first 2.
  b.encode((const unsigned char *)"ab\0cd", 5);
  String s;
  b.decode(s);
  EXPECT_STREQ(s.str(), "ab");
  // Decoding an empty text must replace the "ab" the String still holds.
  b = "";
  b.decode(s);
  EXPECT_STREQ(s.str(), "");
  EXPECT_EQ(s.length(), 0);
}

TEST(Base64, BufferIsReusedWhileLargeEnough)
{
  Base64 b;
  b = "a longer text than the next";
  const char *buf = b.c_str();
  int cap = b.capacity();
  // 27 characters and the NUL.
  EXPECT_EQ(cap, 28);
  b = "short";
  EXPECT_EQ(b.c_str(), buf);
  EXPECT_EQ(b.capacity(), cap);
  EXPECT_EQ(b.length(), 5);
  b.encode((const unsigned char *)"abc", 3);
  EXPECT_EQ(b.c_str(), buf);
  EXPECT_STREQ(b.c_str(), "YWJj");
  b.encode(nullptr, 0);
  EXPECT_STREQ(b.c_str(), "");
  EXPECT_EQ(b.length(), 0);
  // More than the capacity: exactly what is needed.
  std::string big(100, 'x');
  b.encode((const unsigned char *)big.data(), 100);
  // (400 + 12) / 3 + 2 = 139 in whole numbers, enough for the 136 characters (34 groups of 4) and
  // the NUL.
  EXPECT_EQ(b.capacity(), (100 * 4 + 12) / 3 + 2);
  EXPECT_EQ(b.length(), 136);
}

TEST(Base64, TextBeyondThe32BitLengthIsRefused)
{
  Base64 b;
  b = "kept buffer";
  const unsigned char byte = 0;
  // The sizes are computed without overflow; the call fails before it reads any input byte.
  b.encode(&byte, INT_MAX);
  EXPECT_STREQ(b.c_str(), "");
  EXPECT_EQ(b.length(), 0);
  // The 11 characters of "kept buffer" and the NUL: the refused call empties the text but keeps
  // the buffer.
  EXPECT_EQ(b.capacity(), 12);
}
