/*
 * Checks how an include is named, found and merged into the text around it. The fixture gives each
 * test a directory of its own, put() fills it with files, and parseFile() parses one of them under
 * its real path, from which relative includes and error messages are worked out. The resolver and
 * the includes-as-params switch are global to DataBlock, so TearDown resets them before the next
 * test.
 */
#include "../blk_include.h"
#include "blk_test_streams.h"
#include "blk_test_text.h"
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace
{
class BlkInclude : public BlkTextTest
{
protected:
  fs::path dir;
  void SetUp() override
  {
    BlkTextTest::SetUp();
    // Process id and test name together keep parallel runs and other tests out of this directory.
    dir = fs::temp_directory_path() / ("blkinc_" + std::to_string(::getpid()) + "_" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override
  {
    DataBlock::setIncludeResolver(nullptr);
    DataBlock::parseIncludesAsParams = false;
    fs::remove_all(dir);
    BlkTextTest::TearDown();
  }
  std::string put(const std::string &rel, const std::string &text)
  {
    const fs::path p = dir / rel;
    fs::create_directories(p.parent_path());
    // Binary mode keeps line ends and zero bytes exactly as given, which the line numbers and the
    // binary cases rely on.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  bool parseFile(DataBlock &b, const std::string &path)
  {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The path goes along as the file name; without it, includes could not be looked up beside
    // this file.
    return parse_text(b, text, path.c_str());
  }
};

// resolveIncludePath changes its argument in place, so the text is returned and the success flag
// comes out through res if wanted.
std::string resolved(const char *name, bool *res = nullptr)
{
  String s(name);
  const bool r = DataBlock::resolveIncludePath(s);
  if (res)
    *res = r;
  return s.str();
}
} // namespace

TEST_F(BlkInclude, RootResolverRules)
{
  bool r = true;
  // Relies on no resolver being set yet: a '#' name then stays as it is and counts as unresolved.
  EXPECT_EQ(resolved("#a.blk", &r), "#a.blk");
  EXPECT_FALSE(r);
  DataBlock::setRootIncludeResolver(nullptr);
  EXPECT_EQ(resolved("#a.blk", &r), "./a.blk");
  EXPECT_TRUE(r);
  DataBlock::setRootIncludeResolver("data");
  EXPECT_EQ(resolved("#sub/a.blk"), "data/sub/a.blk");
  // The root and the rest of the name are joined with a '/' without looking for one already there,
  // hence the double slash.
  EXPECT_EQ(resolved("#/cfg/a.blk"), "data//cfg/a.blk");
  EXPECT_EQ(resolved("#"), "data/");
  // A name with a '%' mount counts as resolved although its text does not change.
  EXPECT_EQ(resolved("%mnt/x.blk", &r), "%mnt/x.blk");
  EXPECT_TRUE(r);
  for (const char *plain : {"x.blk", "../x.blk", ""})
  {
    EXPECT_EQ(resolved(plain, &r), plain);
    EXPECT_FALSE(r);
  }
}

TEST_F(BlkInclude, NamesWithoutResolverArePlacedBesideTheIncludingFile)
{
  const struct
  {
    const char *name, *from, *want;
  } cases[] = {{"sub/base.blk", "dir/main.blk", "dir/sub/base.blk"}, {":/x/base.blk", "dir/main.blk", "x/base.blk"},
    {"/abs/base.blk", "dir/main.blk", "/abs/base.blk"}, {"%m/a.blk", "dir/main.blk", "%m/a.blk"},
    {"a.blk", "", "a.blk"}, {"a.blk", "main.blk", "a.blk"}, {"a.blk", "c:main.blk", "c:a.blk"},
    {"a.blk", "d\\main.blk", "d\\a.blk"}, {"#a.blk", "dir/main.blk", "dir/#a.blk"}};
  for (const auto &c : cases)
  {
    String n(c.name);
    dblk::resolve_include_name(n, c.from);
    EXPECT_STREQ(n.str(), c.want) << c.name << " from " << c.from;
  }
}

TEST_F(BlkInclude, IncludedTextIsParsedInPlace)
{
  // The block opened here is closed by the including text.
  put("sub/base.blk", "\xEF\xBB\xBF"
                      "a:i=1\nb{ c:t=x");
  const std::string main = put("main.blk", "first:i=0\ninclude \"sub/base.blk\"\n d:i=2 }\nlast:i=3\n");
  DataBlock b;
  ASSERT_TRUE(parseFile(b, main)) << errors();
  // The dump lists the params of a block before its child blocks, so last comes ahead of b
  // although it follows it in the text.
  std::string want = "<null>{first:2=00000000;a:2=01000000;last:2=03000000;b{c:1=\"x\";d:2=02000000;}}";
  EXPECT_EQ(dump_tree(b), want);
}

TEST_F(BlkInclude, ErrorsNameTheFileAndLineTheyBelongTo)
{
  put("inc.blk", "ok:i=1\n\nbad here\n");
  const std::string main = put("main.blk", "x:i=1\n\ninclude inc.blk\n");
  DataBlock b;
  EXPECT_FALSE(parseFile(b, main));
  ASSERT_EQ(sink.got.size(), 1u);
  EXPECT_EQ(sink.got[0].text, "BLK error '" + (dir / "inc.blk").string() + "',3: syntax error:\n\nbad here\n");

  sink.got.clear();
  put("good.blk", "// one\n/* two\n three */\nok:i=1\n");
  const std::string after = put("after.blk", "x:i=1\ninclude 'good.blk'\n\nwrong here\n");
  DataBlock c;
  EXPECT_FALSE(parseFile(c, after));
  ASSERT_EQ(sink.got.size(), 1u);
  EXPECT_EQ(sink.got[0].text, "BLK error '" + after + "',4: syntax error:\n\nwrong here\n");

  sink.got.clear();
  const std::string missing = put("missing.blk", "x:i=1\n\ninclude none.blk\n");
  DataBlock d;
  EXPECT_FALSE(parseFile(d, missing));
  ASSERT_EQ(sink.got.size(), 1u);
  EXPECT_EQ(sink.got[0].text, "BLK error '" + missing + "',3: can't open include file '" +
                                (dir / "none.blk").string() + "':\n\n \n");
}

TEST_F(BlkInclude, ZeroBytesReadAsSpacesAndRootResolverFindsFiles)
{
  // The length of 13 is needed because the string would otherwise end at the zero byte in the
  // middle.
  put("cfg/z.blk", std::string("a:i=1;\0b:i=2\n", 13));
  DataBlock::setRootIncludeResolver(dir.string().c_str());
  DataBlock b;
  // The including file's directory does not exist, so the file can be found only through the root.
  ASSERT_TRUE(parse_text(b, "include '#cfg/z.blk'\n", "elsewhere/main.blk")) << errors();
  EXPECT_EQ(dump_tree(b), "<null>{a:2=01000000;b:2=02000000;}");
}

TEST_F(BlkInclude, SelfInclusionAndDeepNestingAreErrors)
{
  const std::string self = put("self.blk", "a:i=1\ninclude self.blk\n");
  DataBlock b;
  EXPECT_FALSE(parseFile(b, self));
  ASSERT_EQ(sink.got.size(), 1u);
  EXPECT_NE(sink.got[0].text.find("includes itself"), std::string::npos) << sink.got[0].text;

  sink.got.clear();
  put("p.blk", "include q.blk\n");
  // Neither file includes itself directly; q comes back through p, so the whole chain of open
  // files has to be checked and not just the innermost one.
  const std::string q = put("q.blk", "include p.blk\n");
  DataBlock c;
  EXPECT_FALSE(parseFile(c, q));
  ASSERT_EQ(sink.got.size(), 1u);
  EXPECT_NE(sink.got[0].text.find("includes itself"), std::string::npos) << sink.got[0].text;

  sink.got.clear();
  // The 41 files all have different names, so only the nesting limit can stop this chain. One
  // message is expected, not one for each level left.
  for (int i = 0; i < 40; i++)
    put("n" + std::to_string(i) + ".blk", "include n" + std::to_string(i + 1) + ".blk\n");
  put("n40.blk", "end:i=1\n");
  DataBlock d;
  EXPECT_FALSE(parseFile(d, (dir / "n0.blk").string()));
  ASSERT_EQ(sink.got.size(), 1u);
  EXPECT_NE(sink.got[0].text.find("nested too deep"), std::string::npos) << sink.got[0].text;
}

TEST_F(BlkInclude, IncludesAsParams)
{
  DataBlock::parseIncludesAsParams = true;
  DataBlock b;
  // The file does not exist and no resolver is set, so success shows that the name is stored
  // without opening anything.
  ASSERT_TRUE(parse_text(b, "include \"#x/none.blk\"\n"));
  EXPECT_EQ(dump_tree(b), "<null>{@include:1=\"#x/none.blk\";}");
}

TEST_F(BlkInclude, BinaryIncludeGivesTheSameTreeAsItsText)
{
  const std::string body = "a:i=1\nname:t=\"x y\"\npos:p3=1,2,3\nsub{ on:b=yes; deep{ v:r=0.5 } }\n";
  DataBlock src;
  ASSERT_TRUE(parse_text(src, body, "src.blk")) << errors();
  ASSERT_TRUE(dblk::save_to_binary_file(src, (dir / "bin.blk").string().c_str()));
  put("text.blk", body);

  DataBlock viaBinary, viaText;
  ASSERT_TRUE(parseFile(viaBinary, put("m1.blk", "first:i=0\ninclude \"bin.blk\"\nlast:i=3\n"))) << errors();
  ASSERT_TRUE(parseFile(viaText, put("m2.blk", "first:i=0\ninclude \"text.blk\"\nlast:i=3\n"))) << errors();
  EXPECT_EQ(dump_tree(viaBinary), dump_tree(viaText));
  EXPECT_TRUE(viaBinary == viaText);

  // A binary file that does not load is an error of the including file.
  std::string broken = std::string(1, '\x01') + "\xFF\xFF\xFF\xFF";
  put("broken.blk", broken);
  DataBlock b;
  EXPECT_FALSE(parseFile(b, put("m3.blk", "include \"broken.blk\"\n")));
  EXPECT_NE(errors().find("can't include binary BLK file"), std::string::npos) << errors();
}

TEST_F(BlkInclude, FileNotifyHearsTheFileAndEveryIncludeInOrder)
{
  struct Recorder : DataBlock::IFileNotify
  {
    std::vector<std::string> names;
    // The name is copied into a std::string, so the pointer need not outlive the call.
    void onFileLoaded(const char *fname) override { names.push_back(fname); }
  } rec;
  put("a.blk", "a:i=1\ninclude \"sub/b.blk\"\n");
  put("sub/b.blk", "b:i=2\n");
  const std::string main = put("main.blk", "include \"a.blk\"\nm:i=0\n");
  DataBlock blk;
  ASSERT_TRUE(blk.load(main.c_str(), &rec)) << errors();
  EXPECT_EQ(blk.getInt("b", 0), 2);
  // The outer file is heard before the files it includes, and nested names arrive as full paths.
  ASSERT_EQ(rec.names.size(), 3u);
  EXPECT_EQ(rec.names[0], main);
  EXPECT_EQ(rec.names[1], (dir / "a.blk").string());
  EXPECT_EQ(rec.names[2], (dir / "sub/b.blk").string());
}
