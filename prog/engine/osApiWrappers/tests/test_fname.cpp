/*
 * Checks the helpers that work on path strings alone, without touching the disk: normalising,
 * comparing, splitting into folder, name and extension, and matching wildcards. Several tests are
 * tables of inputs and expected results. Others compare pointers, because some functions return a
 * position inside the caller's string or buffer, and null, empty and overlong input each have a
 * defined result.
 */
#include <osApiWrappers/tmv_direct.h>
#include <osApiWrappers/tmv_localConv.h>
#include <osApiWrappers/tmv_wildcard.h>
#include <gtest/gtest.h>
#include <string>

// Runs the in-place function on a writable copy. The added NUL ends the text for the C function,
// and returning c_str() builds a new string that stops at the first NUL, so leftovers behind a
// shortened path are dropped.
static std::string simplified(std::string s)
{
  s.push_back(0);
  dd_simplify_fname_c(s.data());
  return s.c_str();
}

TEST(SimplifyFname, NormalisesPaths)
{
  struct Case
  {
    const char *in, *out;
  } cases[] = {
    {"./a/./b/.", "a/b/"},
    {"a//b\\\\c/d", "a/b/c/d"},
    {"\\a\\b", "\\a/b"},
    {" \"a b\" ", "a b"},
    {"\t\r\n ", ""},
    {"", ""},
    {"x", "x"},
    {"./", ""},
    {"./.", "."}, // the leading "./" goes only while two characters remain
    {"././x", "x"},
    {"c:./x", "c:x"},
    {"a/.", "a/"},
    {"a/.hidden/.b", "a/.hidden/.b"},
    {"a/b/../c", "a/c"},
    {"a/b/..", "a/"},
    {"x/..", ""},
    {"a/../../b", "../b"},
    {"ab/cd/../../../x", "../x"},
    {"a/b/../../c", "c"},
    {"../x", "../x"},
    {"/..", "/.."},
    {"../../a/..", "../../"},
    {"c:a/../b", "c:b"},
    {"a/..b/c", "a/..b/c"},
    {"asset://x//y/../z", "asset://x/z"},
    {"b64://QUJD", "b64://QUJD"},
    {"%name/a//b", "%name/a/b"},
    {"%name", "%name"},
    {"%na\\me", "%na\\me"},
    {"asset://%mnt/a/./b", "asset://%mnt/a/b"},
    {"abcdefgh://x/./y", "abcdefgh:/x/y"}, // the ':' stands past the first 8 characters
    {"a\"b\"c\"d", "abc\"d"},
    {" \"\" \"q\" ", "q"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(simplified(c.in), c.out) << "input '" << c.in << "'";
  dd_simplify_fname_c(nullptr);
}

TEST(FnameEqual, ComparesNormalisedPathsWithoutCase)
{
  dd_init_local_conv();
  EXPECT_TRUE(dd_fname_equal("A/./b", "a//B"));
  EXPECT_TRUE(dd_fname_equal(nullptr, nullptr));
  EXPECT_FALSE(dd_fname_equal("a", nullptr));
  EXPECT_FALSE(dd_fname_equal(nullptr, "a"));
  // The left side first becomes dir/File.txt, and only then are the two compared without regard to
  // case.
  EXPECT_TRUE(dd_fname_equal("dir\\sub/../File.txt", "DIR/file.TXT"));
  EXPECT_FALSE(dd_fname_equal("dir/a.txt", "dir/b.txt"));
}

TEST(FnameEqual, OverlongPathsAreNeverEqual)
{
  dd_init_local_conv();
  // The longest path that still fits with its NUL.
  std::string longest(DD_MAX_PATH - 1, 'a');
  EXPECT_TRUE(dd_fname_equal(longest.c_str(), longest.c_str()));
  // Two paths that differ only past the limit must not be taken for the same file.
  std::string a = std::string(DD_MAX_PATH, 'a') + "/one", b = std::string(DD_MAX_PATH, 'a') + "/two";
  EXPECT_FALSE(dd_fname_equal(a.c_str(), b.c_str()));
  // Even the same overlong path is not equal to itself, since a path beyond the limit gives false
  // whatever it is compared with.
  EXPECT_FALSE(dd_fname_equal(a.c_str(), a.c_str()));
}

TEST(FnameParts, AppendSlash)
{
  // The arrays leave room for the added character. Either separator at the end counts as present,
  // and an empty string stays empty, because a lone '/' would mean the root folder.
  char a[8] = "a", b[8] = "a/", c[8] = "a\\", e[8] = "";
  dd_append_slash_c(a);
  dd_append_slash_c(b);
  dd_append_slash_c(c);
  dd_append_slash_c(e);
  dd_append_slash_c(nullptr);
  EXPECT_STREQ(a, "a/");
  EXPECT_STREQ(b, "a/");
  EXPECT_STREQ(c, "a\\");
  EXPECT_STREQ(e, "");
}

TEST(FnameParts, NameAndExtension)
{
  const char *p = "dir\\sub/x.y\\file.tar.gz";
  // The name starts after the last separator of either kind, and the dot in the folder x.y plays
  // no part.
  EXPECT_STREQ(dd_get_fname(p), "file.tar.gz");
  EXPECT_STREQ(dd_get_fname("a/b\\c"), "c");
  EXPECT_STREQ(dd_get_fname("plain"), "plain");
  EXPECT_EQ(dd_get_fname(nullptr), nullptr);
  const char *empty = "";
  EXPECT_EQ(dd_get_fname(empty), empty);

  // The only dot belongs to the folder, so the name has no extension.
  EXPECT_EQ(dd_get_fname_ext("a.b/c"), nullptr);
  const char *tgz = "c.tar.gz";
  // "c.tar" is 5 characters long, so the result points to the last dot inside the given string:
  // the extension is ".gz", dot included.
  EXPECT_EQ(dd_get_fname_ext(tgz), tgz + 5);
  EXPECT_EQ(dd_get_fname_ext(nullptr), nullptr);
  EXPECT_EQ(dd_get_fname_ext(""), nullptr);
}

TEST(FnameParts, Location)
{
  char out[64];
  // Inline data has no folder, although its prefix contains slashes.
  EXPECT_STREQ(dd_get_fname_location(out, "b64://ZGlyL2ZpbGU="), "");
  EXPECT_STREQ(dd_get_fname_location(out, "dir/sub/file.txt"), "dir/sub/");
  // The folder part is also normalised: x/.. cancels out and the backslashes turn into '/'.
  EXPECT_STREQ(dd_get_fname_location(out, "dir\\x/../sub\\file.txt"), "dir/sub/");
  EXPECT_STREQ(dd_get_fname_location(out, "c:file"), "c:");
  EXPECT_STREQ(dd_get_fname_location(out, "file"), "");
  // The output may be the same buffer as the input.
  char same[] = "a/b/c.txt";
  EXPECT_EQ(dd_get_fname_location(same, same), same);
  EXPECT_STREQ(same, "a/b/");
}

TEST(FnameParts, NameWithoutPathAndExtension)
{
  char buf[64];
  // buf receives the normalised path without its last extension, and the result points to the name
  // inside it. Only ".gz" goes, so "file.tar" remains.
  EXPECT_STREQ(dd_get_fname_without_path_and_ext(buf, sizeof(buf), "dir/./sub/file.tar.gz"), "file.tar");
  EXPECT_STREQ(buf, "dir/sub/file.tar");
  EXPECT_STREQ(dd_get_fname_without_path_and_ext(buf, sizeof(buf), "dir.d/name"), "name");
  EXPECT_STREQ(dd_get_fname_without_path_and_ext(buf, sizeof(buf), "\\name.ext"), "name");
  EXPECT_STREQ(dd_get_fname_without_path_and_ext(buf, sizeof(buf), "name"), "name");
  const char *empty = "";
  // For an empty or null name the argument itself comes back, not buf.
  EXPECT_EQ(dd_get_fname_without_path_and_ext(buf, sizeof(buf), empty), empty);
  EXPECT_EQ(dd_get_fname_without_path_and_ext(buf, sizeof(buf), nullptr), nullptr);
}

TEST(FnameParts, NameWithoutPathAndExtensionRefusesPathThatDoesNotFit)
{
  char buf[8] = "old";
  // Seven characters fit with their NUL; eight would have to be cut into another name.
  EXPECT_STREQ(dd_get_fname_without_path_and_ext(buf, sizeof(buf), "d/abc.x"), "abc");
  // "d/abcd.x" has 8 characters and would need 9 bytes. The buffer is emptied, so the "d/abc" of
  // the call before cannot pass for the result.
  const char *r = dd_get_fname_without_path_and_ext(buf, sizeof(buf), "d/abcd.x");
  EXPECT_EQ(r, buf);
  EXPECT_STREQ(r, "");
  // With size 0 nothing can be stored, yet the caller still gets an empty string and not null.
  EXPECT_STREQ(dd_get_fname_without_path_and_ext(buf, 0, "a"), "");
}

TEST(Wildcard, MatchesFileMasks)
{
  // fit is 1 only if the pattern covers the whole text. Case matters, brackets are ordinary
  // characters, '?' takes exactly one character and '*' may take none. For "*a*a" against "aaa"
  // the first star must take one 'a', or the pattern ends too early.
  struct Case
  {
    const char *pattern, *text;
    int fit;
  } cases[] = {
    {"*.blk", "a.blk", 1},
    {"*.blk", ".blk", 1},
    {"*.blk", "a.blkx", 0},
    {"*.blk", "a.BLK", 0},
    {"?", "", 0},
    {"?", "x", 1},
    {"a*", "a", 1},
    {"*?", "", 0},
    {"*?", "z", 1},
    {"[a]", "[a]", 1},
    {"[a]", "a", 0},
    {"", "", 1},
    {"", "a", 0},
    {"*", "", 1},
    {"**", "anything", 1},
    {"a*b*c", "aXbYbZc", 1},
    {"a*b*c", "aXbYbZ", 0},
    {"*a*a", "aaa", 1},
    {"??*.txt", "ab.txt", 1},
    {"??*.txt", "a.txt", 0},
    {"dir/*/f?le", "dir/x/file", 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(wildcardfit(c.pattern, c.text), c.fit) << "'" << c.pattern << "' vs '" << c.text << "'";

  // Many stars against a long near-miss must not take exponential time.
  std::string text(2000, 'a');
  // The text has no 'b', so each way of dividing it among the stars fails. A matcher that tried
  // them all would practically never return.
  EXPECT_EQ(wildcardfit("*a*a*a*a*a*a*a*a*a*a*a*b", text.c_str()), 0);
}
