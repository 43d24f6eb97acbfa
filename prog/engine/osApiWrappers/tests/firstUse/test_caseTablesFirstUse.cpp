// The case-insensitive comparisons in a program that calls nothing first: no start-up call, and no unit of the
// engine but the case tables' own.
#include <osApiWrappers/tmv_localConv.h>
#include <gtest/gtest.h>
#include <string.h>

namespace
{
int sign(int v) { return (v > 0) - (v < 0); }
} // namespace

// The expected signs pin down the folding rule: "a" sorts before "_" because letters are compared
// in upper case ('A' is 65, '_' is 95, 'a' is 97). Bytes above 127 are not folded, so 0xA9 stays
// greater than 0x89.
TEST(CaseTablesFirstUse, ComparisonsAreRightBeforeAnyCall)
{
  struct Case
  {
    const char *a, *b;
    int expected; // the sign of dd_stricmp
  };
  const Case cases[] = {
    {"clamp", "wrap", -1}, {"wrap", "clamp", 1}, {"Abc", "aBC", 0}, {"a", "_", -1}, {"TEX_Clamp", "tex_clamp", 0},
    {"abc", "abcd", -1}, {"", "", 0}, {"Caf\xC3\xA9", "CAF\xC3\x89", 1},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(sign(dd_stricmp(c.a, c.b)), c.expected);
    EXPECT_EQ(sign(dd_strnicmp(c.a, c.b, 64)), c.expected);
    // The extra byte takes in the terminator of a, so that "abc" differs from "abcd" at the fourth
    // byte.
    EXPECT_EQ(sign(dd_memicmp(c.a, c.b, int(strlen(c.a)) + 1)), c.expected);
  }
  EXPECT_EQ(dd_strnicmp("clampX", "CLAMPy", 5), 0);
  const char text[] = "diffuse_wrap.dds";
  // The match starts after the eight characters of "diffuse_".
  EXPECT_EQ(dd_stristr(text, int(sizeof(text) - 1), "WRAP", 4), text + 8);
  EXPECT_EQ(dd_stristr(text, int(sizeof(text) - 1), "clamp", 5), nullptr);
  EXPECT_EQ(dd_charupr('q'), 'Q');
  EXPECT_EQ(dd_charlwr('Q'), 'q');
  char s[] = "Tex_Clamp/1";
  EXPECT_STREQ(dd_strupr(s), "TEX_CLAMP/1");
  EXPECT_STREQ(dd_strlwr(s), "tex_clamp/1");
}

TEST(CaseTablesFirstUse, TablesMapTheAsciiLettersAndRefillingKeepsThem)
{
  // Copied before the tables are filled again, to compare with afterwards.
  unsigned char up[256], lw[256];
  memcpy(up, uptab, sizeof(up));
  memcpy(lw, lwtab, sizeof(lw));
  for (int c = 0; c < 256; c++)
  {
    const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
    EXPECT_EQ(up[c], lower ? c - 32 : c) << c;
    EXPECT_EQ(lw[c], upper ? c + 32 : c) << c;
  }
  dd_init_local_conv();
  EXPECT_EQ(memcmp(up, uptab, sizeof(up)), 0);
  EXPECT_EQ(memcmp(lw, lwtab, sizeof(lw)), 0);
}
