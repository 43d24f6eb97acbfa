// The operator and operand rules: precedence traps and operands that make an operation pointless.
#include <gtest/gtest.h>
#include <testlib/analyzerKit.h>
#include <string>
#include <vector>

namespace
{
// Each group pairs an operand without parentheses with the same operand in parentheses. The
// grouping is identical in both, so it is the parentheses alone that silence the rule.
TEST(AnalyzerRulesOperators, PrecedenceTraps)
{
  sqatest::run_rule_cases({
    {"and inside or", "local function h(a, b, c) {\n  return [a || b && c, a || (b && c), a && b || c, (a && b) || c]\n}\nreturn h\n", {"2:10: WARNING: w202 (and-or-paren) Priority of the '&&' operator is higher than that of the '||' operator. Perhaps parentheses are missing?",
        "2:38: WARNING: w202 (and-or-paren) Priority of the '&&' operator is higher than that of the '||' operator. Perhaps parentheses are missing?"}},
    {"bitwise operands of logic", "local function h(x, y) {\n  return [x & 1 && y, (x & 1) && y, y || x | 2, x ^ 1 && y]\n}\nreturn h\n", {"2:10: WARNING: w203 (bitwise-bool-paren) Result of bitwise operation used in boolean expression. Perhaps parentheses are missing?",
        "2:36: WARNING: w203 (bitwise-bool-paren) Result of bitwise operation used in boolean expression. Perhaps parentheses are missing?"}},
    {"null coalescing operands", "local function h(a, b, c, t) {\n  return [a ?? b + c, a ?? b - c, a ?? b > c, a * b ?? c, a ?? (b + c), a ?? b in t, a ?? b instanceof c, a ?? ~b, a ?? !b, a ?? -b, a + b ?? b == c]\n}\nreturn h\n", {"2:15: WARNING: w240 (null-coalescing-priority) The '?\?' operator has a lower priority than the '+' operator (a??b > c == a?\?(b > c)). Perhaps the '?\?' operator works in a different way than it was expected.",
        "2:39: WARNING: w240 (null-coalescing-priority) The '?\?' operator has a lower priority than the '>' operator (a??b > c == a?\?(b > c)). Perhaps the '?\?' operator works in a different way than it was expected.",
        "2:46: WARNING: w240 (null-coalescing-priority) The '?\?' operator has a lower priority than the '*' operator (a??b > c == a?\?(b > c)). Perhaps the '?\?' operator works in a different way than it was expected.",
        "2:46: WARNING: w285 (expr-cannot-be-null) The expression to the left of the 'null coalescing' cannot be null.",
        "2:77: WARNING: w240 (null-coalescing-priority) The '?\?' operator has a lower priority than the 'in' operator (a??b > c == a?\?(b > c)). Perhaps the '?\?' operator works in a different way than it was expected.",
        "2:90: WARNING: w240 (null-coalescing-priority) The '?\?' operator has a lower priority than the 'instanceof' operator (a??b > c == a?\?(b > c)). Perhaps the '?\?' operator works in a different way than it was expected.",
        "2:111: WARNING: w240 (null-coalescing-priority) The '?\?' operator has a lower priority than the '~' operator (a??b > c == a?\?(b > c)). Perhaps the '?\?' operator works in a different way than it was expected.",
        "2:133: WARNING: w240 (null-coalescing-priority) The '?\?' operator has a lower priority than the '+' operator (a??b > c == a?\?(b > c)). Perhaps the '?\?' operator works in a different way than it was expected.",
        "2:142: WARNING: w240 (null-coalescing-priority) The '?\?' operator has a lower priority than the '==' operator (a??b > c == a?\?(b > c)). Perhaps the '?\?' operator works in a different way than it was expected.",
        "2:133: WARNING: w285 (expr-cannot-be-null) The expression to the left of the 'null coalescing' cannot be null."}},
    {"shift operands", "local function h(n, m) {\n  return [1 << n + 1, 1 << (n + 1), n * 2 >> 1, n >>> m - 1, n << m, n << (m * 2)]\n}\nreturn h\n", {"2:10: WARNING: w236 (shift-priority) Shift operator has lower priority. Perhaps parentheses are missing?",
        "2:36: WARNING: w236 (shift-priority) Shift operator has lower priority. Perhaps parentheses are missing?",
        "2:48: WARNING: w236 (shift-priority) Shift operator has lower priority. Perhaps parentheses are missing?"}},
  });
}

// These rules compare operands by their form and look through parentheses, so "x = (x)" and "(x) <
// x" count as equal operands. Which operators and literals are exempt differs from rule to rule,
// and the silent entries in each array pin that down.
TEST(AnalyzerRulesOperators, PointlessOperands)
{
  // Equal numbers are accepted, as in "1 == 1" and "2 - 2", but equal booleans and strings are
  // not; "x + x" and "x * x" are silent too. In a chain the repeat need not be adjacent, yet a
  // parenthesised group ends the chain, so "a || b || (a || c)" is silent, and equal neighbours at
  // the end give w216 rather than w229. A named constant counts like a literal in w233. "[] == {}"
  // yields two w250 lines, one for each side, and the array in "x < [1]" adds w286 at its own
  // column.
  sqatest::run_rule_cases({
    {"assigned to itself", "local function h(x, t) {\n  x = (x)\n  t.a = t.a\n  x = t.a\n  return [x, t]\n}\nreturn h\n", {"4:2: WARNING: w206 (assigned-twice) Variable is assigned twice successively.",
        "2:2: WARNING: w209 (assigned-to-itself) The variable is assigned to itself.",
        "3:2: WARNING: w209 (assigned-to-itself) The variable is assigned to itself."}},
    {"same operands", "local function h(x, y) {\n  return [1 == 1, true == true, x / x, 2 - 2, \"s\" == \"s\", x + x, x * x, (x) < x, x - y, x % (x)]\n}\nreturn h\n", {"2:18: WARNING: w216 (same-operands) Left and right operands of '==' operator are the same.",
        "2:32: WARNING: w216 (same-operands) Left and right operands of '/' operator are the same.",
        "2:46: WARNING: w216 (same-operands) Left and right operands of '==' operator are the same.",
        "2:72: WARNING: w216 (same-operands) Left and right operands of '<' operator are the same.",
        "2:88: WARNING: w216 (same-operands) Left and right operands of '%' operator are the same."}},
    {"copies in a chain", "local function h(a, b, c) {\n  return [a || b || a || c, a && b && c, a | b | a, a || b || (a || c), b || a || a]\n}\nreturn h\n", {"2:20: WARNING: w229 (copy-of-expression) Duplicate expression found inside the sequence of operations.",
        "2:45: WARNING: w229 (copy-of-expression) Duplicate expression found inside the sequence of operations.",
        "2:77: WARNING: w216 (same-operands) Left and right operands of '||' operator are the same."}},
    {"constants in logic", "const CONST_VALUE = 3\nlocal function h(x, y) {\n  return [x || CONST_VALUE, x && 1, x || [], x && {}, x || function() {}, x && y, \"LOUD\" && x, (1) || x]\n}\nreturn h\n", {"3:10: WARNING: w233 (const-in-bool-expr) Constant in a boolean expression.",
        "3:28: WARNING: w233 (const-in-bool-expr) Constant in a boolean expression.",
        "3:36: WARNING: w233 (const-in-bool-expr) Constant in a boolean expression.",
        "3:45: WARNING: w233 (const-in-bool-expr) Constant in a boolean expression.",
        "3:54: WARNING: w233 (const-in-bool-expr) Constant in a boolean expression.",
        "3:82: WARNING: w233 (const-in-bool-expr) Constant in a boolean expression."}},
    {"comparisons with containers", "local function h(x) {\n  return [x == [], x != {}, x < [1], [] == {}, x == (function() {}), x == x.y]\n}\nreturn h\n", {"2:10: WARNING: w250 (cmp-with-container) Comparison with a array.",
        "2:19: WARNING: w250 (cmp-with-container) Comparison with a declaration.",
        "2:32: WARNING: w286 (decl-in-expression) Declaration used in arith expression as operand.",
        "2:28: WARNING: w250 (cmp-with-container) Comparison with a array.",
        "2:37: WARNING: w250 (cmp-with-container) Comparison with a array.",
        "2:37: WARNING: w250 (cmp-with-container) Comparison with a declaration."}},
  });
}

// A loop body can be walked more than once by the analysis, and a rule that spoke in every pass
// would repeat itself. The first pass has to stay muted, so that a warning inside a loop comes out
// a single time.
TEST(AnalyzerRulesOperators, MutedInTheFirstLoopPass)
{
  sqatest::run_rule_cases({
    {"loop bodies report once", "local function h(a, b, c, t) {\n  foreach (v in t)\n    t[v] = a || b && c\n  for (local i = 0; i < 3; i++)\n    t[i] = 1 << i + 1\n  while (a)\n    a = (a)\n}\nreturn h\n", {"3:11: WARNING: w202 (and-or-paren) Priority of the '&&' operator is higher than that of the '||' operator. Perhaps parentheses are missing?",
        "5:11: WARNING: w236 (shift-priority) Shift operator has lower priority. Perhaps parentheses are missing?",
        "7:4: WARNING: w209 (assigned-to-itself) The variable is assigned to itself."}},
  });
}
} // namespace
