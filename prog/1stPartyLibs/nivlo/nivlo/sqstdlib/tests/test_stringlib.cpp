// The string library: format and printf over tables of (format, values, text or message), the forwarding
// functions, and the regexp class with its errors and aborted matches.
#include "sqstd_test_fixture.h"
#include <sqstdlib/sqstdstring.h>

namespace
{
// The scripts call the library functions by bare name, because the library is registered straight
// into the bindings table rather than required as a module.
class SqStdString : public SqStdFixture
{
protected:
  void SetUp() override
  {
    SqStdFixture::SetUp();
    // The register call fills the table on top of the stack, so the bindings are pushed first and
    // popped after to leave the stack as it was.
    sq_pushobj(v, bindings());
    sqstd_register_stringlib(v);
    sq_pop(v, 1);
  }
};

// Numbers convert loosely in one direction: %d cuts 2.9 to 2 and takes true as 1, and %c cuts
// 105.5 to 105, the letter i. %f takes integers but refuses booleans and strings, and %s takes
// strings alone.
TEST_F(SqStdString, Format)
{
  // Width and precision hold two digits at most, so 99 passes and 123 is refused. 3.4e38 has 39
  // digits before the point, so %.99f gives 39 + 1 + 99 = 139 characters. The rows of dashes pin
  // the limit on a whole directive, which two dashes more push over. A lone % complains of missing
  // parameters without a value and of the format with one, so the value count is checked before
  // the letter.
  expectCases({
    {"return format(\"%5.2f\", 3.14159)", "\" 3.14\""},
    {"return format(\"%d\", 2.9)", "\"2\""},
    {"return format(\"%d|%i\", true, -7)", "\"1|-7\""},
    {"return format(\"%x %X %o %u\", 255, 255, 8, 3)", "\"ff FF 10 3\""},
    {"return format(\"%d\", 9223372036854775807)", "\"9223372036854775807\""},
    {"return format(\"%s%%\", \"a\")", "\"a%\""},
    {"return format(\"[%-4d|%04d|%+d|% d]\", 7, 7, 7, 7)", "\"[7   |0007|+7| 7]\""},
    {"return format(\"%c%c\", 72, 105.5)", "\"Hi\""},
    {"return format(\"%.3s|%5s\", \"abcdef\", \"ab\")", "\"abc|   ab\""},
    {"return format(\"%e|%g|%f\", 1.5, 2, 0.25)", "\"1.500000e+00|2|0.250000\""},
    {"return format(\"%99d\", 1).len()", "99"},
    {"return format(\"%.99f\", 3.4e38).len()", "139"},
    {"return format(\"no directives\")", "\"no directives\""},
    {"return format(\"\")", "\"\""},
    {"return format(\"%s\", \"a\\x00b\")", "\"a\""},
    {"return format(\"%123d\", 1)", "error: width format too long"},
    {"return format(\"%.123f\", 1.0)", "error: precision format too long"},
    {"return format(\"%------------------------d\", 1)", "error: format too long"},
    {"return format(\"%-----------------99.99d\", 1)", "error: format too long"},
    {"return format(\"%---------------99.99d\", 1).len()", "99"},
    {"return format(\"%d\")", "error: not enough parameters for the given format string"},
    {"return format(\"%d %d\", 1)", "error: not enough parameters for the given format string"},
    {"return format(\"%q\", 1)", "error: invalid format"},
    {"return format(\"%\", 1)", "error: invalid format"},
    {"return format(\"%\")", "error: not enough parameters for the given format string"},
    {"return format(\"%f\", \"x\")", "error: float expected for the specified format"},
    {"return format(\"%f\", true)", "error: float expected for the specified format"},
    {"return format(\"%d\", \"x\")", "error: integer expected for the specified format"},
    {"return format(\"%s\", 5)", "error: string expected for the specified format"},
    {"return format(\"%s\", null)", "error: string expected for the specified format"},
  });
}

// The inserted text "x%d" comes out unchanged, which shows that the finished string is not taken
// as a format a second time.
TEST_F(SqStdString, PrintfWritesThroughThePrintFunction)
{
  EXPECT_EQ(runSource("printf(\"%d-%s\", 4, \"x%d\")", "p.nut"), "null");
  EXPECT_EQ(PrintRecord::printedText(), "4-x%d");
  EXPECT_EQ(runSource("printf(\"%q\", 4)", "p.nut"), "error: invalid format");
}

// A separator at the start or next to another yields an empty piece, but one at the end does not:
// ",a,,b," gives four pieces, and two once the third argument drops the empty ones. Each character
// of the separator string splits by itself.
TEST_F(SqStdString, ForwardedFunctions)
{
  // The escape rows compare inside the script, so the expected value does not mix with the
  // escaping that rendering a string adds.
  expectCases({
    {"return strip(\" \\t a b \\n\")", "\"a b\""},
    {"return lstrip(\" \\t a \")", "\"a \""},
    {"return rstrip(\" a \\r\")", "\" a\""},
    {"return strip(\" \\t\\n\")", "\"\""},
    {"return split_by_chars(\",a,,b,\", \",\")", "[\"\", \"a\", \"\", \"b\"]"},
    {"return split_by_chars(\",a,,b,\", \",\", true)", "[\"a\", \"b\"]"},
    {"return split_by_chars(\"a;b c\", \"; \")", "[\"a\", \"b\", \"c\"]"},
    {"return split_by_chars(\"\", \",\")", "[]"},
    {"return split_by_chars(\"a\", \"\")", "error: empty separators string"},
    {"return escape(\"a\\nb\") == \"a\\\\nb\"", "true"},
    {"return escape(\"q\\\"'\\\\\\x01\\x7f\\xff\\x00\") == \"q\\\\\\\"\\\\'\\\\\\\\\\\\x01\\\\x7f\\\\xff\\\\0\"", "true"},
    {"let s = \"plain\"; return escape(s)", "\"plain\""},
    {"return [startswith(\"abc\", \"ab\"), startswith(\"a\", \"ab\"), endswith(\"abc\", \"bc\"), endswith(\"c\", \"bc\")]",
      "[true, false, true, false]"},
  });
}

// Offsets count from the start of the whole text and the end is exclusive. The anchor ^ holds at
// the start index, so "^b" matches "ab" from 1. A start index equal to the length is still valid
// and can give an empty match, as 3 does for "abc".
TEST_F(SqStdString, RegexpClass)
{
  // Shared by the rows where a derived class skips the base constructor, so that the same message
  // is demanded of each method.
  const std::string UNCONSTRUCTED =
    "the regexp is invalid (call base.constructor in the constructor of classes that extend regexp)";
  // Capture entry 0 is the whole match, and a group that took no part is an empty range at 0. That
  // is also why three groups give a subexpcount of 4. Text ends at its first zero byte, so match
  // accepts "b\x00c" for "b" and search finds no "c". The nested repetition over 3000 letters with
  // no final b must end in an error, not in a plain "no match".
  expectCases({
    {"return regexp(\"b+\").search(\"abbc\")", "{\"begin\": 1, \"end\": 3}"},
    {"return regexp(\"x\").search(\"abc\")", "null"},
    {"return regexp(\"^b\").search(\"ab\", 1)", "{\"begin\": 1, \"end\": 2}"},
    {"return regexp(\"x*\").search(\"abc\", 3)", "{\"begin\": 3, \"end\": 3}"},
    {"return regexp(\"x*\").search(\"abc\", 4)", "error: start index out of range"},
    {"return regexp(\"x*\").search(\"abc\", -1)", "error: start index out of range"},
    {"return regexp(\"(a)|(b)\").capture(\"xb\")", "[{\"begin\": 1, \"end\": 2}, {\"begin\": 0, \"end\": 0}, {\"begin\": 1, \"end\": 2}]"},
    {"return regexp(\"(a)\").capture(\"b\")", "null"},
    {"return [regexp(\"a+\").match(\"aaa\"), regexp(\"a+\").match(\"aab\")]", "[true, false]"},
    {"return regexp(\"b\").match(\"b\\x00c\")", "true"},
    {"return regexp(\"c\").search(\"b\\x00c\")", "null"},
    {"return regexp(\"(a)(b(c))\").subexpcount()", "4"},
    {"return typeof regexp(\"a\")", "\"regexp\""},
    {"return regexp(\"a{3,2}\")", "error: invalid quantifier range: min > max"},
    {"return regexp(\"\")", "error: letter expected"},
    {"let r = regexp(\"a\"); r.constructor(\"b\"); return 1", "error: invalid regexp object"},
    {"class X {}; return regexp.search.call(X(), \"a\")", "error: invalid type tag"},
    // A derived class whose constructor never made the expression: every method says so.
    {"class R(regexp) { constructor() {} }; return R().match(\"a\")", "error: " + UNCONSTRUCTED},
    {"class R(regexp) { constructor() {} }; return R().search(\"a\")", "error: " + UNCONSTRUCTED},
    {"class R(regexp) { constructor() {} }; return R().capture(\"a\", 0)", "error: " + UNCONSTRUCTED},
    {"class R(regexp) { constructor() {} }; return R().subexpcount()", "error: " + UNCONSTRUCTED},
    {"class R(regexp) { constructor() {} }; return typeof R()", "\"regexp\""},
    {"class R(regexp) { constructor() { base.constructor(\"a+\") } }; return R().match(\"aa\")", "true"},
    {"local s = \"\"; for (local i = 0; i < 3000; i++) s += \"a\"; return regexp(\"(a*)*b\").match(s)",
      "error: regexp match aborted: pattern too complex for this input"},
    {"local s = \"\"; for (local i = 0; i < 3000; i++) s += \"a\"; return regexp(\"(a*)*b\").search(s, 10)",
      "error: regexp match aborted: pattern too complex for this input"},
  });
}

// Calls the C++ functions directly, without a script, and leaves the stack at its starting height.
TEST_F(SqStdString, NativeEntryPoints)
{
  ASSERT_EQ(sqstd_pushstringf(v, "%s-%d", "ab", 5), 0);
  // The pointer refers to the string held on the stack, so it is compared before the pop.
  const char *s = nullptr;
  sq_getstring(v, -1, &s);
  EXPECT_STREQ(s, "ab-5");
  sq_pop(v, 1);
  // Long enough to need more than a small buffer: 1000 characters plus the two brackets give 1002.
  const std::string big(1000, 'x');
  ASSERT_EQ(sqstd_pushstringf(v, "<%s>", big.c_str()), 0);
  SQInteger len = 0;
  sq_getstringandsize(v, -1, &s, &len);
  EXPECT_EQ(len, 1002);
  sq_pop(v, 1);

  // The format string will sit at top + 1 with its values above it, which is the index
  // sqstd_format is given.
  const SQInteger top = sq_gettop(v);
  sq_pushstring(v, "%d:%s", -1);
  sq_pushinteger(v, 3);
  sq_pushstring(v, "z", -1);
  char *out = nullptr;
  ASSERT_EQ(sqstd_format(v, top + 1, &len, &out), 0);
  // Built from the returned length and copied before the stack is cut back.
  EXPECT_EQ(std::string(out, size_t(len)), "3:z");
  sq_settop(v, top);
}
} // namespace
