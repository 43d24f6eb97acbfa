// Text written by the BLK writers reads back to the same tree, and writing that tree again gives the same bytes:
// every type, awkward names and strings, special floats, both layouts and kept comments.
#include "blk_test_text.h"
#include <ioSys/tmv_memIo.h>
#include <math.h>

namespace
{
// Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failed save is
// recorded and the text so far is still returned. The stream may have no data at all, so a null
// pointer is replaced by "".
std::string write_text(const DataBlock &b, bool compact)
{
  DynamicMemGeneralSaveCB cwr(tmpmem);
  EXPECT_TRUE(compact ? b.saveToTextStreamCompact(cwr) : b.saveToTextStream(cwr));
  return std::string(cwr.data() ? cwr.data() : "", size_t(cwr.size()));
}

// Spelled differently from what the writer produces, with hex numbers, `on`, single quotes and
// loose spacing. It therefore serves only as input, and the comparison starts with the first
// written text. The integers sit at their lower limits, where reading the digits before applying
// the minus sign could overflow.
const char SOURCE[] = "s:t=\"plain\"\n"
                      "q:t='say \"hi\" ~t tab'\n"
                      "ml:t=\"\"\"\n"
                      "line one\n"
                      "  line \"two\" with 'both'\n"
                      "\"\"\"\n"
                      "\"odd name\":i=-2147483648\n"
                      "i64:i64=-9223372036854775808\n"
                      "r:r=0.1\n"
                      "tiny:r=1e-7\n"
                      "n:r=nan\n"
                      "inf:r=-inf\n"
                      "p2:p2=1, 2\n"
                      "p3:p3=1.5,2.5 , 3.5\n"
                      "p4:p4=0,0,0,1\n"
                      "ip2:ip2=1,-2\n"
                      "ip3:ip3=0x10, 2, 3\n"
                      "ip4:ip4=1,2,3,4\n"
                      "b:b=on\n"
                      "c:c=255, 128, 0, 7\n"
                      "m:m=[[1,0,0] [0,1,0] [0,0,1] [10,20,30]]\n"
                      "empty{}\n"
                      "outer{\n"
                      "  one{ a:i=1 }\n"
                      "  two{ a:i=1; b:t=\"x\" }\n"
                      "  deeper{ x{ y{ z:b=no } } }\n"
                      "  '@null'{ k:i=3 }\n"
                      "}\n"
                      "last{}\n";
} // namespace

class TextRoundTripTest : public BlkTextTest
{
protected:
  // The switch is static and outlives a test. It is saved when the fixture is constructed, before
  // the test body can change it, and restored in TearDown.
  bool savedComments = DataBlock::parseCommentsAsParams;
  void TearDown() override
  {
    DataBlock::parseCommentsAsParams = savedComments;
    BlkTextTest::TearDown();
  }

  // text -> tree -> text -> tree -> text: both trees equal, both texts equal.
  void expectStable(const DataBlock &first, bool compact)
  {
    const std::string t1 = write_text(first, compact);
    DataBlock second;
    ASSERT_TRUE(parse_text(second, t1)) << errors() << "\n" << t1;
    // SOURCE contains a nan, so tree equality must accept two nan params as equal, which a plain
    // float comparison would not.
    EXPECT_TRUE(second == first) << t1;
    EXPECT_EQ(write_text(second, compact), t1);
  }
};

TEST_F(TextRoundTripTest, ParsedTextIsStableInBothLayouts)
{
  DataBlock b;
  ASSERT_TRUE(parse_text(b, SOURCE)) << errors();
  // Counts top-level blocks only: empty, outer and last.
  ASSERT_EQ(b.blockCount(), 3);
  EXPECT_TRUE(isnan(b.getReal("n")));
  expectStable(b, false);
  expectStable(b, true);
}

TEST_F(TextRoundTripTest, AwkwardNamesAndStringsBuiltInMemory)
{
  // Covers each kind of quote, escapes and line breaks. Breaks at the ends matter because the
  // triple-quoted form adds one after the opening quotes and one before the closing ones: the text
  // "\n" is written with three, and the reader must drop exactly the outer two.
  const char *texts[] = {"", "plain", "it's", "say \"hi\"", "it's \"both\"", "tab\there", "tilde ~ and ~~",
    "~", "'", "\"", "ends with ~", "line\nbreak", "\n", "\n\n", "crlf\r\nline", "lone\rcr", "\"\"\"triple\"\"\"\n",
    "'''\nand \"\"\"", "trailing newline\n", "\nleading newline", "  \n  spaced  \n  ", "\xC3\xA9t\xC3\xA9 \x7F"};
  const char *names[] = {"plain_name", "with space", "dotted.name-1~x", "q\"uote", "ap'os", "new\nline", "",
    "semi;colon", "brace{", "colon:eq="};
  DataBlock b;
  // Each name is used for a block and for the strings inside it, so quoting is exercised in both
  // places.
  for (const char *name : names)
  {
    DataBlock *c = b.addNewBlock(name);
    for (const char *t : texts)
      c->addStr(name, t);
    c->addInt("i", 1);
  }
  expectStable(b, false);
  expectStable(b, true);
}

TEST_F(TextRoundTripTest, SpecialFloatsReadBack)
{
  DataBlock b;
  b.addReal("nan", NAN);
  b.addReal("negnan", -NAN);
  b.addReal("inf", INFINITY);
  b.addReal("neginf", -INFINITY);
  b.addPoint3("mixed", Point3(INFINITY, NAN, -0.0f));
  b.addReal("max", 3.40282347e+38f);
  // Rounds to the smallest positive float, so losing denormals would turn it into 0.
  b.addReal("denorm", 1e-45f);
  const std::string t = write_text(b, false);
  DataBlock back;
  ASSERT_TRUE(parse_text(back, t)) << errors() << t;
  // A nan never compares equal to anything, itself included, so it needs isnan().
  EXPECT_TRUE(isnan(back.getReal("nan")));
  EXPECT_TRUE(isnan(back.getReal("negnan")));
  EXPECT_EQ(back.getReal("inf"), INFINITY);
  EXPECT_EQ(back.getReal("neginf"), -INFINITY);
  // -0.0f == 0.0f is true, so the sign bit is what shows that the minus sign survived.
  EXPECT_TRUE(signbit(back.getPoint3("mixed").z));
  // "max" and "denorm" have no check of their own; writing the same digits again is what covers
  // them.
  EXPECT_EQ(write_text(back, false), t);
}

TEST_F(TextRoundTripTest, KeptCommentsSurviveTheRoundTrip)
{
  // Must be set before parsing, since this is when comments are turned into params, and stay set
  // while writing.
  DataBlock::parseCommentsAsParams = true;
  const char *src = "// file header\n"
                    "a:i=1 // after a\n"
                    "/* before b */\n"
                    "b:t=\"x\" /* after b */\n"
                    "blk{\n"
                    "  // inside first\n"
                    "  c:i=2\n"
                    "  inner{ d:i=3 }\n"
                    "  // before the brace\n"
                    "}\n"
                    "/* between\n"
                    "   blocks */\n"
                    "tail{ e:i=4 }\n";
  DataBlock b;
  ASSERT_TRUE(parse_text(b, src)) << errors();
  const std::string t1 = write_text(b, false);
  // The source ends its lines with a bare \n and the writer with \r\n. The break inside the block
  // comment further down is part of its text and stays as it was.
  EXPECT_NE(t1.find("a:i=1 // after a\r\n"), std::string::npos) << t1;
  EXPECT_NE(t1.find("b:t=\"x\" /* after b */\r\n"), std::string::npos) << t1;
  EXPECT_NE(t1.find("  // before the brace\r\n}"), std::string::npos) << t1;
  EXPECT_NE(t1.find("/* between\n   blocks */"), std::string::npos) << t1;
  expectStable(b, false);
  expectStable(b, true);

  // Without the switch the comments are neither read nor written.
  DataBlock::parseCommentsAsParams = false;
  DataBlock plain;
  ASSERT_TRUE(parse_text(plain, src)) << errors();
  // b still holds its comments from the first parse, so it is the writer that leaves them out
  // here. The result must equal a tree that never had them.
  const std::string t2 = write_text(b, false);
  EXPECT_EQ(t2.find("//"), std::string::npos) << t2;
  DataBlock back;
  ASSERT_TRUE(parse_text(back, t2)) << errors();
  EXPECT_TRUE(back == plain) << t2;
}
