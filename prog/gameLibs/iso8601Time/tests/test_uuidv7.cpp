/*
 * The generator is checked by its fixed bits, its time field and the absence of repeats, since its
 * random bits can't be predicted. The text functions are checked with one fixed identifier,
 * written out, read back and then damaged in different ways.
 */
#include <uuidv7.h>

#include <gtest/gtest.h>
#include <chrono>
#include <set>
#include <string.h>
#include <string>

namespace
{
long long now_ms()
{
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
// Rebuilds the 48-bit time from the first six bytes, most significant first.
long long uuid_ms(const unsigned char *u)
{
  long long ms = 0;
  for (int i = 0; i < 6; i++)
    ms = ms << 8 | u[i];
  return ms;
}
} // namespace

TEST(UuidV7, LayoutTimeAndUniqueness)
{
  std::set<std::string> seen;
  for (int i = 0; i < 200; i++)
  {
    long long before = now_ms();
    unsigned char u[16];
    uuidv7(u);
    long long after = now_ms();
    // The high four bits of byte 6 are the version, and the top two bits of byte 8 are the
    // variant, binary 10.
    EXPECT_EQ(u[6] >> 4, 7);
    EXPECT_EQ(u[8] >> 6, 2);
    // The two clock readings around the call bound the stored time, which holds as long as the
    // system clock is not set back meanwhile.
    EXPECT_GE(uuid_ms(u), before);
    EXPECT_LE(uuid_ms(u), after);
    seen.insert(std::string(reinterpret_cast<char *>(u), 16));
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(UuidV7, TextFormRoundTrip)
{
  const unsigned char u[16] = {0x01, 0x8f, 0xa2, 0x3b, 0x4c, 0x5d, 0x7e, 0x6f, 0x80, 0x91, 0xa2, 0xb3, 0xc4, 0xd5, 0xe6,
    0xf7};
  char buf[37];
  memset(buf, 'x', sizeof(buf));
  ASSERT_EQ(uuidv7_snprintf(u, buf, 37), 36);
  EXPECT_STREQ(buf, "018fa23b-4c5d-7e6f-8091-a2b3c4d5e6f7");

  // One byte short of the terminator: the untouched 'x' shows that the size is checked before
  // anything is written.
  char small[36];
  memset(small, 'x', sizeof(small));
  EXPECT_EQ(uuidv7_snprintf(u, small, 36), 0);
  EXPECT_EQ(small[0], 'x');

  unsigned char back[16];
  EXPECT_TRUE(uuid7_from_string(buf, 36, back));
  EXPECT_EQ(memcmp(back, u, 16), 0);
  EXPECT_TRUE(uuid7_from_string("018FA23B-4C5D-7E6F-8091-A2B3C4D5E6F7", 36, back));
  EXPECT_EQ(memcmp(back, u, 16), 0);

  // Version and variant are not checked.
  EXPECT_TRUE(uuid7_from_string("00000000-0000-0000-0000-000000000000", 36, back));
}

TEST(UuidV7, MalformedTextIsRefused)
{
  // One digit too many, one too few, a shifted dash, a wrong separator, a bad last digit, and good
  // text with a wrong length.
  const struct
  {
    const char *text;
    int len;
  } cases[] = {
    {"018fa23b-4c5d-7e6f-8091-a2b3c4d5e6f70", 37},
    {"018fa23b-4c5d-7e6f-8091-a2b3c4d5e6f", 35},
    {"018fa23b4-c5d-7e6f-8091-a2b3c4d5e6f7", 36},
    {"018fa23b-4c5d-7e6f-8091+a2b3c4d5e6f7", 36},
    {"018fa23b-4c5d-7e6f-8091-a2b3c4d5e6fg", 36},
    {"018fa23b-4c5d-7e6f-8091-a2b3c4d5e6f7", 0},
  };
  for (const auto &c : cases)
  {
    unsigned char out[16];
    EXPECT_FALSE(uuid7_from_string(c.text, c.len, out)) << c.text;
  }

  // The bytes before the first bad digit are already written.
  unsigned char out[16];
  memset(out, 0, sizeof(out));
  EXPECT_FALSE(uuid7_from_string("018fa23b-4c5d-7e6f-z091-a2b3c4d5e6f7", 36, out));
  // The 'z' is the first digit of byte 8, so byte 7 is the last one stored.
  EXPECT_EQ(out[7], 0x6f);
  EXPECT_EQ(out[8], 0);
}
