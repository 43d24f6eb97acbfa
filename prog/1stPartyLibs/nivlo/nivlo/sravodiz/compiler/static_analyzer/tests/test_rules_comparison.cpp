// The comparison and logic rules: fixed conditions, covered `else if` conditions, comparisons with booleans,
// booleans in strange places, range checks and comparisons that can be written as one.
#include <gtest/gtest.h>
#include <testlib/analyzerKit.h>
#include <string>
#include <vector>

namespace
{
// Expected lines read "line:column", with lines counted from 1 and columns from 0: in "  return
// [typeof x == 5" the comparison starts at column 10, hence "2:10". An entry that should stay
// quiet has no expected line, so a row also guards against reports on its neighbours.
TEST(AnalyzerRulesComparison, FixedConditions)
{
  // The first row turns on operand kinds: typeof gives a string and ! gives a boolean, so a
  // comparison with a number, string or null is settled in advance, while x == a stays open. In
  // the second, x == 1 && x == 2 contradicts itself even with y between, but x == y && x == z
  // compares with unknown values and is quiet. The third sees through let k = 1: k == 1 || k == 2
  // is true whatever its right side gives.
  sqatest::run_rule_cases({
    {"kinds that never compare equal", "local function h(x, a) {\n  return [typeof x == 5, !a == \"s\", typeof x != 5, typeof x == \"string\", x == a, type(x) == null, 1 == 1.0, !a == x]\n}\nreturn h\n", {"2:10: WARNING: w232 (always-true-or-false) Expression is always 'false'.",
        "2:25: WARNING: w232 (always-true-or-false) Expression is always 'false'.",
        "2:36: WARNING: w232 (always-true-or-false) Expression is always 'true'.",
        "2:81: WARNING: w232 (always-true-or-false) Expression is always 'false'."}, sqatest::base_globals()},
    {"contradicting equality tests", "const B = 2\nlocal function h(x, y, z, A) {\n  return [x == 1 && y && x == 2, x == 1 && x == 1, x == 1 || x == 2, 1 == x && 2 == x, x != A || x != B,\n    x == y && x == z, x == 1 && y > 0 && x == 2, x == 1 && x != 1, x == 1 || x != 1]\n}\nreturn h\n", {"3:10: WARNING: w232 (always-true-or-false) Expression is always 'false'.",
        "3:33: WARNING: w216 (same-operands) Left and right operands of '&&' operator are the same.",
        "3:87: WARNING: w232 (always-true-or-false) Expression is always 'true'.",
        "4:22: WARNING: w232 (always-true-or-false) Expression is always 'false'.",
        "4:49: WARNING: w232 (always-true-or-false) Expression is always 'false'.",
        "4:67: WARNING: w232 (always-true-or-false) Expression is always 'true'."}},
    {"constant comparisons and negations", "let k = 1\nlocal function h(a) {\n  return [k == 1 || k == 2, k != 1 && 1 == 1.0, \"a\" == \"a\" && null == null, !a && a, a || !a, !a && !a, (!(a)) || (a)]\n}\nreturn h\n", {"3:10: WARNING: w232 (always-true-or-false) Expression is always 'true'.",
        "3:28: WARNING: w232 (always-true-or-false) Expression is always 'false'.",
        "3:48: WARNING: w232 (always-true-or-false) Expression is always 'true'.",
        "3:48: WARNING: w216 (same-operands) Left and right operands of '==' operator are the same.",
        "3:62: WARNING: w216 (same-operands) Left and right operands of '==' operator are the same.",
        "3:76: WARNING: w232 (always-true-or-false) Expression is always 'false'.",
        "3:85: WARNING: w232 (always-true-or-false) Expression is always 'true'.",
        "3:94: WARNING: w216 (same-operands) Left and right operands of '&&' operator are the same.",
        "3:104: WARNING: w232 (always-true-or-false) Expression is always 'true'."}},
  });
}

// An else-if runs just when the earlier conditions failed, so a bound is covered if each value it
// admits was already taken. After x > 5 fails, x is at most 5 and x > 10 cannot hold; the reverse
// pair, x > 5 then x >= 5, is quiet because 5 itself still gets through.
TEST(AnalyzerRulesComparison, CoveredElseIfConditions)
{
  sqatest::run_rule_cases({
    {"bounds covered by earlier ones", "let five = 5\nlocal function h(x, y) {\n  if (x > 5) {} else if (x > 10) {}\n  if (x >= 5) {} else if (x > 5) {}\n  if (x > 5) {} else if (x >= 5) {}\n  if (x > 5) {} else if (y > 10) {}\n  if (x > five) {} else { if (x > 7) {} }\n  if (x < -2) {} else if (-3 > x) {}\n  if (x > 5) {} else if (x > 3) {} else if (y) {} else if (x > 7) {}\n  if (x > 5) {} else if (x > 5) {}\n  if (x > y) {} else if (x > 10) {}\n}\nreturn h\n", {"3:25: WARNING: w327 (subsumed-if-expression) Detected pattern 'if (A) {...} else if (B) {...}' where condition B is already covered by an earlier condition. Branch unreachable.",
        "4:26: WARNING: w327 (subsumed-if-expression) Detected pattern 'if (A) {...} else if (B) {...}' where condition B is already covered by an earlier condition. Branch unreachable.",
        "7:30: WARNING: w327 (subsumed-if-expression) Detected pattern 'if (A) {...} else if (B) {...}' where condition B is already covered by an earlier condition. Branch unreachable.",
        "8:26: WARNING: w327 (subsumed-if-expression) Detected pattern 'if (A) {...} else if (B) {...}' where condition B is already covered by an earlier condition. Branch unreachable.",
        "9:59: WARNING: w327 (subsumed-if-expression) Detected pattern 'if (A) {...} else if (B) {...}' where condition B is already covered by an earlier condition. Branch unreachable.",
        "10:25: WARNING: w212 (duplicate-if-expression) Detected pattern 'if (A) {...} else if (A) {...}'. Branch unreachable."}},
  });
}

// These rules depend on knowing that an operand is boolean, which a comparison shows by its form.
// Plain parameters have no known kind, so a & b is quiet while (a == b) | 1 is reported.
TEST(AnalyzerRulesComparison, BooleansCompared)
{
  // Parentheses mark intent: a < b == c is reported and (a < b) == c is not. The pair x.isVisible
  // and x.visible differs just in the field name, and the first is accepted as a boolean. Two
  // booleans may be compared by order, but 5 < (a > b) mixes kinds. With in, a boolean on either
  // side is reported; for an index, the computed a == b is reported and the literal true is not.
  sqatest::run_rule_cases({
    {"chained equality and comparisons with booleans", "local function h(a, b, c, x) {\n  return [a == b == c, a < b == c, (a < b) == c, x.isVisible == a > b, x.visible == a > b]\n}\nreturn h\n", {"2:10: WARNING: w306 (eq-paren-miss) Suspicious expression, probably parens are missing.",
        "2:23: WARNING: w223 (compared-with-bool) Comparison with boolean.",
        "2:71: WARNING: w223 (compared-with-bool) Comparison with boolean."}},
    {"relative comparisons with booleans", "local function h(a, b, c, d) {\n  return [5 < (a > b), (a > b) < (c > d)]\n}\nreturn h\n", {"2:10: WARNING: w305 (relative-bool-cmp) Relative comparison of non-boolean with boolean. It is a potential runtime error."}},
    {"booleans passed to in and instanceof", "local function h(a, b, x, t) {\n  return [x in (a == b), (a == b) in t, x instanceof (a != b)]\n}\nreturn h\n", {"2:10: WARNING: w254 (bool-passed-to-strange) Boolean passed to 'in' operator.",
        "2:25: WARNING: w254 (bool-passed-to-strange) Boolean passed to 'in' operator.",
        "2:40: WARNING: w254 (bool-passed-to-strange) Boolean passed to 'instanceof' operator."}},
    {"booleans as indexes and bitwise operands", "local function h(a, b, t) {\n  return [t[a == b], t[true], (a == b) | 1, a & b]\n}\nreturn h\n", {"2:12: WARNING: w222 (bool-as-index) Boolean used as array index.",
        "2:30: WARNING: w204 (bitwise-apply-to-bool) The '&' or '|' operator is applied to boolean type. You've probably forgotten to include parentheses or intended to use the '&&' or '||' operator."}},
  });
}

// For an array of length 3 the valid indexes are 0 to 2. A test with i <= arr.len() admits 3, and
// one with i > 0 skips 0, so both are reported; the correct pair is quiet in either spelling, i >=
// 0 or 0 <= i.
TEST(AnalyzerRulesComparison, RangesAndSimplifications)
{
  // With LIMIT = 10, x > 5 && x > LIMIT says no more than x > 10, so one comparison is enough.
  // Opposite directions, x > 5 && x < LIMIT, describe an interval and need both halves. The
  // ternary v != null ? v : null gives v in both cases, whichever side null is written on.
  sqatest::run_rule_cases({
    {"range checks", "local function h(i, arr) {\n  return [i >= 0 && i < arr.len(), 0 <= i && i < arr.len(), i >= 0 && i <= arr.len(), i > 0 && i < arr.len()]\n}\nreturn h\n", {"2:60: WARNING: w287 (range-check) It looks like the range boundaries are not checked correctly. Pay attention to checking with minimum and maximum index.",
        "2:86: WARNING: w287 (range-check) It looks like the range boundaries are not checked correctly. Pay attention to checking with minimum and maximum index."}},
    {"comparisons that can be one", "const LIMIT = 10\nlocal function h(x, y, v) {\n  return [x > 5 && x > LIMIT, x > 5 && x < LIMIT, x > 5 && y > 6, v != null ? v : null, null != v ? v : null]\n}\nreturn h\n", {"3:10: WARNING: w284 (can-be-simplified) Expression can be simplified.",
        "3:66: WARNING: w284 (can-be-simplified) Expression can be simplified.",
        "3:88: WARNING: w284 (can-be-simplified) Expression can be simplified."}},
  });
}
} // namespace
