// BLK text writers: exact bytes of the indented, compact and preview forms, quoting, kept comments, buffering,
// failing streams and files, and trees deeper than a recursive writer could handle.
#include "blk_test_stack.h"
#include "blk_test_text.h"
#include "blk_test_util.h"
#include <ioSys/tmv_dataBlockText.h>
#include <ioSys/tmv_memIo.h>
#include <testLocale/decimal_comma_locale.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

namespace
{
std::string text_of(const DataBlock &b, bool compact = false, int buf_size = 0)
{
  DynamicMemGeneralSaveCB cwr(tmpmem);
  bool ok = compact ? b.saveToTextStreamCompact(cwr, buf_size) : b.saveToTextStream(cwr, buf_size);
  EXPECT_TRUE(ok);
  // An empty tree writes nothing and may leave the stream without data, hence the fallback to "".
  return std::string(cwr.data() ? cwr.data() : "", size_t(cwr.size()));
}

// Returns the result through `whole` instead of checking it, because false is a normal answer
// here: it says the line budget ran out.
std::string preview_of(const DataBlock &b, int lines, int depth, int level, bool *whole)
{
  DynamicMemGeneralSaveCB cwr(tmpmem);
  *whole = dblk::print_to_text_stream_limited(b, cwr, lines, depth, level, 0);
  return std::string(cwr.data() ? cwr.data() : "", size_t(cwr.size()));
}

// Accepts `budget` bytes, then every write throws.
struct FailingSave : IBaseSave
{
  int budget, written = 0;
  explicit FailingSave(int b) : budget(b) {}
  void write(const void *, int size) override
  {
    // A write that does not fit is refused as a whole and `written` keeps its value: with a budget
    // of 10, a first write of 16 bytes throws with 0 bytes accepted. One that exactly fills the
    // budget still passes.
    if (written + size > budget)
      throw SaveException("disk full", written);
    written += size;
  }
  int tell() override { return written; }
  void seekto(int) override {}
  void seektoend(int) override {}
  const char *getTargetName() override { return "failing"; }
  void flush() override {}
};

// Sets the writer switches for one test and puts them back.
struct Switches
{
  // The values are captured on construction, so the object has to exist before a test touches the
  // switches.
  bool comments = DataBlock::parseCommentsAsParams, one = DataBlock::writeOneParamBlockCompact;
  ~Switches()
  {
    DataBlock::parseCommentsAsParams = comments;
    DataBlock::writeOneParamBlockCompact = one;
  }
};

// Names that mark an entry as a kept comment. The first two stand on a line of their own; the two
// _AFTER ones go behind the param written before them. A comment among child blocks is a block
// with such a name, holding one string of the same name.
const char LINE_C[] = "@\x0c\x01", BLOCK_C[] = "@\x0c\x02", LINE_AFTER[] = "@\x0c\x11", BLOCK_AFTER[] = "@\x0c\x12";

// Opened in binary so that \r\n reaches the comparison untouched. A file that cannot be opened
// gives an empty string.
std::string read_file(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}
} // namespace

class TextWriterTest : public BlkTest
{
protected:
  // As a fixture member it is built before the test body and destroyed after it, so the switches
  // are put back even when an ASSERT leaves the body early.
  Switches switches;
};

TEST_F(TextWriterTest, EveryTypeIndentedWithSectionsAndEmptyBlocks)
{
  DataBlock b;
  b.addStr("s", "hello");
  b.addInt("i", -5);
  b.addReal("r", 0.1f);
  b.addReal("small", 1e-7f);
  b.addPoint2("p2", Point2(1.5f, -2));
  b.addPoint3("p3", Point3(1, 2, 3));
  b.addPoint4("p4", Point4(0, 0.25f, 100000, 1e10f));
  b.addIPoint2("ip2", IPoint2(-1, 2));
  b.addIPoint3("ip3", IPoint3(INT_MIN, 0, INT_MAX));
  b.addIPoint4("ip4", IPoint4(1, 2, 3, 4));
  b.addBool("yes", true);
  b.addBool("no", false);
  b.addE3dcolor("c", E3DCOLOR(255, 0, 0, 128));
  TMatrix m;
  // Fills the four rows of three with 0 to 11, so a swapped row or column would show in the
  // output.
  for (int r = 0; r < 4; r++)
    for (int k = 0; k < 3; k++)
      m.m[r][k] = float(r * 3 + k);
  b.addTm("m", m);
  b.addInt64("big", INT64_MIN);
  b.addNewBlock("empty");
  DataBlock *blk = b.addNewBlock("blk");
  blk->addInt("x", 1);
  blk->addNewBlock("inner")->addBool("y", false);
  blk->addNewBlock("e2");
  b.addNewBlock("last");

  // An empty line separates params from the children after them, and a block with contents from
  // the next block. Empty blocks add none: `blk` follows `empty{}` directly, but a gap comes
  // between the end of `blk` and `last`.
  EXPECT_EQ(text_of(b), "s:t=\"hello\"\r\n"
                        "i:i=-5\r\n"
                        "r:r=0.1\r\n"
                        "small:r=1e-07\r\n"
                        "p2:p2=1.5, -2\r\n"
                        "p3:p3=1, 2, 3\r\n"
                        "p4:p4=0, 0.25, 100000, 1e+10\r\n"
                        "ip2:ip2=-1, 2\r\n"
                        "ip3:ip3=-2147483648, 0, 2147483647\r\n"
                        "ip4:ip4=1, 2, 3, 4\r\n"
                        "yes:b=yes\r\n"
                        "no:b=no\r\n"
                        "c:c=255, 0, 0, 128\r\n"
                        "m:m=[[0, 1, 2] [3, 4, 5] [6, 7, 8] [9, 10, 11]]\r\n"
                        "big:i64=-9223372036854775808\r\n"
                        "\r\n"
                        "empty{}\r\n"
                        "blk{\r\n"
                        "  x:i=1\r\n"
                        "\r\n"
                        "  inner{\r\n"
                        "    y:b=no\r\n"
                        "  }\r\n"
                        "\r\n"
                        "  e2{}\r\n"
                        "}\r\n"
                        "\r\n"
                        "last{}\r\n");
}

TEST_F(TextWriterTest, EmptyTreeWritesNothing)
{
  DataBlock b;
  EXPECT_EQ(text_of(b), "");
  EXPECT_EQ(text_of(b, true), "");
}

TEST_F(TextWriterTest, NaNAndInfinityUseTheirPrintfWords)
{
  DataBlock b;
  b.addReal("n", NAN);
  b.addReal("p", INFINITY);
  b.addPoint2("v", Point2(-INFINITY, 0));
  EXPECT_EQ(text_of(b), "n:r=nan\r\np:r=inf\r\nv:p2=-inf, 0\r\n");
}

// A host that takes the user's locale, one with a decimal comma, still writes and reads BLK numbers with a dot.
TEST_F(TextWriterTest, NumbersKeepTheirDotInAHostLocaleWithADecimalComma)
{
  testlocale::DecimalCommaLocale locale;
  TMV_REQUIRE_DECIMAL_COMMA(locale);
  DataBlock b;
  b.addReal("r", 0.5f);
  b.addPoint2("p", Point2(1.5f, -2.25f));
  const std::string text = text_of(b);
  // With the locale's comma the point would read "1,5, -2,25", four numbers instead of two.
  EXPECT_EQ(text, "r:r=0.5\r\np:p2=1.5, -2.25\r\n");
  DataBlock back;
  ASSERT_TRUE(parse_text(back, text));
  // The defaults given here differ from the expected values, so a missing param cannot pass as a
  // correct one.
  EXPECT_EQ(back.getReal("r", 0), 0.5f);
  EXPECT_EQ(back.getPoint2("p", Point2(0, 0)).y, -2.25f);
}

TEST_F(TextWriterTest, NamesQuotedUnlessIdentifiers)
{
  DataBlock b;
  b.addInt("with space", 1);
  b.addInt("a.b-c~d_E9", 2);
  b.addInt("@override:x", 3);
  b.addInt("q\"uote", 4);
  b.addInt("multi\nline", 5);
  b.addNewBlock(nullptr)->addInt("x", 1);
  b.addNewBlock("")->addInt("x", 1);
  // Letters, digits, `_`, `.`, `-` and `~` stay bare, while a space, `@` or `:` brings quotes. A
  // `~` is not doubled in a bare name, unlike in a quoted string. A block without a name is
  // written as "@null", which keeps it apart from one whose name is empty.
  EXPECT_EQ(text_of(b, true), "\"with space\":i=1\n"
                              "a.b-c~d_E9:i=2\n"
                              "\"@override:x\":i=3\n"
                              "'q\"uote':i=4\n"
                              "\"\"\"\nmulti\nline\n\"\"\":i=5\n"
                              "\"@null\"{x:i=1;}\n"
                              "\"\"{x:i=1;}\n");
}

TEST_F(TextWriterTest, StringQuotingAndEscapes)
{
  // Double quotes are the default, and single quotes are used when the text contains double ones
  // only. With both kinds, double quotes stay outside and the inner ones are escaped with `~`. A
  // line break selects the triple form by the same rule. Of three double quotes in a row the first
  // two are escaped, which is enough to keep them from closing the text.
  struct Case
  {
    const char *text, *written;
  } cases[] = {
    {"plain", "\"plain\""},
    {"", "\"\""},
    {"say \"hi\"", "'say \"hi\"'"},
    {"it's", "\"it's\""},
    {"it's \"x\"", "\"it's ~\"x~\"\""},
    {"a\tb~c", "\"a~tb~~c\""},
    {"l1\nl2", "\"\"\"\nl1\nl2\n\"\"\""},
    {"l1\n\"q\"", "'''\nl1\n\"q\"\n'''"},
    {"'a'\n\"\"\"b", "\"\"\"\n'a'\n~\"~\"\"b\n\"\"\""},
    {"a\n\tb", "\"\"\"\na\n~tb\n\"\"\""},
    {"\n", "\"\"\"\n\n\n\"\"\""},
    // A raw CR inside triple quotes would be dropped by the reader.
    {"a\r\nb", "\"\"\"\na~r\nb\n\"\"\""},
    {"\xC3\xA9\x01", "\"\xC3\xA9\x01\""},
  };
  for (const Case &c : cases)
  {
    DataBlock b;
    b.addStr("v", c.text);
    // A tree with a single param is written compactly as one statement with a semicolon and no
    // line break, so the expected text needs just that frame.
    EXPECT_EQ(text_of(b, true), std::string("v:t=") + c.written + ";") << c.text;
  }
}

TEST_F(TextWriterTest, CompactForm)
{
  DataBlock b;
  b.addInt("a", 1);
  b.addNewBlock("b")->addStr("c", "x");
  DataBlock *d = b.addNewBlock("d");
  d->addInt("e", 1);
  d->addInt("f", 2);
  d->addNewBlock("g");
  d->addNewBlock("h")->addNewBlock("i")->addReal("r", 2);
  b.addNewBlock("j");
  // A block goes on one line if it has exactly one param and no children, like b and i. d has two
  // params and h has a child, so both are spread over lines.
  EXPECT_EQ(text_of(b, true), "a:i=1\n"
                              "b{c:t=\"x\";}\n"
                              "d{\n"
                              "e:i=1\n"
                              "f:i=2\n"
                              "g{}\n"
                              "h{\n"
                              "i{r:r=2;}\n"
                              "}\n"
                              "}\n"
                              "j{}\n");

  DataBlock one;
  one.addInt("a", 1);
  // The root follows the same rule as a one-param block, but without braces and without a final
  // line break.
  EXPECT_EQ(text_of(one, true), "a:i=1;");
  EXPECT_EQ(text_of(one), "a:i=1\r\n");
}

TEST_F(TextWriterTest, OneParamBlocksOnOneLineInIndentedFormWhenAsked)
{
  DataBlock::writeOneParamBlockCompact = true;
  DataBlock b;
  b.addNewBlock("a")->addInt("x", 1);
  DataBlock *n = b.addNewBlock("n");
  n->addNewBlock("b")->addInt("y", 2);
  n->addNewBlock("c");
  // These bytes are exact: a one-param block ends in a bare \n while the other lines end in \r\n,
  // and the space before the closing brace appears in the nested block but not in the top-level
  // one.
  EXPECT_EQ(text_of(b), "a{ x:i=1;}\n"
                        "n{\r\n"
                        "  b{ y:i=2; }\n"
                        "  c{}\r\n"
                        "}\r\n");
}

TEST_F(TextWriterTest, KeptCommentsIncludesAndTrailingComments)
{
  DataBlock b;
  // A string param of this name is written as an include line with its value as the quoted path,
  // whatever the comment switch says.
  b.addStr("@include", "base dir/base.blk");
  b.addInt("x", 1);
  b.addStr(LINE_AFTER, " trail");
  b.addStr(LINE_C, " own line");
  b.addInt("y", 2);
  b.addStr(BLOCK_AFTER, "b");
  b.addNewBlock(BLOCK_C)->addStr(BLOCK_C, " c ");
  DataBlock *z = b.addNewBlock("z");
  z->addInt("w", 3);
  z->addNewBlock(LINE_C)->addStr(LINE_C, "end");

  DataBlock::parseCommentsAsParams = true;
  EXPECT_EQ(text_of(b), "include \"base dir/base.blk\"\r\n"
                        "x:i=1 // trail\r\n"
                        "// own line\r\n"
                        "y:i=2 /*b*/\r\n"
                        "\r\n"
                        "/* c */\r\n"
                        "z{\r\n"
                        "  w:i=3\r\n"
                        "\r\n"
                        "  //end\r\n"
                        "}\r\n");

  DataBlock::parseCommentsAsParams = false;
  // Comment entries disappear, but the spacing still follows the tree: z has a child, so the empty
  // line after its params stays even though that child writes nothing.
  EXPECT_EQ(text_of(b), "include \"base dir/base.blk\"\r\n"
                        "x:i=1\r\n"
                        "y:i=2\r\n"
                        "\r\n"
                        "z{\r\n"
                        "  w:i=3\r\n"
                        "\r\n"
                        "}\r\n");

  // Only comments among the params: no empty line before the children; a lone comment never shares its line
  // with a brace.
  DataBlock c;
  c.addStr(LINE_C, "x");
  c.addNewBlock("k")->addStr(LINE_C, "only");
  // The switch is off here. The param of k still counts although it is not written, so k gets two
  // lines and not `k{}`.
  EXPECT_EQ(text_of(c, true), "k{\n}\n");
  DataBlock::parseCommentsAsParams = true;
  EXPECT_EQ(text_of(c, true), "//x\nk{\n//only\n}\n");
}

TEST_F(TextWriterTest, UnknownParamTypeWritesItsSuffixAndAsserts)
{
  DataBlock b;
  b.addInt("a", 7);
  b.addInt("z", 1);
  // Overwrites the type code in the stored record with one the writer does not know. The param is
  // written without a value, one assertion is raised, and writing goes on with z.
  const_cast<DataBlock::Param *>(b.getParamsPtr())[0].type = 14;
  EXPECT_EQ(text_of(b), "a:err=\r\nz:i=1\r\n");
  ASSERT_EQ(asserts.size(), 1u);
  EXPECT_EQ(asserts[0], "0");
  asserts.clear();
}

TEST_F(TextWriterTest, BufferSizesNeverChangeTheBytes)
{
  DataBlock b;
  std::string long_text(5000, 'x');
  for (int i = 0; i < 40; i++)
  {
    DataBlock *c = b.addNewBlock("c");
    c->addStr("long", long_text.c_str());
    c->addInt("i", i);
  }
  // One MiB holds the whole output of about 200 KB, so the reference is produced without the
  // buffer ever filling up.
  const std::string ref = text_of(b, false, 1 << 20);
  // 4999 to 5001 lie around the length of the long string, where a piece just fits or just misses
  // the buffer; 1 forces a hand-over at nearly every byte.
  for (int size : {0, 1, 7, 16, 1024, 4999, 5000, 5001})
    EXPECT_EQ(text_of(b, false, size), ref) << size;
}

TEST_F(TextWriterTest, FailingStreamIsAFailedSave)
{
  DataBlock b;
  // Each block writes more than 28 bytes even in compact form, so 100 of them exceed the largest
  // budget of 1000.
  for (int i = 0; i < 100; i++)
    b.addNewBlock("c")->addStr("s", "some text to fill the buffer");
  for (int budget : {0, 10, 1000})
  {
    FailingSave small(budget);
    EXPECT_FALSE(b.saveToTextStream(small, 16)) << budget;
    FailingSave compact(budget);
    EXPECT_FALSE(b.saveToTextStreamCompact(compact)) << budget;
    FailingSave preview(budget);
    // A line limit of -1 means no limit, so false can come only from the stream here.
    EXPECT_FALSE(dblk::print_to_text_stream_limited(b, preview, -1, 0, 0, 0)) << budget;
  }
  // Everything fits the buffer: the failure comes at the final hand-over.
  DataBlock one;
  one.addInt("a", 1);
  FailingSave none(0);
  EXPECT_FALSE(one.saveToTextStream(none));
}

TEST_F(TextWriterTest, PreviewLimits)
{
  DataBlock three;
  three.addInt("a", 1);
  three.addInt("b", 2);
  three.addInt("c", 3);
  bool whole = true;
  // Using up the budget counts as a cut even if nothing follows: three params need a limit of 4 to
  // be reported as whole.
  EXPECT_EQ(preview_of(three, 3, -1, 0, &whole), "a:i=1\nb:i=2\nc:i=3\n...\n");
  EXPECT_FALSE(whole);
  EXPECT_EQ(preview_of(three, 4, -1, 0, &whole), "a:i=1\nb:i=2\nc:i=3\n");
  EXPECT_TRUE(whole);
  // Zero lifts both the line and the depth limit, just as a negative value does.
  EXPECT_EQ(preview_of(three, 0, 0, 0, &whole), "a:i=1\nb:i=2\nc:i=3\n");
  EXPECT_TRUE(whole);
  EXPECT_EQ(preview_of(three, 1, 0, 0, &whole), "a:i=1\n...\n");
  EXPECT_FALSE(whole);

  DataBlock t;
  t.addInt("p", 1);
  DataBlock *a = t.addNewBlock("a");
  a->addInt("x", 1);
  a->addNewBlock("in")->addInt("y", 2);
  t.addNewBlock("e");
  t.addNewBlock("f")->addInt("z", 3);
  // At depth 1 a block with contents is folded to `{ ... }` and gets no empty line after it.
  // Folding is not a cut, so the result is still whole.
  EXPECT_EQ(preview_of(t, -1, 1, 0, &whole), "p:i=1\n\na{ ... }\ne{}\nf{ ... }\n");
  EXPECT_TRUE(whole);
  // The starting level of 1 indents everything by two spaces. Depth 2 opens a and f but still
  // folds `in`, one level further down.
  EXPECT_EQ(preview_of(t, -1, 2, 1, &whole), "  p:i=1\n\n  a{\n    x:i=1\n\n    in{ ... }\n  }\n\n  e{}\n  f{\n    z:i=3\n  }\n");
  EXPECT_TRUE(whole);
  // The budget runs out inside a nested block; the empty lines count.
  EXPECT_EQ(preview_of(t, 4, -1, 0, &whole), "p:i=1\n\na{\n  x:i=1\n...\n");
  // The four lines spent are the param p, the empty line, `a{` and x.
  EXPECT_FALSE(whole);
  // A negative starting level previews the compact layout.
  EXPECT_EQ(preview_of(t, -1, 0, -1, &whole), "p:i=1\na{\nx:i=1\nin{y:i=2;}\n}\ne{}\nf{z:i=3;}\n");
  EXPECT_TRUE(whole);
}

TEST_F(TextWriterTest, DeepTreeOnASmallStack)
{
  // Deeper than the writer could recurse in a 256 KiB stack.
  constexpr int depth = 20000;
  DataBlock b;
  DataBlock *cur = &b;
  // Leaves 20000 nested blocks. All but the innermost hold a param and a child; the innermost
  // stays empty.
  for (int i = 0; i < depth; i++)
  {
    cur->addInt("i", i);
    cur = cur->addNewBlock("n");
  }
  std::string out;
  bool ok = false;
  // Just the writing runs on the small stack; building the tree and comparing happen outside. The
  // stream lives inside the lambda, so its bytes are copied to `out` before it goes away.
  run_on_small_stack([&] {
    DynamicMemGeneralSaveCB cwr(tmpmem);
    ok = b.saveToTextStreamCompact(cwr);
    out.assign(cwr.data() ? cwr.data() : "", size_t(cwr.size()));
  });
  ASSERT_TRUE(ok);
  std::string expect = "i:i=0\n";
  // Levels 1 to 19999 open here, the empty innermost block is written as `n{}`, and the same
  // number of closing braces follows.
  for (int i = 1; i < depth; i++)
    expect += "n{\ni:i=" + std::to_string(i) + "\n";
  expect += "n{}\n";
  for (int i = 1; i < depth; i++)
    expect += "}\n";
  EXPECT_EQ(out, expect);
}

TEST_F(TextWriterTest, TextFiles)
{
  // mkdtemp() replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/blkwr_XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const std::string dir = tmpl, file = dir + "/out.blk";
  DataBlock b;
  b.addInt("a", 1);
  b.addNewBlock("b")->addStr("s", "x");

  ASSERT_TRUE(dblk::save_to_text_file(b, file.c_str()));
  EXPECT_EQ(read_file(file), "a:i=1\r\n\r\nb{\r\n  s:t=\"x\"\r\n}\r\n");
  // Writes over the same file with a shorter text, 18 bytes after 27, so leftovers of the first
  // save would show up.
  ASSERT_TRUE(dblk::save_to_text_file_compact(b, file.c_str(), 4));
  EXPECT_EQ(read_file(file), "a:i=1\nb{s:t=\"x\";}\n");

  // Missing directories are not created, and a null path is a failed save too.
  EXPECT_FALSE(dblk::save_to_text_file(b, (dir + "/missing/out.blk").c_str()));
  EXPECT_FALSE(dblk::save_to_text_file(b, nullptr));
  // The file has to go first, as rmdir() removes only an empty directory.
  unlink(file.c_str());
  rmdir(dir.c_str());

  // A device that takes no bytes: small output fails when the file layer hands it over, large output in the
  // writes themselves.
  if (access("/dev/full", W_OK) == 0)
  {
    EXPECT_FALSE(dblk::save_to_text_file(b, "/dev/full"));
    DataBlock big;
    std::string text(100000, 'y');
    big.addStr("t", text.c_str());
    EXPECT_FALSE(dblk::save_to_text_file_compact(big, "/dev/full", 16));
  }
}
