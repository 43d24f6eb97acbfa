/*
 * Checks that JSON text becomes the expected ZvParserVal tree and that a tree becomes the expected
 * text. Read tables go through check_reads(), which decodes into a root that already holds a
 * value, so a row fixes both the result of decode() and what is left in root. Write tests build a
 * tree, save it through a ZvJsoner into a string and compare the text, in one case reading it
 * back. The last test takes both directions through files, including failed saves and loads.
 */
#include "zv_testUtil.h"
#include "zv_valueUtil.h"
#include <zovix2/zv_fs.h>
#include <zovix2/zv_json.h>
#include <zovix2/zv_str.h>
#include <testLocale/decimal_comma_locale.h>

namespace
{
// ok and tree are independent: the row for "}" expects success with the old root, since decode()
// also returns true when non-empty input holds nothing that starts a value.
struct ReadCase
{
  zv::string input;
  bool ok;
  zv::string tree; // describe() of root afterwards; root starts as the string "old"
};

// Each row gets a reader of its own, so no tree carries over from the row before. The preset
// string tells a root left alone from one that was reset, which would describe as null.
void check_reads(const ReadCase *cases, size_t count)
{
  for (size_t k = 0; k < count; ++k)
  {
    const ReadCase &c = cases[k];
    ZvJson json;
    json.root.assign(zv::string("old"));
    EXPECT_EQ(json.decode(c.input), c.ok) << c.input;
    EXPECT_EQ(describe(json.root), c.tree) << c.input;
  }
}

// Returns the text even when save() fails; a caller that expects the failure passes false for
// expectOk.
zv::string write(const ZvParserVal &v, bool expectOk = true)
{
  ZvJsoner j;
  j.root = v;
  zv::string out;
  EXPECT_EQ(j.save(out), expectOk);
  return out;
}
} // namespace

// Reading is lenient and ends with the first complete value, so "1.2.3" gives 1.2. In "[1e5]" the
// number ends at the e, the e is skipped like other stray letters, and 5 starts a second element.
// Integers beyond 64 bits are held at the nearest limit: 9223372036854775808 reads as
// 9223372036854775807. Of two equal names the later value stays.
TEST(ZvJson, ReadsValues)
{
  const ReadCase cases[] = {
    {"-12", true, "i-12"},
    {"1.5", true, "f1.5"},
    {"1.", true, "f1"},
    {"007", true, "i7"},
    {"-", true, "i0"},
    {"1.2.3", true, "f1.2"},
    {"[1e5]", true, "[i1,i5]"}, // no exponents
    {"123456789012345678901234", true, "i9223372036854775807"},
    {"-123456789012345678901234", true, "i-9223372036854775808"},
    {"999999999999999999", true, "i999999999999999999"}, // 18 digits, then 19 and more
    {"-999999999999999999", true, "i-999999999999999999"},
    {"9223372036854775807", true, "i9223372036854775807"},
    {"9223372036854775808", true, "i9223372036854775807"},
    {"-9223372036854775808", true, "i-9223372036854775808"},
    {"-9223372036854775809", true, "i-9223372036854775808"},
    {"0000000000000000000000042", true, "i42"},
    {"+5", true, "i5"},
    {"true", true, "b1"},
    {"false", true, "b0"},
    {"null", true, "null"},
    {"tru", false, "s\"old\""},
    {"nul", false, "s\"old\""},
    {"x y 5", true, "i5"},   // stray letters other than t, f, n are skipped
    {"[toast]", false, "s\"old\""},
    {"   \n\t", true, "s\"old\""}, // nothing that starts a value
    {"}", true, "s\"old\""},
    {"5 trailing garbage", true, "i5"},
    {"[]", true, "[]"},
    {"[ ]", true, "[]"},
    {"{}", true, "{}"},
    {"[1 2,,3,]", true, "[i1,i2,i3]"},
    {"[[1,[2]],{}]", true, "[[i1,[i2]],{}]"},
    {"{\"a\" 1}", true, "{a:i1}"},
    {"{\"b\":1,\"a\":2,\"b\":3}", true, "{a:i2,b:i3}"},
    {"{\"n\":null,\"t\":[true,false]}", true, "{n:null,t:[b1,b0]}"},
    // an escaped name and an escaped text, both put together in scratch
    {"{\"k\\\"1\":\"v\\tw\",\"k2\":\"x\"}", true, "{k\"1:s\"v\\x09w\",k2:s\"x\"}"},
    {"{\"b\":{\"d\":1,\"c\":{\"e\":2}},\"a\":{\"f\":3}}", true, "{a:{f:i3},b:{c:{e:i2},d:i1}}"},
    {"{\"a\":1,\"b\"", false, "s\"old\""},
    {"{\"a\":1,\"b\":", false, "s\"old\""},
    {"{1:2}", false, "s\"old\""}, // a key must be a string
    {"{null:2}", false, "s\"old\""},
  };
  check_reads(cases, std::size(cases));
}

// A host that takes the user's locale, one with a decimal comma: JSON numbers, the texts of floats, byte counts
// and the log keep the dot.
TEST(ZvJson, NumbersKeepTheirDotInAHostLocaleWithADecimalComma)
{
  testlocale::DecimalCommaLocale locale;
  TMV_REQUIRE_DECIMAL_COMMA(locale);
  // A parser that followed the locale would stop at the dot and read 1.5 as 1. The fractions in
  // this test are exact in binary, so they compare without a tolerance.
  const ReadCase cases[] = {{"1.5", true, "f1.5"}, {"{\"x\":[0.25,-2.5]}", true, "{x:[f0.25,f-2.5]}"}};
  check_reads(cases, std::size(cases));
  ZvParserVal half, text;
  half.assign(0.5f);
  text.assign("0.75");
  EXPECT_EQ(half.s(), "0.5");
  EXPECT_EQ(text.f(), 0.75f);
  // 1536 / 1024 = 1.5, a result that needs a decimal sign.
  EXPECT_EQ(ZvStr::bytesString(1536, "G", "M", "K", "B"), "1.5K");
  LogCapture log;
  // at(0) below takes the first captured piece, so anything logged earlier has to go.
  LogCapture::clear();
  ZvDebug::out("limit %.2f MB/sec", 0.5);
  EXPECT_EQ(LogCapture::pieces().at(0), "limit 0.50 MB/sec");
}

TEST(ZvJson, ReadsStrings)
{
  const ReadCase cases[] = {
    {"\"plain\"", true, "s\"plain\""},
    {"\"\\u00e9\"", true, "s\"\xC3\xA9\""},
    {"\"\\u20ac\"", true, "s\"\xE2\x82\xAC\""},
    {"\"\\u0041\\u0000\"", true, "s\"A\\x00\""},
    {"\"\\ud83d\\ude00\"", true, "s\"\xED\xA0\xBD\xED\xB8\x80\""}, // halves of a pair stay apart
    {"\"a\\qb\"", true, "s\"ab\""},
    {"\"\\\"\\'\\/\\\\\"", true, "s\"\"'/\\\""},
    {"\"\\b\\f\\n\\r\\t\\v\"", true, "s\"\\x08\\x0C\\x0A\\x0D\\x09\\x0B\""},
    {"\"\\u12\"", false, "s\"old\""}, // a \u escape needs four hex digits
    {"\"\\u12g4\"", false, "s\"old\""},
    {"\"ab\\", false, "s\"old\""},
    {"\"unterminated", true, "s\"unterminated\""},
    {"[\"unterminated", false, "s\"old\""},
    {"\"raw \x01\xFF bytes\"", true, "s\"raw \\x01\xFF bytes\""},
  };
  check_reads(cases, std::size(cases));
}

TEST(ZvJson, TruncatedInputFails)
{
  // Each text ends with a container still open: "[[[]]" opens three and closes two, and in the
  // last one '}' does not stand in for the ']' the array needs.
  for (const char *text : {"[1,2", "[1,2,", "{\"a\":1", "{\"a\":", "{\"a\"", "{", "[", "[[[]]", "{\"a\":[1}"})
  {
    ZvJson json;
    EXPECT_FALSE(json.decode(zv::string(text))) << text;
    EXPECT_TRUE(json.root.isNull()) << text; // nothing half-built reaches root
  }
}

TEST(ZvJson, DeepNestingFailsCleanly)
{
  LogCapture log;
  LogCapture::clear();
  ZvJson json;
  // The brackets balance, so depth is the only reason for this to fail.
  EXPECT_FALSE(json.decode(zv::string(100000, '[') + zv::string(100000, ']')));
  EXPECT_TRUE(LogCapture::contains("JSON nested deeper than 512 levels"));
  zv::string objects;
  for (int k = 0; k < 100000; ++k)
    objects += "{\"a\":";
  EXPECT_FALSE(json.decode(objects));
  EXPECT_TRUE(json.root.isNull());

  // The bound itself still reads, and the same reader works afterwards.
  EXPECT_TRUE(json.decode(zv::string(512, '[') + zv::string(512, ']')));
  EXPECT_FALSE(json.decode(zv::string(513, '[') + zv::string(513, ']')));
  EXPECT_TRUE(json.decode(zv::string("[1]")));
  EXPECT_EQ(describe(json.root), "[i1]");
}

// Members come out in byte order of their names, not in the order of insertion. The quote, the
// backslash, '/' and the control characters from \b to \r that have a short form are escaped;
// 0x0B, 0x01 and the UTF-8 bytes go out raw, which the reader accepts.
TEST(ZvJson, Writes)
{
  ZvParserVal v;
  v.at("s").assign(zv::string("a/b\"c\\d\b\t\n\f\r\x0B\x01\xC3\xA9"));
  v.at("i").assign(int64_t(-9000000000));
  v.at("b").assign(false);
  ZvParserVal::Array arr(2);
  arr[0].assign(true);
  arr[1].assign(zv::string());
  v.at("a").assign(arr);
  v.at("d").assign(ZvParserVal::Dict());
  v.at("e").assign(ZvParserVal::Array());
  v.at("k\"/").assign(1);
  const zv::string text = write(v);
  EXPECT_EQ(text, "{\"a\":[true,\"\"],\"b\":false,\"d\":{},\"e\":[],\"i\":-9000000000,\"k\\\"\\/\":1,"
                  "\"s\":\"a\\/b\\\"c\\\\d\\b\\t\\n\\f\\r\x0B\x01\xC3\xA9\"}");

  // What the writer produces reads back as the same tree.
  ZvJson back;
  ASSERT_TRUE(back.decode(text));
  EXPECT_EQ(describe(back.root), describe(v));
}

TEST(ZvJson, WriteFailures)
{
  LogCapture log;
  for (bool useFloat : {true, false})
  {
    LogCapture::clear();
    ZvParserVal v;
    v.at("a").assign(1);
    // Float and null both read from JSON but cannot be written. In the second round the mutable
    // at("c") alone creates the member, and it stays null.
    if (useFloat)
      v.at("b").at("c").assign(1.5f);
    else
      v.at("b").at("c");
    // z sorts after b, so its absence from the output shows that writing ended at c.
    v.at("z").assign(2);
    // save() appends to the string and does not take back what it wrote before failing.
    zv::string out = "prefix";
    ZvJsoner j;
    j.root = v;
    EXPECT_FALSE(j.save(out));
    EXPECT_EQ(out, "prefix{\"a\":1,\"b\":{\"c\":"); // stops at the value it cannot write
    EXPECT_EQ(log_lines(), zv::vector<zv::string>{"Value type incompatible with JSON"});
  }

  LogCapture::clear();
  write(deep_array(ZvParserVal::MAX_DEPTH), true);
  write(deep_array(100000), false);
  EXPECT_TRUE(LogCapture::contains("Value nested deeper than 512 levels for JSON"));
}

class ZvJsonFile : public TempDirTest
{
};

TEST_F(ZvJsonFile, SavesAndLoads)
{
  ZvJsoner j;
  j.root.at("name").assign(zv::string("v"));
  // The ZvPath picks the file overloads; given a zv::string, save() would append the JSON to it
  // and decode() would parse it as JSON.
  ASSERT_TRUE(j.save(ZvPath(path("doc.json"))));
  ZvJson r;
  ASSERT_TRUE(r.decode(ZvPath(path("doc.json"))));
  EXPECT_EQ(describe(r.root), "{name:s\"v\"}");

  // A tree that cannot be written leaves no file behind, and an old file as it was.
  j.root.at("f").assign(2.f);
  EXPECT_FALSE(j.save(ZvPath(path("bad.json"))));
  EXPECT_FALSE(ZvFs::fileExists(ZvPath(path("bad.json"))));
  EXPECT_FALSE(j.save(ZvPath(path("doc.json"))));
  ASSERT_TRUE(r.decode(ZvPath(path("doc.json"))));
  EXPECT_EQ(describe(r.root), "{name:s\"v\"}");

  // Inside the fixture write() is the one from TempDirTest, which hides the helper of that name
  // above.
  write("empty.json", "");
  EXPECT_FALSE(r.decode(ZvPath(path("empty.json"))));
  EXPECT_FALSE(r.decode(ZvPath(path("missing.json"))));
  EXPECT_EQ(describe(r.root), "{name:s\"v\"}");
}
