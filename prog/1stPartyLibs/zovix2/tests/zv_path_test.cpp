/*
 * Fixes what ZvPath makes of a text and what its operations return, mostly by building a path,
 * applying one operation and comparing the resulting string. Construction already normalises, so
 * expected values show that step too: backslashes become '/', a leading "./" and one trailing '/'
 * go, and a leading '~' becomes the home directory. Inner "." and ".." survive it and are resolved
 * by simplify(). The last test covers combineUntrusted(), which joins a name to a folder or
 * refuses it.
 */
#include "zv_testUtil.h"
#include <zovix2/zv_fs.h>
#include <zovix2/zv_path.h>

// Returns a copy, so the text does not depend on the temporary paths passed in.
static zv::string S(const ZvPath &p) { return p.str(); }

// Just one trailing '/' is removed, so "a//" keeps the other. '~' is replaced by the home
// directory plus '/', which leaves two slashes in "~/x" and makes "~x" the same as x in the home
// directory.
TEST(ZvPath, Normalisation)
{
  const zv::string home = ZvFs::getHomeDir().str();
  struct Case
  {
    const char *in;
    zv::string out;
  } cases[] = {
    {"a\\b\\c", "a/b/c"},
    {"a/b/", "a/b"},
    {"a//", "a/"},
    {"/", "/"},
    {"./a", "a"},
    {".", "."},
    {"./", "."},
    {"a/./../b", "a/./../b"},
    {"", ""},
    {"~/x", home + "//x"},
    {"~x", home + "/x"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(S(ZvPath(c.in)), c.out) << c.in;

  ZvPath p("plain");
  EXPECT_FALSE(p.utf);
  // Assigning new text works out utf again; assigning another path carries it over.
  p = zv::string("d\xc3\xa9j\xc3\xa0");
  EXPECT_TRUE(p.utf);
  ZvPath copy;
  copy = p;
  EXPECT_TRUE(copy.utf);
  EXPECT_EQ(ZvPath("x\\").str(), "x");
}

TEST(ZvPath, OrderingIsBytewiseAndCaseSensitive)
{
  EXPECT_NE(ZvPath("A"), ZvPath("a"));
  EXPECT_TRUE(ZvPath("A") < ZvPath("a"));
  EXPECT_TRUE(ZvPath("a") < ZvPath("a/b"));
  // '/' is 0x2F and 'b' 0x62, so what lies below a directory sorts before longer names with the
  // same beginning.
  EXPECT_TRUE(ZvPath("a/b") < ZvPath("ab"));
  EXPECT_TRUE(ZvPath("z") < ZvPath("\xc3\xa9")); // bytes above 0x7F order after ASCII
  EXPECT_EQ(ZvPath("a/b"), ZvPath("a\\b"));
}

// append() puts a '/' between the parts without looking at the second one, hence "a//b" for "/b";
// an empty side adds no separator.
TEST(ZvPath, JoiningAndTakingApart)
{
  EXPECT_EQ(S(ZvPath("a").append("b")), "a/b");
  EXPECT_EQ(S(ZvPath("a/").append("b")), "a/b");
  EXPECT_EQ(S(ZvPath("a").append("/b")), "a//b");
  EXPECT_EQ(S(ZvPath("a").append("")), "a");
  EXPECT_EQ(S(ZvPath().append("b\\c")), "b/c");
  EXPECT_EQ(S(ZvPath("b").prepend("/a")), "/a/b");
  EXPECT_EQ(S(ZvPath().prepend("a/")), "a");
  EXPECT_EQ(S(ZvPath(ZvPath("/x"), ZvPath("y"))), "/x/y");
  EXPECT_EQ(S(ZvPath::combine(ZvPath("/x"), "")), "/x");
  EXPECT_EQ(S(ZvPath::makeFullPath(ZvPath("/base"), ZvPath("/abs"))), "/abs");
  EXPECT_EQ(S(ZvPath::makeFullPath(ZvPath("/base"), ZvPath("rel"))), "/base/rel");

  EXPECT_EQ(S(ZvPath("/").file()), "");
  EXPECT_EQ(S(ZvPath("d/f.txt").file()), "f.txt");
  // The last component is normalised as a path of its own, so a '~' that was literal inside
  // "dir/~x" is expanded here.
  EXPECT_EQ(S(ZvPath("dir/~x").file()), ZvFs::getHomeDir().str() + "/x");
  EXPECT_EQ(S(ZvPath("/a").base()), "/");
  EXPECT_EQ(S(ZvPath("a").base()), "");
  EXPECT_EQ(S(ZvPath("/a/b").base()), "/a");
  // The first component of a full path is the empty one before the '/', so shift() only makes it
  // relative.
  EXPECT_EQ(S(ZvPath("/a/b").shift()), "a/b");
  EXPECT_EQ(S(ZvPath("a").shift()), "");
  EXPECT_EQ(S(ZvPath("q").root()), "/");
  EXPECT_TRUE(ZvPath("/a").full());
  EXPECT_FALSE(ZvPath("a").full());
  EXPECT_FALSE(ZvPath("/a").isLong());
  EXPECT_STREQ(ZvPath("/a").noLongPrefixPath(), "/a");

  zv::string_vector parts{"stale"};
  ZvPath("/a/b").splitPath(parts);
  EXPECT_EQ(parts, (zv::string_vector{"", "a", "b"}));
}

// A dot starts an extension only inside the last component and not as its first character.
TEST(ZvPath, Extensions)
{
  EXPECT_EQ(ZvPath("dir/file.txt").ext(), "txt");
  EXPECT_EQ(ZvPath("file.txt").ext(), "txt");
  EXPECT_EQ(ZvPath(".profile").ext(), "");
  EXPECT_EQ(ZvPath("dir.d/file").ext(), "");
  EXPECT_EQ(ZvPath("a.").ext(), "");
  EXPECT_EQ(S(ZvPath("dir.d/file").noExt()), "dir.d/file");
  EXPECT_EQ(S(ZvPath("d/a.tar.gz").noExt()), "d/a.tar");
  for (const char *e : {"bin", ".bin"})
  {
    ZvPath p("a.txt");
    p.setExt(e);
    EXPECT_EQ(S(p), "a.bin");
  }
  ZvPath p("a.txt");
  // An empty extension keeps the dot, unlike noExt().
  p.setExt("");
  EXPECT_EQ(S(p), "a.");
}

// match() tests the whole path and '*' also crosses '/'; fileMatch() tests the last component
// alone. An empty path matches nothing, although maskMatch() itself accepts "*" for an empty text.
TEST(ZvPath, Masks)
{
  const ZvPath p("dir/x.txt");
  EXPECT_TRUE(p.match("*.txt"));
  EXPECT_FALSE(p.match("?.txt"));
  EXPECT_TRUE(p.fileMatch("?.txt"));
  EXPECT_TRUE(p.match("dir\\*")); // the string mask is normalised
  EXPECT_TRUE(p.match("dir/*/")); // and loses its trailing '/'
  EXPECT_TRUE(p.match(ZvPath("d**t")));
  EXPECT_FALSE(ZvPath().match("*"));
  EXPECT_FALSE(ZvPath("a//").fileMatch("*"));  // empty last component
  EXPECT_TRUE(ZvPath::maskMatch("abc", "a*"));
  EXPECT_FALSE(ZvPath::maskMatch("", "*x"));
  EXPECT_TRUE(ZvPath::maskMatch("", "*"));
  EXPECT_FALSE(ZvPath::maskMatch("ab", "a?b"));
  // The '*' has to reach past the first b to the last one.
  EXPECT_TRUE(ZvPath::maskMatch("aXbYb", "a*b"));
  EXPECT_FALSE(ZvPath::maskMatch("abc", "ABC"));
}

TEST(ZvPath, RelationsAndSimplify)
{
  EXPECT_TRUE(ZvPath("/a").isRootOf(ZvPath("/a/b")));
  EXPECT_FALSE(ZvPath("/a").isRootOf(ZvPath("/ab")));
  EXPECT_FALSE(ZvPath("/a").isRootOf(ZvPath("/a")));

  struct Case
  {
    // In "a/../../b" the first ".." removes a and the second finds nothing to remove and is
    // dropped, leaving "b". Empty components stay.
    const char *in, *out;
  } simple[] = {{"/a/./b/../c", "/a/c"}, {"/..", "/"}, {"a/../../b", "b"}, {"a//b", "a//b"}, {"", ""}, {"./x/.", "x"}};
  for (const Case &c : simple)
    EXPECT_EQ(S(ZvPath(c.in).simplify()), c.out) << c.in;

  EXPECT_EQ(S(ZvPath::relative(ZvPath("/a/b/c"), ZvPath("/a"))), "b/c");
  // The common part is "/a"; the one component left of the base gives "..", then x follows.
  EXPECT_EQ(S(ZvPath::relative(ZvPath("/a/x"), ZvPath("/a/b"))), "../x");
  EXPECT_EQ(S(ZvPath::relative(ZvPath("/a"), ZvPath("/a"))), "");
  EXPECT_EQ(S(ZvPath("/a/B").relative(ZvPath("/a/b"))), "../B");

  auto tree = [](const char *p) {
    zv::string_vector out;
    for (const ZvPath &t : ZvPath(p).tree())
      out.push_back(t.str());
    return out;
  };
  EXPECT_EQ(tree("/a/b"), (zv::string_vector{"/", "/a", "/a/b"}));
  EXPECT_EQ(tree("a/b"), (zv::string_vector{"a", "a/b"}));
  EXPECT_EQ(tree("/"), (zv::string_vector{"/"}));
  EXPECT_EQ(tree(""), (zv::string_vector{""}));

  zv::string u;
  ZvPath("a/b").unify(u);
  EXPECT_EQ(u, "a/b");
}

TEST(ZvPath, CombineUntrustedRefusesEscapes)
{
  LogCapture log;
  const ZvPath folder("/games/g");
  struct Case
  {
    // A zv::string with an explicit length can carry the NUL byte of one case.
    zv::string name;
    const char *joined; // null: refused
  } cases[] = {
    {"data/a.bin", "/games/g/data/a.bin"},
    {"data\\sub\\b.bin", "/games/g/data/sub/b.bin"},
    {"./x//y/.", "/games/g/x/y"},
    {"a~b/c", "/games/g/a~b/c"},
    {"..", nullptr},
    {"a/../../etc/passwd", nullptr},
    {"..\\x", nullptr},
    {"/etc/passwd", nullptr},
    {"\\etc", nullptr},
    {"~/.ssh/id", nullptr},
    {"a/~root/x", "/games/g/a/~root/x"},
    {"..x/a..", "/games/g/..x/a.."},
    {zv::string("a\0b", 3), nullptr},
    {"", nullptr},
    {"./", nullptr},
  };
  for (const Case &c : cases)
  {
    // A refusal must leave the output path as it was, which this preset value shows.
    ZvPath out("untouched");
    const bool ok = ZvPath::combineUntrusted(folder, c.name, out);
    EXPECT_EQ(ok, c.joined != nullptr) << c.name;
    EXPECT_EQ(out.str(), c.joined ? c.joined : "untouched") << c.name;
  }
  EXPECT_TRUE(LogCapture::contains("Unsafe path ~/.ssh/id refused"));
  ZvPath out;
  ASSERT_TRUE(ZvPath::combineUntrusted(ZvPath(), "\xc3\xa9.txt", out));
  EXPECT_EQ(out.str(), "\xc3\xa9.txt");
  EXPECT_TRUE(out.utf);
}
