// The condition rules: constant conditions, conditions repeating an enclosing one, equal branches and empty
// bodies of `if`, `?:` and `while`.
#include <gtest/gtest.h>
#include <testlib/analyzerKit.h>
#include <string>
#include <vector>

namespace
{
// The rows separate three concerns of ?: that share the same syntax: how tightly the condition
// binds, whether the two results differ, and whether a condition was already decided by an
// enclosing ternary or if.
TEST(AnalyzerRulesConditions, Ternaries)
{
  sqatest::run_rule_cases({
    {"condition operators", "const FLAG = 4\nlocal function h(x, y, a, b) {\n  return [x + 1 ? a : b, x & FLAG ? a : b, x & 4 ? a : b, x & y ? a : b, x ?? y ? a : b, (x + 1) ? a : b, x < y ? a : b, x <=> y ? a : b]\n}\nreturn h\n", {"3:10: WARNING: w215 (ternary-priority) The '?:' operator has lower priority than the '+' operator. Perhaps the '?:' operator works in a different way than it was expected.",
        "3:58: WARNING: w215 (ternary-priority) The '?:' operator has lower priority than the '&' operator. Perhaps the '?:' operator works in a different way than it was expected.",
        "3:73: WARNING: w215 (ternary-priority) The '?:' operator has lower priority than the '?\?' operator. Perhaps the '?:' operator works in a different way than it was expected.",
        "3:121: WARNING: w215 (ternary-priority) The '?:' operator has lower priority than the '<=>' operator. Perhaps the '?:' operator works in a different way than it was expected."}},
    {"equal values", "local function h(c, f, x) {\n  return [c ? f(x) : f(x), c ? f(x) : f(c), c ? (x) : x]\n}\nreturn h\n", {"2:10: WARNING: w214 (operator-returns-same-val) Both branches of operator '<> ? <> : <>' are equivalent."}},
    {"nested duplicate conditions", "local function h(a, b) {\n  return [a ? (a ? 1 : 2) : 3, a ? 1 : ((a) ? 2 : 3), a ? (b ? 1 : 2) : 3, a ? function() { return a ? 1 : 2 } : 3]\n}\nreturn h\n", {"2:15: WARNING: w323 (duplicate-ternary-condition) Nested ternary condition duplicates the outer condition.",
        "2:40: WARNING: w323 (duplicate-ternary-condition) Nested ternary condition duplicates the outer condition."}},
    {"a ternary inside an if on the same condition", "local function h(a, t) {\n  if (a)\n    t.x <- a ? 1 : 2\n  return t\n}\nreturn h\n", {"3:11: WARNING: w323 (duplicate-ternary-condition) Nested ternary condition duplicates the outer condition."}},
  });
}

// Each condition is a literal, a container or a function, so its truth is known without running
// the script. Empty containers count as true, unlike 0, 0.0, null and false.
TEST(AnalyzerRulesConditions, ConstantConditions)
{
  sqatest::run_rule_cases({
    {"literal and container conditions", "local function h(f) {\n  if (0) f()\n  if (null) f()\n  if (\"\") f()\n  if ([]) f()\n  if (0.0) f()\n  if (false) f()\n  if (1) f()\n  if ({}) f()\n  if (function() {}) f()\n  return f ? 0 ? 1 : 2 : 3\n}\nreturn h\n", {"2:6: WARNING: w232 (always-true-or-false) Expression is always 'false'.",
        "3:6: WARNING: w232 (always-true-or-false) Expression is always 'false'.",
        "4:6: WARNING: w232 (always-true-or-false) Expression is always 'true'.",
        "5:6: WARNING: w232 (always-true-or-false) Expression is always 'true'.",
        "6:6: WARNING: w232 (always-true-or-false) Expression is always 'false'.",
        "7:6: WARNING: w232 (always-true-or-false) Expression is always 'false'.",
        "8:6: WARNING: w232 (always-true-or-false) Expression is always 'true'.",
        "9:6: WARNING: w232 (always-true-or-false) Expression is always 'true'.",
        "10:6: WARNING: w232 (always-true-or-false) Expression is always 'true'.",
        "11:13: WARNING: w232 (always-true-or-false) Expression is always 'false'."}},
  });
}

// Two rules overlap here. A repeat along an else-if chain gives w212, while a repeat found inside
// an enclosing branch gives w329, and the same if can earn both depending on the braces around it.
TEST(AnalyzerRulesConditions, RepeatedConditions)
{
  sqatest::run_rule_cases({
    {"else-if chains", "local function h(a, b, x, y, z) {\n  if (a) x(); else if (b) y(); else if (a) z();\n  if (a) x(); else { if (a) z(); y(); }\n  if (a) x(); else { if (a) z(); }\n  if (a) x(); else if (b) y(); else if (b) z();\n}\nreturn h\n", {"3:33: WARNING: w192 (statement-on-same-line) Next statement on the same line after 'then' statement.",
        "2:40: WARNING: w212 (duplicate-if-expression) Detected pattern 'if (A) {...} else if (A) {...}'. Branch unreachable.",
        "3:25: WARNING: w329 (repeated-condition) Condition repeats a condition from an outer 'if'.",
        "4:25: WARNING: w212 (duplicate-if-expression) Detected pattern 'if (A) {...} else if (A) {...}'. Branch unreachable.",
        "4:25: WARNING: w329 (repeated-condition) Condition repeats a condition from an outer 'if'.",
        "5:40: WARNING: w212 (duplicate-if-expression) Detected pattern 'if (A) {...} else if (A) {...}'. Branch unreachable."}},
    {"nested ifs", "local function h(a, b, f, g) {\n  if (a) { local t = 1; if (a && b) f(t); }\n  if (a) { local t = g(); if (a && b) f(t); }\n  if (a) f(); else { if (b && a) g(); }\n  if (a)\n    if (a) f()\n  if (a) { f(); if (a) g(); }\n}\nreturn h\n", {"2:28: WARNING: w329 (repeated-condition) Condition repeats a condition from an outer 'if'.",
        "4:30: WARNING: w329 (repeated-condition) Condition repeats a condition from an outer 'if'."}},
    {"equal branches", "local function h(a, f) {\n  if (a) f(1); else f(1);\n  if (a) { f(1) } else { f(2) }\n  if (a) f(1)\n}\nreturn h\n", {"2:20: WARNING: w213 (then-and-else-equals) 'then' statement is equivalent to 'else' statement."}},
  });
}

// A lone semicolon is what triggers the rule, not emptiness: while (x); is reported and while (x)
// {} is accepted as deliberate.
TEST(AnalyzerRulesConditions, EmptyBodies)
{
  // The columns point at the stray semicolon, as in "  while (x) { f(); ; }", where it sits at 19.
  // The body does hold f(), so the expected lines also cover a semicolon left at the end of a
  // block, even one nested a level deeper.
  sqatest::run_rule_cases({
    {"empty then branches and while bodies", "local function h(x, f) {\n  while (x);\n  while (x) {}\n  while (x) { f(); ; }\n  if (x);\n  if (x) {}\n  if (x) { { f(); ; } }\n}\nreturn h\n", {"2:11: WARNING: w224 (empty-body) 'while' loop has an empty body.",
        "4:19: WARNING: w224 (empty-body) 'while' loop has an empty body.",
        "5:8: WARNING: w224 (empty-body) 'then' branch of 'if' has an empty body.",
        "7:18: WARNING: w224 (empty-body) 'then' branch of 'if' has an empty body."}},
  });
}

// One rule on an if, one on a ternary and one on a constant condition are checked in a single loop
// body. Each line is expected exactly once, so going over a body again must not double its
// reports.
TEST(AnalyzerRulesConditions, MutedInTheFirstLoopPass)
{
  // The t[v] writes are there to give the branches something to do; the first if has equal
  // branches, and the ternary a ? v : v gives v for either value of a.
  sqatest::run_rule_cases({
    {"loop bodies report once", "local function h(a, t) {\n  foreach (v in t) {\n    if (v) t[v] = 1; else t[v] = 1;\n    t[v] = a ? v : v\n    if (0) t[v] = 2\n  }\n}\nreturn h\n", {"3:26: WARNING: w213 (then-and-else-equals) 'then' statement is equivalent to 'else' statement.",
        "4:11: WARNING: w214 (operator-returns-same-val) Both branches of operator '<> ? <> : <>' are equivalent.",
        "5:8: WARNING: w232 (always-true-or-false) Expression is always 'false'."}},
  });
}
} // namespace
