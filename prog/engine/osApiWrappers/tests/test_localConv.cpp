/*
 * Pins down the ASCII case tables and the conversion, comparison and search functions built around
 * the same case rule. The first test uses a table and a comparison before dd_init_local_conv as
 * well as after it, so neither may depend on that call. The other tests call it first.
 */
#include <osApiWrappers/tmv_localConv.h>
#include <gtest/gtest.h>
#include <string>

TEST(LocalConv, TablesMapOnlyAsciiLettersBeforeAndAfterInitialisation)
{
  EXPECT_EQ(uptab['a'], 'A');
  EXPECT_LT(dd_stricmp("a", "b"), 0);

  dd_init_local_conv();
  EXPECT_EQ(uptab[0], 0);
  EXPECT_EQ(lwtab[0], 0);
  for (int c = 1; c < 256; c++)
  {
    bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
    // The two cases of an ASCII letter lie 32 apart: 'a' is 97 and 'A' is 65. Bytes from 128 up
    // must map to themselves.
    EXPECT_EQ(uptab[c], lower ? c - 32 : c) << c;
    EXPECT_EQ(lwtab[c], upper ? c + 32 : c) << c;
  }
  EXPECT_EQ(dd_charupr('q' + 0x100), 'Q'); // only the low byte counts
  EXPECT_EQ(dd_charlwr(0xC9), 0xC9);
}

TEST(LocalConv, InPlaceConversionKeepsUtf8AndNull)
{
  dd_init_local_conv();
  char s[] = "Caf\xC3\xA9_Dir/1";
  EXPECT_STREQ(dd_strupr(s), "CAF\xC3\xA9_DIR/1");
  EXPECT_STREQ(dd_strlwr(s), "caf\xC3\xA9_dir/1");
  EXPECT_EQ(dd_strupr(nullptr), nullptr);
  EXPECT_EQ(dd_strlwr(nullptr), nullptr);
}

TEST(LocalConv, ComparisonsIgnoreCaseAndOrderUnderscoreAfterLetters)
{
  dd_init_local_conv();
  EXPECT_EQ(dd_stricmp("Abc", "aBC"), 0);
  EXPECT_LT(dd_stricmp("a", "_"), 0);
  // The order comes from upper-cased bytes: 65 - 95 = -30. Folding to lower case would give 97 -
  // 95 = 2 and put the underscore first.
  EXPECT_EQ(dd_stricmp("a", "_"), 'A' - '_');
  EXPECT_LT(dd_stricmp("ab", "abc"), 0);
  EXPECT_GT(dd_stricmp("abd", "ABC"), 0);
  EXPECT_EQ(dd_stricmp("", ""), 0);

  EXPECT_EQ(dd_strnicmp("abcX", "ABCy", 3), 0);
  EXPECT_NE(dd_strnicmp("abcX", "ABCy", 4), 0);
  EXPECT_EQ(dd_strnicmp("x", "y", 0), 0);
  EXPECT_EQ(dd_strnicmp("x", "y", -5), 0);
  EXPECT_EQ(dd_strnicmp("ab", "AB", 100), 0); // stops at the common end
  EXPECT_LT(dd_strnicmp("ab", "abc", 100), 0);

  // Compares past NUL bytes.
  EXPECT_EQ(dd_memicmp("a\0B", "A\0b", 3), 0);
  EXPECT_LT(dd_memicmp("a\0B", "A\0c", 3), 0);
  EXPECT_EQ(dd_memicmp("a", "b", 0), 0);
}

TEST(LocalConv, CaseInsensitiveSearchInBoundedText)
{
  dd_init_local_conv();
  const char *text = "Path/To/File.BLK and more";
  EXPECT_EQ(dd_stristr(text, 25, "file.blk", 8), text + 8);
  // An empty needle matches at the start, whatever its pointer holds.
  EXPECT_EQ(dd_stristr(text, 25, "xyz", 0), text);
  EXPECT_EQ(dd_stristr(text, 15, "file.blk", 8), nullptr); // the match would end past text_len
  // The match covers offsets 8 to 15, so 16 is the smallest length that holds it.
  EXPECT_EQ(dd_stristr(text, 16, "file.blk", 8), text + 8);
  EXPECT_EQ(dd_stristr(text, 3, "path", 4), nullptr);
  EXPECT_EQ(dd_stristr(text, 25, "absent", 6), nullptr);
}
