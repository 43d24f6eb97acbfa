// The comparison and logic rules: comparisons with booleans, booleans in strange places, range checks and
// comparisons that can be written as one.
#include <gtest/gtest.h>
#include <testlib/analyzerKit.h>
#include <string>
#include <vector>

namespace
{
TEST(AnalyzerRulesComparison, BooleansCompared)
{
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

TEST(AnalyzerRulesComparison, RangesAndSimplifications)
{
  sqatest::run_rule_cases({
    {"range checks", "local function h(i, arr) {\n  return [i >= 0 && i < arr.len(), 0 <= i && i < arr.len(), i >= 0 && i <= arr.len(), i > 0 && i < arr.len()]\n}\nreturn h\n", {"2:60: WARNING: w287 (range-check) It looks like the range boundaries are not checked correctly. Pay attention to checking with minimum and maximum index.",
        "2:86: WARNING: w287 (range-check) It looks like the range boundaries are not checked correctly. Pay attention to checking with minimum and maximum index."}},
    {"comparisons that can be one", "const LIMIT = 10\nlocal function h(x, y, v) {\n  return [x > 5 && x > LIMIT, x > 5 && x < LIMIT, x > 5 && y > 6, v != null ? v : null, null != v ? v : null]\n}\nreturn h\n", {"3:10: WARNING: w284 (can-be-simplified) Expression can be simplified.",
        "3:66: WARNING: w284 (can-be-simplified) Expression can be simplified.",
        "3:88: WARNING: w284 (can-be-simplified) Expression can be simplified."}},
  });
}
} // namespace
