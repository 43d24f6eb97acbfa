// Case tables of the regular-expression engine, shared by its tests and its fuzz target's seeds.
#pragma once
#include <sqstdlib/sqstdrex.h>
#include <string.h>
#include <string>

// Tables of C strings drive the regular-expression checks: one pairs a pattern with the compiler
// message it must give, the other pairs a pattern and a text with an operation and the rendered
// result. rex_case_outcome turns what a compiled expression answers into the same notation as the
// second table, so a caller has only two strings to compare. The caller compiles the pattern first
// and keeps ownership of the expression, as nothing here frees it. A row that expects "compile
// error" therefore has to be settled by the caller, since there is no expression to pass on.
struct RexCompileCase
{
  const char *pattern;
  const char *message; // "ok" when it compiles
};

// Several rows sit on both sides of a limit and belong together: a count of 65534 compiles while
// 65535 is too large, and 123456789 is still read as a number while 1234567890 overflows. Position
// matters too: ")" alone is a literal, but after "a" it is an unexpected character.
inline const RexCompileCase rex_compile_cases[] = {
  {"", "letter expected"},
  {"a|", "letter expected"},
  {"|a", "ok"},
  {"(", "letter expected"},
  {"()", "expected paren"},
  {"(a", "expected paren"},
  {"(?a)", "expected paren"},
  {"(?:a", "expected paren"},
  {"a{3,2}", "invalid quantifier range: min > max"},
  {"a{70000}", "quantifier value too large"},
  {"a{65534}", "ok"},
  {"a{65535}", "quantifier value too large"},
  {"a{1234567890}", "overflow in numeric constant"},
  {"a{123456789}", "quantifier value too large"},
  {"a{", "number expected"},
  {"a{x}", "number expected"},
  {"a{2x}", ", or } expected"},
  {"a{2,x}", "expected paren"},
  {"a{2,3x}", "expected paren"},
  {"a{2,}", "ok"},
  {"a*?", "lazy quantifiers are not supported"},
  {"a+?", "lazy quantifiers are not supported"},
  {"a??", "lazy quantifiers are not supported"},
  {"a{2}?", "lazy quantifiers are not supported"},
  {"(a)\\1", "backreferences are not supported"},
  {"[\\1]", "ok"},
  {"a\\", "letter expected for argument of escape sequence"},
  {"\\m", "balanced chars expected"},
  {"\\ma", "balanced chars expected"},
  {"\\maa", "open/close char can't be the same"},
  {"\\m()", "ok"},
  {"a\tb", "letter expected"},
  {"a\x80", "letter expected"},
  {"\\\x80", "ok"},
  {"[]", "empty class"},
  {"[^]", "empty class"},
  {"[ab", "unterminated character class"},
  {"[", "unterminated character class"},
  {"[a-]", "unfinished range"},
  {"[-a]", "ok"},
  {"[a-c-e]", "ok"},
  {"[\\d-z]", "cannot use character classes in ranges"},
  {"[z-a]", "invalid range"},
  {"[a-\\n]", "invalid range"},
  {"[a-\x01]", "letter expected"},
  {"[\\f-\\r]", "ok"},
  {"[a-", "unterminated character class"},
  {"a)", "unexpected character"},
  {"a**", "unexpected character"},
  {"a*+", "unexpected character"},
  {")", "ok"},
  {"*", "ok"},
  {"{", "ok"},
  {"]", "ok"},
  {"^*", "ok"},
  {"a|b|c", "ok"},
};

struct RexCase
{
  const char *pattern;
  // Read as a C string, so a text in the table cannot hold a zero byte.
  const char *text;
  // "match", "search" or "search@N" (the range from offset N), "capture" or "capture@N".
  const char *op;
  // match: "true" or "false"; search: "begin-end" or "none"; capture: "begin-end" per group ("-" unset).
  const char *expected;
};

// The capture rows fix the order of attempts, not just the overall span. "(a|ab)(c|bcd)" on "abcd"
// takes the first alternative that works, giving 0-1 and 1-4. "(aa|a)*ab" on "aaab" has to give
// back a repeat before "ab" fits at 2-4, and the group must then show the repeat that was kept,
// 0-2. In "((a)|b)+" on "ab" the inner group keeps 0-1 from the earlier repeat.
inline const RexCase rex_match_cases[] = {
  {")", ")", "match", "true"},
  {"^b", "ab", "search", "none"},
  {"^b", "ab", "search@1", "1-2"},
  {"a$", "ba\n", "search", "none"},
  {"a$", "ba", "search", "1-2"},
  {"\\mab", "aabb", "match", "true"},
  {"\\mab", "aab", "match", "false"},
  {"\\m()", "x(a(b)c)d", "capture", "1-8"},
  {"x*", "abc", "search", "0-0"},
  {"(a|ab)(c|bcd)", "abcd", "capture", "0-4 0-1 1-4"},
  {"(ab)+", "ababab", "capture", "0-6 4-6"},
  {"(a)|(b)", "b", "capture", "0-1 - 0-1"},
  {"(a)*", "aaa", "capture", "0-3 2-3"},
  {"(a)*", "", "capture", "0-0 -"},
  {"(?:a)*b", "aab", "match", "true"},
  {"((a)|b)+", "ab", "capture", "0-2 1-2 0-1"},
  {"(a|b)*b", "abab", "capture", "0-4 2-3"},
  {"(a*)*b", "aab", "capture", "0-3 2-2"},
  {"(a*)+", "b", "capture", "0-0 0-0"},
  {"(a|ab)*c", "abac", "capture", "0-4 2-3"},
  {"(aa|a)*ab", "aaab", "capture", "0-4 0-2"},
  {"a{2,3}", "aaaa", "search", "0-3"},
  {"a{2}", "a", "search", "none"},
  {"(ab){2}", "ababab", "search", "0-4"},
  {"(ab){0}c", "c", "match", "true"},
  {"a?b", "b", "match", "true"},
  {"a.c", "a\nc", "match", "true"},
  {"[a-c-e]+", "a-eb", "match", "true"},
  {"[a-c-e]+", "d", "match", "false"},
  {"[^a-c]", "d", "match", "true"},
  {"[^a-c]", "b", "match", "false"},
  {"[\\d_]+", "1_2", "match", "true"},
  {"[\\b]", "b", "match", "true"},
  {"\\w+", "ab_9", "match", "true"},
  {"\\W", "\xe9", "match", "true"},
  {"\\a", "\xe9", "match", "false"},
  {"\\A", "\xe9", "match", "true"},
  {"\\s+", "\t\n\v\f\r ", "match", "true"},
  {"\\d\\D", "1x", "match", "true"},
  {"\\x+", "09afAF", "match", "true"},
  {"\\X", "g", "match", "true"},
  {"\\c\\C", "\x7fz", "match", "true"},
  {"\\p+", "!/:@[`{~", "match", "true"},
  {"\\P", "a", "match", "true"},
  {"\\l\\u", "aZ", "match", "true"},
  {"\\u", "a", "match", "false"},
  {"\\bab\\b", "x ab y", "search", "2-4"},
  {"\\bab", "xab", "search", "none"},
  {"\\B", "", "match", "true"},
  {"\\b", "", "search", "none"},
  {"\\Bb", "ab", "search", "1-2"},
  {"\\t\\n\\r\\v\\f", "\t\n\r\v\f", "match", "true"},
  {"\\.\\*\\\\", ".*\\", "match", "true"},
  {"\\\xff", "\xff", "match", "true"},
  {"a|b|c", "c", "match", "true"},
  {"ab|cd", "xcd", "search", "1-3"},
  {"^a|b", "cb", "search", "1-2"},
  {"$", "abc", "search", "3-3"},
  {"\\b*a", "a", "match", "true"},
  {"(\\mab)+", "abab", "match", "true"},
  {"c", "abc", "search@3", "none"},
  {"", "", "match", "compile error"},
};

// Runs the case on a compiled expression and renders what it gives.
inline std::string rex_case_outcome(SQRex *exp, const RexCase &c)
{
  // The comparison is exact: an op written "match@1" would not stop here but run on to the capture
  // rendering below.
  if (!strcmp(c.op, "match"))
    return sqstd_rex_match(exp, c.text) ? "true" : "false";
  const char *at = strchr(c.op, '@');
  const size_t len = strlen(c.text);
  // Without "@" the search starts at the text itself. N is not checked against the length, so a
  // row must keep it within the text; "search@3" on "abc" is the limit, an empty range.
  const char *from = c.text + (at ? atoi(at + 1) : 0);
  const char *b = nullptr, *e = nullptr;
  // Shared by search and capture: both give "none" when the range has no match.
  if (!sqstd_rex_searchrange(exp, from, c.text + len, &b, &e))
    return "none";
  // Six characters are compared so that "search" and "search@1" both end here. Offsets count from
  // the start of the text, not of the range: "^b" on "ab" from offset 1 gives "1-2".
  if (!strncmp(c.op, "search", 6))
    return std::to_string(b - c.text) + "-" + std::to_string(e - c.text);
  std::string r;
  // Group 0 is the whole match, so it comes first in the expected text.
  for (SQInteger g = 0; g < sqstd_rex_getsubexpcount(exp); g++)
  {
    SQRexMatch m{};
    sqstd_rex_getsubexp(exp, g, &m);
    r += g ? " " : "";
    // A null begin means the group took no part and gives "-". An empty group has a begin and
    // length 0, so it still gives a span, such as "2-2" for "(a*)*b" on "aab".
    r += m.begin ? std::to_string(m.begin - c.text) + "-" + std::to_string(m.begin - c.text + m.len) : "-";
  }
  return r;
}
