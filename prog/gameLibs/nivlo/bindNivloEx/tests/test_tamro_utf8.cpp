// "utf8": validation of the constructor's text, counting, searching and cutting by code point, the case
// maps against the rules they are generated from (expanded here independently), and translation.
#include "mods_fixture.h"
#include <bindNivloEx/tamroUtf8.h>
#include <debug/tmv_assertCapture.h>
#include <map>
#include <utility>
#include <vector>

class TamroUtf8 : public ModsFixture
{
protected:
  void SetUp() override
  {
    ModsFixture::SetUp();
    // Has to come before bindModuleAs, which gives the registered module the name the scripts use.
    ASSERT_TRUE(bindnivlo::register_utf8(&manager()));
    bindModuleAs("utf8", "utf8");
  }
};

namespace
{
// The case pairs by rule: ranges with their step and offset, then the single pairs, in table order.
std::vector<std::pair<uint32_t, uint32_t>> expand_case_rules()
{
  // Upper-case code points from `first` to `last`, both included, taken every `step`; `offset`
  // leads to the lower-case one. It is signed because some lower-case letters lie below their
  // capitals: 0x1F08 - 8 = 0x1F00.
  struct Range
  {
    uint32_t first, last, step;
    int offset;
  };
  // Two shapes: whole blocks shifted by 0x20 (0xC0 gives 0xE0), and alternating pairs where step 2
  // lands on the capitals (0x100 gives 0x101, 0x102 gives 0x103). The gaps at 0xD7 and 0x3A2 are
  // wanted, as neither is a letter.
  static const Range ranges[] = {
    {0xC0, 0xD6, 1, 0x20}, {0xD8, 0xDE, 1, 0x20}, {0x391, 0x3A1, 1, 0x20}, {0x3A3, 0x3AB, 1, 0x20},
    {0x410, 0x42F, 1, 0x20}, {0xFF21, 0xFF3A, 1, 0x20}, {0x100, 0x12E, 2, 1}, {0x132, 0x136, 2, 1},
    {0x139, 0x147, 2, 1}, {0x14A, 0x176, 2, 1}, {0x179, 0x17D, 2, 1}, {0x1A0, 0x1A4, 2, 1}, {0x1CD, 0x1DB, 2, 1},
    {0x1DE, 0x1EE, 2, 1}, {0x1FA, 0x216, 2, 1}, {0x3E2, 0x3EE, 2, 1}, {0x460, 0x480, 2, 1}, {0x490, 0x4BE, 2, 1},
    {0x4D0, 0x4EA, 2, 1}, {0x4EE, 0x4F4, 2, 1}, {0x1E00, 0x1E94, 2, 1}, {0x1EA0, 0x1EF8, 2, 1}};
  // Capitals whose lower-case letter is the next code point, but which don't lie in a regular run.
  static const uint32_t plusOne[] = {0x182, 0x184, 0x187, 0x18B, 0x191, 0x198, 0x1A7, 0x1AC, 0x1AF, 0x1B3, 0x1B5,
    0x1B8, 0x1BC, 0x1F4, 0x4C1, 0x4C3, 0x4C7, 0x4CB, 0x4F8};
  // Offset 2 steps over the title-case form: 0x1C4 goes to 0x1C6 and 0x1C5 stays out. The range at
  // 0x1F59 has step 2 because the code points between its capitals are unassigned.
  static const Range later[] = {{0x1C4, 0x1C4, 1, 2}, {0x1C7, 0x1C7, 1, 2}, {0x1CA, 0x1CA, 1, 2},
    {0x1F1, 0x1F1, 1, 2}, {0x401, 0x40C, 1, 0x50}, {0x40E, 0x40F, 1, 0x50}, {0x531, 0x556, 1, 0x30},
    {0x10A0, 0x10C5, 1, 0x30}, {0x1F08, 0x1F0F, 1, -8}, {0x1F18, 0x1F1D, 1, -8}, {0x1F28, 0x1F2F, 1, -8},
    {0x1F38, 0x1F3F, 1, -8}, {0x1F48, 0x1F4D, 1, -8}, {0x1F59, 0x1F5F, 2, -8}, {0x1F68, 0x1F6F, 1, -8},
    {0x1F88, 0x1F8F, 1, -8}, {0x1F98, 0x1F9F, 1, -8}, {0x1FA8, 0x1FAF, 1, -8}, {0x1FB8, 0x1FB9, 1, -8},
    {0x1FD8, 0x1FD9, 1, -8}, {0x1FE8, 0x1FE9, 1, -8}, {0x24B6, 0x24CF, 1, 0x1A}};
  // Must stay behind the ranges: 0x3A3 already got 0x3C3 there, and the last entry here replaces
  // it with 0x3C2 in the lower-case map.
  static const std::pair<uint32_t, uint32_t> singles[] = {{0x49, 0x131}, {0x178, 0xFF}, {0x181, 0x253},
    {0x186, 0x254}, {0x18A, 0x257}, {0x18E, 0x258}, {0x18F, 0x259}, {0x190, 0x25B}, {0x193, 0x260},
    {0x194, 0x263}, {0x196, 0x269}, {0x197, 0x268}, {0x19C, 0x26F}, {0x19D, 0x272}, {0x19F, 0x275},
    {0x1A9, 0x283}, {0x1AE, 0x288}, {0x1B1, 0x28A}, {0x1B2, 0x28B}, {0x1B7, 0x292}, {0x386, 0x3AC},
    {0x388, 0x3AD}, {0x389, 0x3AE}, {0x38A, 0x3AF}, {0x38C, 0x3CC}, {0x38E, 0x3CD}, {0x38F, 0x3CE},
    {0x3A3, 0x3C2}};
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  auto add = [&](const Range &r) {
    // The sum is done in int so that a negative offset works, then turned back. The range 0x139 to
    // 0x147 with step 2 yields 8 pairs.
    for (uint32_t u = r.first; u <= r.last; u += r.step)
      pairs.push_back({u, uint32_t(int(u) + r.offset)});
  };
  for (const Range &r : ranges)
    add(r);
  for (uint32_t u : plusOne)
    pairs.push_back({u, u + 1});
  for (const Range &r : later)
    add(r);
  for (const auto &p : singles)
    pairs.push_back(p);
  return pairs;
}
} // namespace

TEST_F(TamroUtf8, CaseMapsFollowTheRules)
{
  const auto pairs = expand_case_rules();
  // One capital, 0x3A3, occurs twice, so the 641 pairs make 640 keys for lowering. Their
  // lower-case sides are all different, which leaves 641 keys for raising.
  ASSERT_EQ(pairs.size(), 641u);
  std::map<uint32_t, uint32_t> lower, upper; // the later pair wins
  for (const auto &[u, l] : pairs)
  {
    lower[u] = l;
    upper[l] = u;
  }
  EXPECT_EQ(lower.size(), 640u);
  EXPECT_EQ(upper.size(), 641u);
  // The sizes are needed beside the entry checks below: those would not notice an extra entry in
  // the module's maps.
  EXPECT_EQ(bindnivlo::utf8_case_map_size(true), 640u);
  EXPECT_EQ(bindnivlo::utf8_case_map_size(false), 641u);
  for (const auto &[u, l] : lower)
    EXPECT_EQ(bindnivlo::utf8_case_map_get(true, u), l) << std::hex << u;
  for (const auto &[l, u] : upper)
    EXPECT_EQ(bindnivlo::utf8_case_map_get(false, l), u) << std::hex << l;
  // Pins the order of the rules: 0x3C3 here would mean that the range had won over the single
  // pair.
  EXPECT_EQ(bindnivlo::utf8_case_map_get(true, 0x3A3), 0x3C2u);
}

TEST_F(TamroUtf8, ConstructorKeepsTheValidPrefix)
{
  // The text ends before the first byte that doesn't start a whole valid sequence, and reading
  // isn't resumed: the "bc" after \xFF is lost although it is valid. A sequence cut off by the end
  // is dropped whole, so "ab\xE2\x82" leaves "ab", and a zero byte ends the text too. The counts
  // in the arity error include `this`, hence 1 passed for a call without arguments.
  runCases({
    {"utf8(\"ab\\xC3\\xA9z\").charCount()", "4"},
    // The fourth byte starts an invalid sequence: the first three bytes stay.
    {"let u = utf8(\"a\\xC3\\xA9\\xFFbc\"); return [u.str(), u.charCount()]", "[\"a\\xc3\\xa9\", 2]"},
    {"utf8(\"\\xC3\").str()", "\"\""},
    {"utf8(\"ab\\xE2\\x82\").str()", "\"ab\""},
    {"utf8(\"a\\xC0\\x80\").str()", "\"a\""},                  // overlong
    {"utf8(\"a\\xED\\xA0\\x80\").str()", "\"a\""},             // surrogate
    {"utf8(\"a\\xF4\\x90\\x80\\x80\").str()", "\"a\""},        // above U+10FFFF
    {"utf8(\"a\\xF0\\x9F\\x98\\x80\").charCount()", "2"},
    {"utf8(\"a\\x00b\").str()", "\"a\""},
    {"utf8(\"x\\x80\").tostring()", "\"x\""},
    {"utf8(5)", "error: Wrong argument type, expected 'string', got 'integer'"},
    {"utf8()", "error: wrong number of parameters passed to native closure 'constructor' (1 passed, 2 required)"},
  });
}

TEST_F(TamroUtf8, EmptyObject)
{
  // Text that is invalid from its first byte is no error: it makes an empty object whose methods
  // still work.
  runCases({
    {"let u = utf8(\"\\xFF\"); return [u.str(), u.toLower(), u.toUpper(), u.slice(0), u.charCount()]",
      "[\"\", \"\", \"\", \"\", 0]"},
    {"utf8(\"\").indexof(\"a\")", "null"},
    {"utf8(\"\").strtr(\"a\", \"b\")", "\"\""},
  });
}

TEST_F(TamroUtf8, IndexofCountsCodePoints)
{
  // Three two-byte letters and a one-byte one.
  const std::string text = "utf8(\"\\xD0\\x90\\xD0\\x91\\xD0\\x92z\")";
  // The text is 7 bytes but 4 code points, so "z" is at 3, not at byte 6. The second argument is a
  // start index, while the result still counts from the beginning: searching for the second letter
  // from 1 gives 1. Negative starts give null instead of counting from the end as slice does, and
  // 0x100000003 keeps its low 32 bits, which are 3.
  runCases({
    {text + ".indexof(\"z\")", "3"},
    {text + ".indexof(\"\\xD0\\x91\")", "1"},
    {text + ".indexof(\"\\xD0\\x91\", 1)", "1"},
    {text + ".indexof(\"\\xD0\\x91\", 2)", "null"},
    {text + ".indexof(\"\")", "null"},
    {text + ".indexof(\"z\", -1)", "null"},
    {text + ".indexof(\"z\", 4)", "null"},
    {text + ".indexof(\"z\", 2147483647)", "null"},
    {text + ".indexof(\"z\", -2147483648)", "null"},
    {text + ".indexof(\"z\", 0x100000003)", "3"}, // read as a 32-bit index
    // A cut sequence never matches where the text continues it.
    {text + ".indexof(\"\\xD0\")", "null"},
    {text + ".indexof(\"\\xD0\\x92z!\")", "null"}, // longer than what is left
    {"utf8(\"abcabc\").indexof(\"ca\")", "2"},
    {text + ".indexof(1)", "error: parameter 1 of 'indexof' has an invalid type 'integer' ; expected: 'string'"},
  });
}

TEST_F(TamroUtf8, SliceBounds)
{
  const std::string text = "utf8(\"a\\xC3\\xA9c\\xE2\\x82\\xACe\")"; // a é c € e
  // Five code points in 8 bytes, with indexes 0 to 4. Negative bounds count from the end:
  // slice(-3, -1) becomes 2 to 4 and gives "c€". Bounds outside the text are clamped, so -100 acts
  // as 0 and 100 as 5, and an end at or before the start gives "". The extreme 32-bit values check
  // that this arithmetic doesn't overflow.
  runCases({
    {text + ".slice(-1)", "\"e\""},
    {text + ".slice(1, -1)", "\"\\xc3\\xa9" "c\\xe2\\x82\\xac\""},
    {text + ".slice(1, 2)", "\"\\xc3\\xa9\""},
    {text + ".slice(2, 1)", "\"\""},
    {text + ".slice(0, 0)", "\"\""},
    {text + ".slice(-100)", "\"a\\xc3\\xa9" "c\\xe2\\x82\\xac" "e\""},
    {text + ".slice(3, 100)", "\"\\xe2\\x82\\xac" "e\""},
    {text + ".slice(-2147483648)", "\"a\\xc3\\xa9" "c\\xe2\\x82\\xac" "e\""},
    {text + ".slice(0, 2147483647)", "\"a\\xc3\\xa9" "c\\xe2\\x82\\xac" "e\""},
    {text + ".slice(2147483647)", "\"\""},
    {text + ".slice(0, -2147483648)", "\"\""},
    {text + ".slice(-3, -1)", "\"c\\xe2\\x82\\xac\""},
    {text + ".slice(\"1\")", "error: parameter 1 of 'slice' has an invalid type 'string' ; expected: 'integer'"},
  });
}

TEST_F(TamroUtf8, CaseConversion)
{
  // ASCII doesn't follow the map: 0x49 has the entry 0x131 there, yet "I" lowers to "i". Code
  // points without an entry are copied unchanged. The byte length may change, as when the two
  // bytes of U+0131 become the single byte "I".
  runCases({
    {"utf8(\"\\xCE\\xA3\").toLower()", "\"\\xcf\\x82\""},                       // capital sigma to final sigma
    {"utf8(\"\\xCF\\x83\\xCF\\x82\").toUpper()", "\"\\xce\\xa3\\xce\\xa3\""},      // both sigmas up
    {"utf8(\"\\xC4\\xB0\").toLower()", "\"\\xc4\\xb0\""},                        // U+0130 has no entry
    {"utf8(\"\\xC4\\xB1\").toUpper()", "\"I\""},                               // dotless i
    {"utf8(\"I\").toLower()", "\"i\""},
    {"utf8(\"Hello, \\xD0\\x9C\\xD0\\xB8\\xD1\\x80!\").toLower()", "\"hello, \\xd0\\xbc\\xd0\\xb8\\xd1\\x80!\""},
    {"utf8(\"Hello, \\xD0\\x9C\\xD0\\xB8\\xD1\\x80!\").toUpper()", "\"HELLO, \\xd0\\x9c\\xd0\\x98\\xd0\\xa0!\""},
    {"utf8(\"\\xC3\\x80\").toUpper()", "\"\\xc3\\x80\""},                        // already upper
    {"utf8(\"\\xC3\\xA0\").toLower()", "\"\\xc3\\xa0\""},                        // already lower
    {"utf8(\"\\xE4\\xB8\\xAD\\xF0\\x9F\\x98\\x80\").toUpper()", "\"\\xe4\\xb8\\xad\\xf0\\x9f\\x98\\x80\""}, // outside
    {"utf8(\"\\xC3\\xBF\").toUpper()", "\"\\xc5\\xb8\""},                        // ÿ to Ÿ
    {"utf8(\"\\xE1\\xBD\\x99\").toLower()", "\"\\xe1\\xbd\\x91\""},               // every second of U+1F59..
  });
}

TEST_F(TamroUtf8, Strtr)
{
  // Code points are replaced one by one, the n-th of `from` by the n-th of `to`; it is no
  // substring search. With "aa" and "xy" both letters of "aab" become x, because the first match
  // in `from` counts. Both arguments are cut at their first invalid byte like the constructor's
  // text, so "\x80\x80a" is empty and replaces nothing.
  runCases({
    {"utf8(\"abc\").strtr(\"ab\", \"xy\")", "\"xyc\""},
    {"utf8(\"a\\xC3\\xA9b\").strtr(\"\\xC3\\xA9\", \"\\xE2\\x82\\xAC\")", "\"a\\xe2\\x82\\xac" "b\""},
    {"utf8(\"aab\").strtr(\"aa\", \"xy\")", "\"xxb\""}, // the first position decides
    {"utf8(\"abc\").strtr(\"\", \"xyz\")", "\"abc\""},
    {"utf8(\"abc\").strtr(\"abc\", \"x\")", "\"xbc\""}, // past the end of `to`: unchanged
    {"utf8(\"abc\").strtr(\"a\\xFFb\", \"xy\")", "\"xbc\""}, // `from` read up to its invalid byte
    {"utf8(\"abc\").strtr(\"ab\", \"x\\xC3\")", "\"xbc\""},   // `to` cut before its cut sequence
    {"utf8(\"abc\").strtr(\"\\x80\\x80a\", \"yyz\")", "\"abc\""},
    {"utf8(\"abc\").strtr(\"a\")", "error: wrong number of parameters passed to native closure 'strtr' (2 passed, 3 required)"},
  });
}

TEST_F(TamroUtf8, NullTextIsReported)
{
  // Takes the failed assert, so the test can go on and check the object that was made.
  AssertCapture asserts;
  bindnivlo::Utf8 u(nullptr);
  EXPECT_EQ(asserts.last(), "text != NULL");
  EXPECT_STREQ(u.str(), "");
  EXPECT_EQ(u.charCount(), 0);
  // Native callers get -1 for "not found", where scripts see null.
  EXPECT_EQ(u.indexof("a", 0), -1);
}
