/*
 * Feeds BLK text to the parser through parse_text() and compares the resulting tree with a dumped
 * string, in which a param reads name:type=value, the type is a number and numeric values are the
 * hex of their bytes. Params of a block come before its sub-blocks in that dump. Refused texts are
 * checked through the reports in sink.got, which build up until cleared. Other tests call the
 * integer scanners and TempString directly, and one checks float reading against fast_float.
 */
#include "blk_test_streams.h"
#include "blk_test_text.h"
#include "../blk_parser.h"
#include <fast_float/fast_float.h>
#include <algorithm>
#include <math.h>
#include <random>

namespace
{
struct ValueCase
{
  const char *text;
  bool ok;
  // The inner part of the dump; the test adds the outer braces and the final ';'.
  std::string expect; // dump of the one param when ok
};

std::string hex_of(const void *p, size_t n)
{
  // Bytes are taken in memory order, so the int 31 reads 1f000000 on a little-endian host.
  std::string s;
  for (size_t i = 0; i < n; i++)
  {
    char h[4];
    snprintf(h, sizeof(h), "%02x", ((const uint8_t *)p)[i]);
    s += h;
  }
  return s;
}
template <typename T>
std::string hex(T v)
{
  return hex_of(&v, sizeof(v));
}
// Takes the array by reference, as passing it to hex() would print the bytes of a pointer.
template <typename T, size_t N>
std::string hexa(const T (&v)[N])
{
  return hex_of(v, sizeof(v));
}
} // namespace

TEST_F(BlkTextTest, EveryTypeAndItsValueSyntax)
{
  const float p3[3] = {1, 2, 3};
  const float p2[2] = {1, 2};
  const float p4[4] = {1.5f, -2, 0, 1e10f};
  const int32_t ip2[2] = {-3, 31}, ip3[3] = {1, 2, 3}, ip4[4] = {0, -1, 2147483647, -2147483647 - 1};
  const float tm[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30};
  // Some results to note: a fourth colour value is cut to 8 bits, so 300 becomes 300 - 256 = 44,
  // or 0x2C in the top byte, while a first value of 256 is refused and a missing fourth gives
  // 0xFF. Hex ints are read as bit patterns, so 0xFFFFFFFF is -1. Text without quotes loses
  // trailing blanks and keeps '~n' as two characters.
  const ValueCase cases[] = {
    {"a:i=0x1F", true, "a:2=" + hex(31)},
    {"a:i=+0x1F", true, "a:2=" + hex(31)},
    {"a:i=31", true, "a:2=" + hex(31)},
    {"a:i=0x", true, "a:2=" + hex(0)},
    {"a:i=-2147483648", true, "a:2=" + hex(int32_t(-2147483647 - 1))},
    {"a:i=0xFFFFFFFF", true, "a:2=" + hex(-1)},
    {"a:i=-0x1F", false, ""},
    {"a:i=1 2", false, ""},
    {"a:i=x", false, ""},
    {"a:i=2147483648", false, ""},
    {"a:i=0x100000000", false, ""},
    {"a:i=99999999999999999999", false, ""},
    {"a:i64=-9223372036854775808", true, "a:12=" + hex(int64_t(INT64_MIN))},
    {"a:i64=0xFFFFFFFFFFFFFFFF", true, "a:12=" + hex(int64_t(-1))},
    {"a:i64=9223372036854775808", false, ""},
    {"a:r=1.5", true, "a:3=" + hex(1.5f)},
    {"a:r=+2", true, "a:3=" + hex(2.0f)},
    {"a:r=-1e-3", true, "a:3=" + hex(-1e-3f)},
    {"a:r=inf", true, "a:3=" + hex(INFINITY)},
    {"a:r=-infinity", true, "a:3=" + hex(-INFINITY)},
    {"a:r=1e39", false, ""},
    {"a:r=-1e39", false, ""},
    {"a:r=1.5x", false, ""},
    {"a:r=++1", false, ""},
    {"a:p2=1,2,3", true, "a:4=" + hexa(p2)},
    {"a:p3=1 ,  2 , 3", true, "a:5=" + hexa(p3)},
    {"a:p3=1,\t2,3", false, ""},
    {"a:p3=1,2", false, ""},
    {"a:p4=1.5, -2, 0, 1e10", true, "a:6=" + hexa(p4)},
    {"a:ip2=-3, 31", true, "a:7=" + hexa(ip2)},
    {"a:ip3=1,2,3", true, "a:8=" + hexa(ip3)},
    {"a:ip4=0,-1,2147483647,-2147483648", true, "a:13=" + hexa(ip4)},
    {"a:ip2=1,4294967296", false, ""},
    {"a:b=YES", true, "a:9=01"},
    {"a:b=Off", true, "a:9=00"},
    {"a:b=1", true, "a:9=01"},
    {"a:b=2", false, ""},
    {"a:c=255, 0, 0", true, "a:10=" + hex(0xFFFF0000u)},
    {"a:c=255, 0, 0, 300", true, "a:10=" + hex(0x2CFF0000u)},
    {"a:c=255, 0, 0 junk", true, "a:10=" + hex(0xFFFF0000u)},
    {"a:c=1,2,3,4", true, "a:10=" + hex(0x04010203u)},
    {"a:c=256, 0, 0", false, ""},
    {"a:c=-1, 0, 0", false, ""},
    {"a:m=[[1,0,0] [0,1,0] [0,0,1] [10,20,30]]", true, "a:11=" + hexa(tm)},
    {"a:m=[[1,0,0 x] [0,1,0] [0,0,1] [10,20,30]] tail", true, "a:11=" + hexa(tm)},
    {"a:m=[[1,0,0] [0,1,0] [0,0,1]]", false, ""},
    {"a:m=[1,0,0]", false, ""},
    {"a:t=hello world  ", true, "a:1=\"hello world\""},
    {"a:t='it~'s' b:i=1", true, "a:1=\"it's\";b:2=" + hex(1)},
    {"a:t=\"x~ty~nz~~\"", true, "a:1=\"x\ty\nz~\""},
    {"a:t='say \"hi\"'", true, "a:1=\"say \"hi\"\""},
    {"a:t=x~n", true, "a:1=\"x~n\""},
    {"a:t=v /* cut */ w", true, "a:1=\"v  w\""},
    {"a:i=1; b:i=2", true, "a:2=" + hex(1) + ";b:2=" + hex(2)},
    {"a:i=1", true, "a:2=" + hex(1)},
  };
  for (const ValueCase &c : cases)
  {
    SCOPED_TRACE(c.text);
    sink.got.clear();
    DataBlock b;
    const bool ok = parse_text(b, c.text);
    EXPECT_EQ(ok, c.ok) << errors();
    if (c.ok)
    {
      EXPECT_EQ(dump_tree(b), "<null>{" + c.expect + ";}");
      EXPECT_TRUE(sink.got.empty()) << errors();
    }
    else
    {
      ASSERT_EQ(sink.got.size(), 1u);
      EXPECT_NE(sink.got[0].text.find("BLK invalid a (type "), std::string::npos) << sink.got[0].text;
    }
  }
}

TEST_F(BlkTextTest, BlocksCommentsAndQuotedTexts)
{
  DataBlock b;
  // Covers nested comments, quoted names holding a space or '@', and ''' texts, which lose the
  // newline after the opening quotes and the one before the closing quotes. Blocks of one name
  // stay separate, as with y.
  ASSERT_TRUE(parse_text(b, "x{a:i=1}\n"
                            "/* a /* b */ c */ // line\n"
                            "\"q name\" { 'n@':t=v }\n"
                            "y{}\n"
                            "y{ z { } }\n"
                            "s:t='''\n  line1\n  line2\n'''\n"
                            "e:t=''''''\n"))
    << errors();
  EXPECT_EQ(dump_tree(b), "<null>{s:1=\"  line1\n  line2\";e:1=\"\";x{a:2=" + hex(1) +
                            ";}q name{n@:1=\"v\";}y{}y{z{}}}");
  DataBlock empty;
  EXPECT_TRUE(parse_text(empty, "  \n\t// only\r\n/* comments */\n"));
  EXPECT_EQ(dump_tree(empty), "<null>{}");
}

TEST_F(BlkTextTest, ArraysBecomeParamsOfOneName)
{
  DataBlock b;
  // Elements may be parted by newlines or blanks, and each one becomes its own param, in order.
  ASSERT_TRUE(parse_text(b, "v:i[]=[\n 1\n 2\n]\nw:t[] = ['a' \"b\"]\n")) << errors();
  EXPECT_EQ(dump_tree(b), "<null>{v:2=" + hex(1) + ";v:2=" + hex(2) + ";w:1=\"a\";w:1=\"b\";}");
}

TEST_F(BlkTextTest, TypeClashKeepsTheFirstParam)
{
  DataBlock b;
  EXPECT_FALSE(parse_text(b, "a:i=1\na:r=2\n"));
  ASSERT_GE(sink.got.size(), 1u);
  EXPECT_EQ(sink.got[0].text.rfind("BLK param 'a' (type real) already exists with type int in file 'test.blk'", 0),
    0u);
  EXPECT_EQ(b.paramCount(), 1);
  DataBlock twice;
  ASSERT_TRUE(parse_text(twice, "a:i=1\na:i=2\n"));
  EXPECT_EQ(twice.paramCount(), 2);
}

struct SyntaxCase
{
  const char *text;
  int line;
  const char *msg;
  // Empty when the report has no source line to quote; 'unknown' is then expected.
  const char *lineText;
};

TEST_F(BlkTextTest, SyntaxErrorsNameFileLineAndText)
{
  const SyntaxCase cases[] = {
    {"a:i=\n", 1, "unexpected CR/LF", "a:i="},
    {"// c\n/* x\n y */\n\nb{\n", 7, "unexpected EOF", ""},
    {"x:t='''\n1\n2\n'''\nbad here\n", 5, "syntax error", "bad here"},
    {"ok:i=1\n}\n", 2, "unexpected '}' in top block", "}"},
    {"@x:i=1\n", 1, "expected identifier", "@x:i=1"},
    {"a:=1\n", 1, "expected type identifier", "a:=1"},
    {"a:q=1\n", 1, "unknown type", "a:q=1"},
    {"a:i 1\n", 1, "expected '='", "a:i 1"},
    {"a:t='abc\n", 1, "unclosed string", "a:t='abc"},
    {"a:i[]=1\n", 1, "expected '['", "a:i[]=1"},
    {"\"@o\":i[]=[1]\n", 1, "wrong identifier", "\"@o\":i[]=[1]"},
    {"x{ /* open\n", 2, "unexpected EOF inside comment", ""},
    {"a:t='''abc\n", 3, "unexpected EOF", ""},
    {"a:i[]=[1\n}\n", 2, "expected ']'", "}"},
  };
  for (const SyntaxCase &c : cases)
  {
    SCOPED_TRACE(c.text);
    sink.got.clear();
    DataBlock b;
    EXPECT_FALSE(parse_text(b, c.text));
    ASSERT_EQ(sink.got.size(), 1u) << errors();
    EXPECT_EQ(sink.got[0].text, std::string("BLK error 'test.blk',") + std::to_string(c.line) + ": " + c.msg +
                                  ":\n\n" + (*c.lineText ? c.lineText : "unknown") + "\n");
  }
}

// A typed param whose name touches its ':' is read in one pass; a blank before the ':' sends the same
// statement through the statement readers. Both must give the same tree, result and reports ('|' marks where the
// blank goes; the reports are compared without blanks, as they quote the line).
TEST_F(BlkTextTest, OnePassParamsReadAsTheStatementReadersDo)
{
  const char *cases[] = {
    "a|:t=\"x\"\n",
    "a|:t = \"x\" ;b|:i=1\n",
    "a|:t=\t'x'\t\nb|:t=\"\"\nc|:t=''\n",
    "a|:t='it\"s' b|:t=\"say 'hi'\"\n",
    "a|:t=\"x~ty\"\n",
    "a|:t=''''''\nb|:t='''\n  l\n'''\n",
    "a|:t=\"x\"\r\nb|:i=2\r\nc|:t=v w \r\n",
    "a|:t=v // c\nb|:t=v /* c */ w\nc|:t=v/x\nd|:t=v /* c */\n",
    "a|:t=\"x\"/\n",
    "a|:t=\"x\" y\n",
    "a|:t=\"x\"\x1A;b|:i=1\x1A\n",
    "a|:i=5 ;b|:r=1.5;;\n",
    "x{a|:i=5}y{b|:t=\"q\"}z{c|:t=v}\n",
    "a|:i=5}\n",
    "a|:i=abc\n",
    "a|:i=1\na|:r=2\n",
    "a|:i=\n",
    "a|:i=",
    "a|:i=5",
    "a|:t=\"abc",
    "a|:t=\"abc\nb|:i=1\n",
    "a|:q=1\n",
    "a|:=1\n",
    "a|:i\t=1\na|:i=\t2\n",
    "a|:i[]=[1 2]\n",
    "include|:t=\"x\"\n",
    "a-b.c~d_0|:p3=1, 2, 3\ne|:c=1,2,3\nf|:ip2=4,5\ng|:i64=-7\nh|:m=[[1,0,0] [0,1,0] [0,0,1] [0,0,0]]\n",
    "a|:b=yes\nb|:b=maybe\n",
    "a|:t=\"x\"\n\"q n\"|:t=y\n",
  };
  // The extra blank shows up in quoted lines, so blanks and tabs are dropped from both sides
  // before comparing.
  const auto unblanked = [](std::string t) {
    std::erase_if(t, [](char c) { return c == ' ' || c == '\t'; });
    return t;
  };
  for (bool robust : {false, true})
    for (const char *c : cases)
    {
      SCOPED_TRACE(testing::Message() << c << (robust ? " (robust)" : ""));
      std::string direct = c, spaced = c;
      // 'a|:i=1' becomes 'a:i=1' for one parse and 'a :i=1' for the other; line numbers stay equal
      // because no newline is added.
      std::erase(direct, '|');
      std::replace(spaced.begin(), spaced.end(), '|', ' ');
      sink.got.clear();
      DataBlock a;
      const bool okA = parse_text(a, direct, "test.blk", robust);
      const std::string errA = unblanked(errors());
      sink.got.clear();
      DataBlock b;
      const bool okB = parse_text(b, spaced, "test.blk", robust);
      EXPECT_EQ(okA, okB);
      EXPECT_EQ(dump_tree(a), dump_tree(b));
      EXPECT_EQ(errA, unblanked(errors()));
    }
}

TEST_F(BlkTextTest, RobustLoadKeepsEveryGoodParam)
{
  DataBlock b;
  // Robust parsing skips the two bad values with a report for each and still succeeds. The strict
  // parse below stops at the first bad one, which leaves a in the tree and never reaches d.
  EXPECT_TRUE(parse_text(b, "a:i=1\nb:i=oops\nc:r=1e39\nd:i=4\n", "r.blk", true));
  EXPECT_EQ(dump_tree(b), "<null>{a:2=" + hex(1) + ";d:2=" + hex(4) + ";}");
  EXPECT_EQ(sink.got.size(), 2u);
  DataBlock strict;
  EXPECT_FALSE(parse_text(strict, "a:i=1\nb:i=oops\nd:i=4\n"));
  EXPECT_EQ(strict.paramCount(), 1);
}

TEST_F(BlkTextTest, NestingDepthIsLimited)
{
  std::string deep;
  // 300 levels have to be refused and 200 accepted; the exact limit between them is left open.
  for (int i = 0; i < 300; i++)
    deep += "b{";
  DataBlock b;
  EXPECT_FALSE(parse_text(b, deep));
  ASSERT_EQ(sink.got.size(), 1u);
  EXPECT_NE(sink.got[0].text.find("blocks nested too deep"), std::string::npos);
  std::string ok;
  // Wraps the text from the inside out, so each brace is closed.
  for (int i = 0; i < 200; i++)
    ok = "b{" + ok + "}";
  DataBlock fine;
  EXPECT_TRUE(parse_text(fine, ok));
}

TEST_F(BlkTextTest, ParamLimitAndHugeString)
{
  std::string text;
  // 65535 is the largest count a 16-bit number can hold. parse_text() adds to the tree it is
  // given, so the next param is the one past the limit.
  for (int i = 0; i < 65535; i++)
    text += "a:i=1\n";
  DataBlock b;
  ASSERT_TRUE(parse_text(b, text));
  EXPECT_EQ(b.paramCount(), 65535);
  EXPECT_FALSE(parse_text(b, "a:i=7\n"));
  ASSERT_EQ(sink.got.size(), 1u);
  EXPECT_EQ(sink.got[0].text, "BLK error 'test.blk',1: parameters count exceeds maximum value:\n\na (type int) "
                              "value 7\n");
  DataBlock s;
  EXPECT_TRUE(parse_text(s, "s:t=" + std::string(8192, 'x') + "\n"));
  EXPECT_EQ(strlen(param_str(s, 0)), 8192u);
}

TEST_F(BlkTextTest, KeptCommentsBecomeParamsAndBlocks)
{
  // A static switch that affects later parses as well. It is reset before the ASSERT, since a
  // failing ASSERT returns at once and would leave it on for the following tests.
  DataBlock::parseCommentsAsParams = true;
  DataBlock b;
  const bool ok = parse_text(b, "x:i=1 // after x\n// before y\ny:i=2\nblk{ /* in */ }\n/**/\nz:i=3\n");
  DataBlock::parseCommentsAsParams = false;
  ASSERT_TRUE(ok) << errors();
  // The name tells the kind of comment: '//' after a param on its line, '//' on a line of its own,
  // and the block comment. At top level a comment is a param; inside blk it is a block holding a
  // param of the same name.
  const std::string after = "@\x0c\x11", before = "@\x0c\x01", blockc = "@\x0c\x02";
  EXPECT_EQ(dump_tree(b), "<null>{x:2=" + hex(1) + ";" + after + ":1=\" after x\";" + before +
                            ":1=\" before y\";y:2=" + hex(2) + ";" + blockc + ":1=\"\";z:2=" + hex(3) +
                            ";blk{" + blockc + "{" + blockc + ":1=\" in \";}}}");
}

TEST(BlkNaiveInt, ScansTheIntegerSyntax)
{
  struct C
  {
    const char *s;
    bool ok;
    int v;
    // Offset at which scanning ends. Hex needs a lower-case 0x without a minus sign: '0X1F' yields
    // 0 and stops at the X, offset 1, and '-0x10' stops at 2.
    int stop;
  } cases[] = {{"+0x1F", true, 31, 5}, {"0X1F", true, 0, 1}, {"-12abc", true, -12, 3}, {"-0x10", true, 0, 2},
    {"-", false, 0, 0}, {"", false, 0, 0}, {"+", false, 0, 0}, {"4294967296", false, 0, 0}};
  for (const C &c : cases)
  {
    SCOPED_TRACE(c.s);
    // A value that no case yields, so a failed scan that writes to v is noticed.
    int v = 12345;
    const char *end = c.s + strlen(c.s);
    const char *p = parse_naive_int_templ(c.s, end, v);
    ASSERT_EQ(p != nullptr, c.ok);
    if (c.ok)
    {
      EXPECT_EQ(v, c.v);
      EXPECT_EQ(p - c.s, c.stop);
    }
    else
      EXPECT_EQ(v, 12345);
  }
  int64_t n = 0;
  // The whole range has to be a number here: with 3 characters the blank is included and the text
  // refused, with 2 it reads 12.
  const char *t = "12 ";
  EXPECT_EQ(parse_naive_number(t, t + 3, n), nullptr);
  EXPECT_NE(parse_naive_number(t, t + 2, n), nullptr);
  EXPECT_EQ(n, 12);
}

TEST(BlkTempString, GrowsToTheHeapAndErases)
{
  TempString s;
  for (char c : std::string("abcdef"))
    s.push(c);
  s.erase(4, 2);
  EXPECT_STREQ(s.str(), "abcd");
  // len() counts the closing zero, so 4 characters give 5; chars() below leaves it out.
  EXPECT_EQ(s.len(), 5u);
  s.erase(0, 1);
  EXPECT_STREQ(s.str(), "bcd");
  std::string big;
  for (int i = 0; i < 100; i++)
  {
    s.push(char('a' + i % 26));
    big += char('a' + i % 26);
  }
  EXPECT_EQ(std::string(s.str()), "bcd" + big);
  // Of 103 characters, 50 go from index 1: 'cd' and the first 48 of big. That leaves 'b' and 52
  // more.
  s.erase(1, 50);
  EXPECT_EQ(std::string(s.str()), "b" + big.substr(48));
  EXPECT_EQ(s.chars(), 1 + 52u);
}

// Real values read to the bits the general float reader gives for the same text, short decimals as well as
// the forms that take the general path; a text it does not read whole is refused.
TEST_F(BlkTextTest, RealValuesMatchTheGeneralFloatReaderBitForBit)
{
  std::vector<std::string> texts = {"0", "-0", "-0.0", "+0.5", "0.1", "0.2", "0.3", "1.25", "-3.75", "9999999",
    "999999.9", "0.9999999", "0.1234567", "1234567", "16777217", "0.00000001", "00000001.5", "3.4028235e38",
    "1e-45", "1.5e3", "1.5E-3", "5.", ".5", "-.5", "1.5x", "1.2.3", "-", "--1", "+-1", "1e", "inf", "-nan",
    "1e39", "7.0000001", "8388608.5", "0.0000001"};
  std::mt19937 rng(87);
  for (int i = 0; i < 3000; i++)
  {
    const uint32_t m = rng() % (i % 3 ? 10000000u : 100000000u);
    const int frac = int(rng() % 9);
    std::string d = std::to_string(m);
    // Places the point frac digits from the end: 1234 with 2 gives 12.34, and 12 with 4 is padded
    // to 0.0012.
    if (frac && size_t(frac) < d.size())
      d.insert(d.size() - size_t(frac), ".");
    else if (frac)
      d = "0." + std::string(size_t(frac) - d.size(), '0') + d;
    texts.push_back(rng() & 1 ? "-" + d : d);
  }
  for (const std::string &t : texts)
  {
    SCOPED_TRACE(t);
    const char *s = t.c_str(), *e = s + t.size();
    // fast_float takes no leading '+', so one is skipped for the reference. '+-1' is thus expected
    // to read as -1, while '--1' is refused.
    if (*s == '+')
      s++;
    float ref = 0;
    const auto r = fast_float::from_chars(s, e, ref, fast_float::chars_format::general);
    const bool inf_word = !t.empty() && (t.find('i') != std::string::npos || t.find('I') != std::string::npos);
    // The text must be used up to its end, and an infinite result counts only where the text
    // spells it: 'inf' is accepted, while '1e39' overflows and is refused.
    const bool ok = r.ec == std::errc() && r.ptr == e && r.ptr != s && (!isinf(ref) || inf_word);
    DataBlock b;
    ASSERT_EQ(parse_text(b, "v:r=" + t + "\n"), ok);
    if (ok)
    {
      // Compared as bytes: == would take -0 for 0 and a NaN as unlike itself.
      EXPECT_EQ(hex(b.getReal("v")), hex(ref));
    }
    // The same text as a vector component.
    DataBlock p;
    ASSERT_EQ(parse_text(p, "v:p2=" + t + ", 1\n"), ok);
    if (ok)
    {
      EXPECT_EQ(hex(p.getPoint2("v").x), hex(ref));
    }
  }
}

// Integers of every length near the limits of 32 and 64 bits, and longer ones with leading zeros.
TEST(BlkNaiveInt, DecimalsNearTheLimitsOfBothWidths)
{
  // One text is scanned at both widths, at the limits and next to them: 2147483648 fails for 32
  // bits and passes for 64, yet -2147483648 passes for both. Leading zeros do not count towards
  // the length, so 22 characters can still give 2147483647.
  struct C
  {
    const char *s;
    bool ok32;
    int64_t v32;
    bool ok64;
    int64_t v64;
  } cases[] = {{"999999999", true, 999999999, true, 999999999},
    {"2147483647", true, 2147483647, true, 2147483647},
    {"2147483648", false, 0, true, 2147483648LL},
    {"-2147483648", true, -2147483648LL, true, -2147483648LL},
    {"-2147483649", false, 0, true, -2147483649LL},
    {"0000000000002147483647", true, 2147483647, true, 2147483647},
    {"9999999999", false, 0, true, 9999999999LL},
    {"999999999999999999", false, 0, true, 999999999999999999LL},
    {"9223372036854775807", false, 0, true, INT64_MAX},
    {"9223372036854775808", false, 0, false, 0},
    {"-9223372036854775808", false, 0, true, INT64_MIN},
    {"-9223372036854775809", false, 0, false, 0},
    {"99999999999999999999", false, 0, false, 0}};
  for (const C &c : cases)
  {
    SCOPED_TRACE(c.s);
    const char *end = c.s + strlen(c.s);
    int v = 0;
    const char *p = parse_naive_int_templ(c.s, end, v);
    ASSERT_EQ(p != nullptr, c.ok32);
    if (c.ok32)
    {
      EXPECT_EQ(v, c.v32);
      EXPECT_EQ(p, end);
    }
    int64_t n = 0;
    ASSERT_EQ(parse_naive_number(c.s, end, n) != nullptr, c.ok64);
    if (c.ok64)
    {
      EXPECT_EQ(n, c.v64);
    }
  }
}
