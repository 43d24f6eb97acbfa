// The string methods, as case tables of (receiver, method, arguments, result or message).
#include "baselib_fixture.h"
#include <math.h>

// Checks the string methods mostly through runCases, where an expected text starting with ! is an
// error message and other texts are the rendered result. The rows lean on edges: negative,
// fractional and non-finite indexes, empty operands, embedded zero bytes and bytes above 0x7f.
// What a rendered result cannot show is checked outside the tables, such as object identity or the
// stack position an implementation reads from. Strings with an embedded zero are built with an
// explicit length, because the literal alone would appear to end at that byte.
class VmBaseString : public VmBaseFixture
{
};

namespace
{
SQInteger keep_long(HSRAVODIZVM v)
{
  // join's filter: `this` is the separator, the element is argument 2.
  const tagSQObject &e = v->GetAt(v->_stackbase + 1);
  // The type is tested before the length because the joined array also holds an integer, on which
  // _string would be meaningless. From "a", "bb", 1 and "ccc" this keeps "bb" and "ccc".
  v->Push(SQObjectPtr(sq_type(e) == OT_STRING && _string(e)->_len > 1));
  return 1;
}
// The filter's own text is expected to come out of join unchanged.
SQInteger fails(HSRAVODIZVM v) { return sq_throwerror(v, "filter broke"); }
// Unlike the filter's error, this text is not what the caller sees: join, concat and subst each
// report their own conversion failure.
SQInteger bad_tostring(HSRAVODIZVM v) { return sq_throwerror(v, "no text"); }
} // namespace

TEST_F(VmBaseString, SliceSearchAndCase)
{
  const SQObjectPtr five = S("abcde");
  // Slice clamps its bounds while toupper and tolower reject them. On "abcde", -3 counts from the
  // end and becomes 2, giving "cde"; -10 and 99 clamp to the whole string; 1.9 and 3.2 truncate to
  // 1 and 3, giving "bc". The same kind of overshoot in toupper is "slice out of range". An
  // indexof start moves only the beginning of the search, so "bc" in "abcabc" from 3 is reported
  // at 4, counted from the front of the string.
  runCases({
    {five, "slice", {I(-3)}, "\"cde\""},
    {five, "slice", {I(2), I(1)}, "\"\""},
    {five, "slice", {I(-10), I(99)}, "\"abcde\""},
    {five, "slice", {I(1), I(-1)}, "\"bcd\""},
    {five, "slice", {F(1.9f), F(3.2f)}, "\"bc\""},
    {five, "slice", {}, "\"abcde\""},
    {five, "slice", {F(NAN)}, "\"abcde\""},
    {five, "slice", {I(0), F(INFINITY)}, "\"\""},
    {S(""), "slice", {I(0), I(1)}, "\"\""},
    {S("a\0b\0c", 5), "slice", {I(1), I(4)}, "\"\\x00b\\x00\""},
    {five, "slice", {S("x")}, "!parameter 1 of 'slice' has an invalid type 'string' ; expected: 'integer|float'"},
    {S("abcabc"), "indexof", {S("bc")}, "1"},
    {S("abcabc"), "indexof", {S("bc"), I(3)}, "4"},
    {S("abcxyz"), "indexof", {S("bc"), I(3)}, "null"},
    {S("abc"), "indexof", {S("c"), I(3)}, "null"},
    {S("abc"), "indexof", {S("a"), I(-1)}, "null"},
    {S("abc"), "indexof", {S("a"), F(NAN)}, "null"},
    {S("abc"), "indexof", {S("abcd")}, "null"},
    {S("abc"), "indexof", {S("")}, "!empty substring"},
    {S("a\0bc", 4), "indexof", {S("bc")}, "2"},
    {S("a\0bc", 4), "indexof", {S("\0b", 2)}, "1"},
    {S("x\xff\x80y"), "indexof", {S("\x80")}, "2"},
    {S(""), "indexof", {S("a")}, "null"},
    {S("abcabc"), "contains", {S("ca")}, "true"},
    {S("abcabc"), "contains", {S("ab"), I(4)}, "false"},
    {S("abc"), "contains", {S("")}, "!empty substring"},
    {S("a\0b", 3), "contains", {S("b")}, "true"},
    {S("abc"), "hasindex", {I(2)}, "true"},
    {S("abc"), "hasindex", {F(2.9f)}, "true"},
    {S("abc"), "hasindex", {I(3)}, "false"},
    {S("abc"), "hasindex", {I(-1)}, "false"},
    {S("abc"), "hasindex", {F(NAN)}, "false"},
    {S("abcd"), "toupper", {I(1), I(3)}, "\"aBCd\""},
    {S("abcd"), "toupper", {I(3), I(1)}, "!wrong indexes"},
    {S("abcd"), "toupper", {I(0), I(99)}, "!slice out of range"},
    {S("abcd"), "toupper", {I(-10)}, "!slice out of range"},
    {S("abcd"), "toupper", {I(-2)}, "\"abCD\""},
    {S("abcd"), "toupper", {}, "\"ABCD\""},
    {S("aB\xe4z"), "toupper", {}, "\"AB\\xe4Z\""},
    {S("ABCD"), "tolower", {I(0), I(-1)}, "\"abcD\""},
    {S("A\0B", 3), "tolower", {}, "\"a\\x00b\""},
    {S("abc"), "tolower", {F(NAN)}, "!slice out of range"},
    {S("abc"), "hash", {}, std::to_string(SQInteger(_string(S("abc"))->_hash) < 0 ? ~SQInteger(_string(S("abc"))->_hash)
                                                                                 : SQInteger(_string(S("abc"))->_hash))},
  });
  // hash is never negative.
  for (const char *s : {"", "a", "abc", "hello world", "\xff\xfe", "0123456789abcdef0123456789abcdef0123"})
  {
    // A hash that turns negative when cast to SQInteger is expected to be complemented, as the
    // last row above spells out: -1 becomes 0. Complementing also works for the smallest integer,
    // whose negation would overflow.
    const MethodResult r = call(S(s), "hash");
    ASSERT_TRUE(r.ok);
    EXPECT_GE(_integer(r.value), 0) << s;
  }
}

TEST_F(VmBaseString, ReplaceSubstJoinConcat)
{
  // The key "5" looks like a position; it shows that a number beyond the argument list is still
  // looked up as a table key.
  const SQObjectPtr names = T({{S("name"), S("Ann")}, {S("5"), S("five")}});
  const SQObjectPtr other = T({{S("name"), S("Bob")}, {S("age"), I(7)}});
  const SQObjectPtr badValue = T({});
  const SQObjectPtr delegate = T({{S("_tostring"), native(bad_tostring)}});
  // An otherwise empty table whose _tostring throws, giving the conversions a value that cannot
  // become text.
  _table(badValue)->SetDelegate(_table(delegate));
  // Replacement runs left to right without rescanning its output: "aaa" with "aa" to "b" gives
  // "ba", and subst leaves a "{0}" that came from an argument alone. Named fields take the first
  // table argument that has the key, so {name} with other before names gives Bob. A field that
  // resolves to nothing stays in the text as written. In join, a filter of true drops null and
  // empty strings but keeps 0 and false.
  runCases({
    {S("aaa"), "replace", {S("aa"), S("b")}, "\"ba\""},
    {S("aaa"), "replace", {S("a"), S("aa")}, "\"aaaaaa\""},
    {S("abc"), "replace", {S(""), S("x")}, "\"abc\""},
    {S("abc"), "replace", {S("abcd"), S("x")}, "\"abc\""},
    {S("a-b-c"), "replace", {S("-"), S("")}, "\"abc\""},
    {S("a\0b\0", 4), "replace", {S("\0", 1), S("0")}, "\"a0b0\""},
    {S("{0} and {1}"), "subst", {I(1), I(2)}, "\"1 and 2\""},
    {S("{1}{0}{1}"), "subst", {S("a"), S("b")}, "\"bab\""},
    {S("hi {name}"), "subst", {other, names}, "\"hi Bob\""},
    {S("hi {name}"), "subst", {I(1), names}, "\"hi Ann\""},
    {S("{5}!"), "subst", {I(1), I(2)}, "\"{5}!\""},
    {S("{5}!"), "subst", {I(1), names}, "\"five!\""},
    {S("{}x"), "subst", {I(1)}, "\"{}x\""},
    {S("{0"), "subst", {I(1)}, "\"{0\""},
    {S("0}{"), "subst", {I(1)}, "\"0}{\""},
    {S("{{0}}"), "subst", {I(9)}, "\"{9}\""},
    {S("{a{0}b}"), "subst", {I(9)}, "\"{a9b}\""},
    {S("{0}"), "subst", {S("{0}")}, "\"{0}\""},
    {S("{99999999999999999999999}"), "subst", {I(1)}, "\"{99999999999999999999999}\""},
    {S("{age}"), "subst", {other}, "\"7\""},
    {S("ab"), "subst", {I(1)}, "\"ab\""},
    {S("{0}"), "subst", {badValue}, "!subst: Failed to convert value to string"},
    {S(", "), "join", {A({I(1), S("a"), N(), F(1.5f)})}, "\"1, a, null, 1.5\""},
    {S("-"), "join", {A({N(), S(""), I(0), B(false), S("x")}), B(true)}, "\"0-false-x\""},
    {S("-"), "join", {A({N(), S("")}), B(false)}, "\"null-\""},
    {S("+"), "join", {A({S("a"), S("bb"), I(1), S("ccc")}), native(keep_long, 2)}, "\"bb+ccc\""},
    {S("+"), "join", {A({S("a")}), native(fails, 2)}, "!filter broke"},
    {S("+"), "join", {A({badValue})}, "!Failed to convert array item to string"},
    {S("+"), "join", {A({}), B(true), I(1)}, "!Too many arguments"},
    {S("+"), "join", {A({})}, "\"\""},
    {S("+"), "join", {A({S("x")}), I(1)}, "!parameter 2 of 'join' has an invalid type 'integer' ; expected: 'bool|function|function'"},
    {S(", "), "concat", {I(1), S("b"), B(true)}, "\"1, b, true\""},
    {S(""), "concat", {S("a"), S("b")}, "\"ab\""},
    {S(","), "concat", {badValue}, "!Failed to convert array item to string"},
  });
  // A filter closure gets the separator as `this`.
  const SQObjectPtr filter = script("return function(e) { return this == \"|\" }");
  EXPECT_EQ(run(S("|"), "join", {A({I(1), I(2)}), filter}), "\"1|2\"");
  // The same filter under another separator rejects both elements, which shows that `this` really
  // is the separator and not just some true value.
  EXPECT_EQ(run(S(","), "join", {A({I(1), I(2)}), filter}), "\"\"");
}

TEST_F(VmBaseString, SplitStripAndTheSharedOperations)
{
  // Split without an argument swallows runs of whitespace and yields no empty pieces, while an
  // explicit separator keeps them: "a,b,,c," gives five pieces and "" gives one. With
  // split_by_chars a trailing empty piece is dropped even without the flag, so ",a,b," gives "",
  // "a", "b"; the flag removes the others too. The expected texts for escape are escaped twice,
  // once by the method and once by the rendering, before C++ adds its own level.
  runCases({
    {S("  a b\t\tc \n"), "split", {}, "[\"a\", \"b\", \"c\"]"},
    {S(""), "split", {}, "[]"},
    {S(" \t\r\n\v\f"), "split", {}, "[]"},
    {S("a\xa0" "b"), "split", {}, "[\"a\\xa0b\"]"},
    {S("a,b,,c,"), "split", {S(",")}, "[\"a\", \"b\", \"\", \"c\", \"\"]"},
    {S(""), "split", {S(",")}, "[\"\"]"},
    {S("ab"), "split", {S("abc")}, "[\"ab\"]"},
    {S("a::b:c"), "split", {S("::")}, "[\"a\", \"b:c\"]"},
    {S("a\0b\0c", 5), "split", {S("\0", 1)}, "[\"a\", \"b\", \"c\"]"},
    {S("a\0,b", 4), "split", {S(",")}, "[\"a\\x00\", \"b\"]"},
    {S("abc"), "split", {S("")}, "!empty separator"},
    {S("  a b  "), "strip", {}, "\"a b\""},
    {S("  a b  "), "lstrip", {}, "\"a b  \""},
    {S("  a b  "), "rstrip", {}, "\"  a b\""},
    {S(" \t "), "strip", {}, "\"\""},
    {S(" \t "), "lstrip", {}, "\"\""},
    {S(" \t "), "rstrip", {}, "\"\""},
    {S(" a\0b ", 5), "strip", {}, "\"a\\x00b\""},
    {S(" a\0b ", 5), "lstrip", {}, "\"a\\x00b \""},
    {S(" a\0b ", 5), "rstrip", {}, "\" a\\x00b\""},
    {S("\xa0x\xa0"), "strip", {}, "\"\\xa0x\\xa0\""},
    {S(",a,b,"), "split_by_chars", {S(",")}, "[\"\", \"a\", \"b\"]"},
    {S(",a,b,"), "split_by_chars", {S(","), B(true)}, "[\"a\", \"b\"]"},
    {S("a;b,,c"), "split_by_chars", {S(",;")}, "[\"a\", \"b\", \"\", \"c\"]"},
    {S("a;b,,c"), "split_by_chars", {S(",;"), B(true)}, "[\"a\", \"b\", \"c\"]"},
    {S(""), "split_by_chars", {S(",")}, "[]"},
    {S("abc"), "split_by_chars", {S("")}, "!empty separators string"},
    {S("a\0b,c", 5), "split_by_chars", {S(",")}, "[\"a\\x00b\", \"c\"]"},
    {S("a\0b,c", 5), "split_by_chars", {S("\0", 1)}, "[\"a\", \"b,c\"]"},
    {S("x\xe9y"), "split_by_chars", {S("\xe9")}, "[\"x\", \"y\"]"},
    {S("\t"), "escape", {}, "\"\\\\t\""},
    {S("\xc8"), "escape", {}, "\"\\\\xc8\""},
    {S("a\"b'c\\"), "escape", {}, "\"a\\\\\\\"b\\\\'c\\\\\\\\\""},
    {S("\0\a\b\v\f\r\n\x01\x7f", 9), "escape", {}, "\"\\\\0\\\\a\\\\b\\\\v\\\\f\\\\r\\\\n\\\\x01\\\\x7f\""},
    {S(""), "escape", {}, "\"\""},
    {S("hello"), "startswith", {S("he")}, "true"},
    {S("hello"), "startswith", {S("lo")}, "false"},
    {S("hello"), "startswith", {S("")}, "true"},
    {S("he"), "startswith", {S("hello")}, "false"},
    {S("hello"), "endswith", {S("lo")}, "true"},
    {S("hello"), "endswith", {S("")}, "true"},
    {S("lo"), "endswith", {S("hello")}, "false"},
    {S("a\0b", 3), "endswith", {S("\0b", 2)}, "true"},
    {S("a\0b", 3), "startswith", {S("a\0", 2)}, "true"},
  });
  // escape of a plain word is the same string; strip of a string without whitespace too.
  const SQObjectPtr word = S("plain");
  // _rawval compares the string objects themselves, where a table row would compare only their
  // rendered text.
  EXPECT_EQ(_rawval(call(word, "escape").value), _rawval(word));
  EXPECT_EQ(_rawval(call(word, "strip").value), _rawval(word));

  // The shared operations read their operands from any stack position.
  sq_settop(v, 0);
  // An integer in slot 1 makes an implementation that ignores its index argument fail. The
  // operands follow as text in 2, separator in 3 and flag in 4.
  sq_pushinteger(v, 0);
  sq_pushstring(v, "  x,y  ", -1);
  sq_pushstring(v, ",", -1);
  sq_pushbool(v, SQTrue);
  ASSERT_EQ(_sq_string_strip_impl(v, 2), 1);
  EXPECT_EQ(render(v->Top()), "\"x,y\"");
  // Cuts the stack back to the four operands, removing the previous result so that the next call
  // finds its arguments in the same slots.
  sq_settop(v, 4);
  ASSERT_EQ(_sq_string_split_by_chars_impl(v, 2), 1);
  EXPECT_EQ(render(v->Top()), "[\"  x\", \"y  \"]");
  sq_settop(v, 4);
  // Asks whether "  x,y  " ends with ",", reading the pair from slots 2 and 3; the flag in slot 4
  // plays no part.
  ASSERT_EQ(_sq_string_endswith_impl(v, 2), 1);
  EXPECT_EQ(render(v->Top()), "false");
  sq_settop(v, 4);
  // Index 1 is the integer, so the implementation must refuse it with a negative result and leave
  // its message in _lasterror.
  EXPECT_LT(_sq_string_escape_impl(v, 1), 0) << "an integer operand";
  EXPECT_EQ(std::string(_stringval(v->_lasterror)), "wrong argument type, expected 'string' got ''0' (type='integer')'");
  sq_settop(v, 0);
}
