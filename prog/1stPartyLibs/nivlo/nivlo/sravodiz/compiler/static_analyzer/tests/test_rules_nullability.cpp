// The nullability and emptiness rules: w248, w210, w220, w200, w208, w285, w283 and w339.
#include <gtest/gtest.h>
#include <testlib/analyzerKit.h>
#include <string>
#include <vector>

namespace
{
// Expected lines start with line:column, the line counted from 1 and the column from 0, so the t
// of "return t.x" on the second line is 2:7. W200 is a complete message, while W248, W285 and W339
// are prefixes to which a case adds the subject and the rest. A container is called 'expression'
// in w248 even when it is a plain local, but a called variable is named, as in 'g'.
const std::string W200 = "WARNING: w200 (potentially-nulled-ops) Arithmetic operation with potentially nullable expression.";
const std::string W248 = "WARNING: w248 (access-potentially-nulled) ";
const std::string CONTAINER = " can be null, but is used as a container without checking.";
const std::string FUNCTION = " can be null, but is used as a function without checking.";
const std::string W285 = "WARNING: w285 (expr-cannot-be-null) The expression to the left of the ";
const std::string W339 = "WARNING: w339 (access-potentially-empty) ";

// A value counts as nullable because of where it came from: a null literal, a null-safe access,
// indexof or a ternary branch. Parameters and results of unknown functions stay silent, even after
// the same parameter was read with ?. elsewhere.
TEST(AnalyzerRulesNullability, NullableValues)
{
  // A ternary keeps the facts of both branches: "cond ? null : {}" gives w248 and w339 at the same
  // 3:9, while "a != null ? a : {}" leaves just w339. Adding a string to x?.y gives w264 and no
  // w200. In the destructuring case { y = 1 } is silent, but { u = 1, w } is reported because w
  // has no default. After "if (x != null) return", the remaining code reads x through ?. and so
  // stays silent. Cases that call print pass base_globals() as well.
  sqatest::run_rule_cases({
    {"a null local used as a container", "local t = null\nreturn t.x\n", {"2:7: " + W248 + "'expression'" + CONTAINER}},
    {"null-safe accesses", "local t = null\nreturn [t?.x, t?.a.b]\n", {}},
    {"indexof may return null", "local function f(s, c) {\n  let i = s.indexof(c)\n  return i + 1\n}\nreturn f\n",
      {"3:9: " + W200}},
    {"an unknown function's result",
      "local function f(foo) {\n  local r = foo()\n  let q = foo()\n  return [r.x, q.x]\n}\nreturn f\n", {}},
    {"a ternary with a null branch", "local function f(cond) {\n  let x = cond ? null : {}\n  return x.y\n}\nreturn f\n",
      {"3:9: " + W248 + "'expression'" + CONTAINER,
        "3:9: " + W339 + "'x' can be an empty table here, the accessed element would not exist."}},
    {"a ternary guarding null: the table may still be empty",
      "local function f(a) {\n  let x = a != null ? a : {}\n  return x.y\n}\nreturn f\n",
      {"3:9: " + W339 + "'x' can be an empty table here, the accessed element would not exist."}},
    {"arithmetic on a null-safe access, and a string operand",
      "local function f(x) {\n  return [x?.y + 1, x?.y + \"s\"]\n}\nreturn f\n",
      {"2:10: " + W200, "2:20: WARNING: w264 (plus-string) Usage of '+' for string concatenation."}},
    {"comparison and compound assignment",
      "local function f(x) {\n  local n = 0\n  n += x?.y\n  return [n, x?.z < 1]\n}\nreturn f\n",
      {"3:7: " + W200, "4:13: WARNING: w200 (potentially-nulled-ops) Comparison operation with potentially nullable expression."}},
    {"assignments to a null-safe access and to a plain variable",
      "local function f(a) {\n  a?.b = 1\n  local v = a?.c\n  v = a?.d\n  return v\n}\nreturn f\n",
      {"2:2: WARNING: w208 (potentially-nulled-assign) Assignment to potentially nullable expression."}},
    {"a nullable index, container and callee",
      "local function f(a) {\n  let k = a?.k\n  foreach (v in a?.list) print(v)\n  let g = a?.g\n  g()\n  g?()\n  return a[k]\n}\nreturn f\n",
      {"3:16: WARNING: w220 (potentially-nulled-container) 'foreach' on potentially nullable expression.",
        "5:2: " + W248 + "'g'" + FUNCTION,
        "7:11: WARNING: w210 (potentially-nulled-index) Potentially nullable expression used as array index."},
      sqatest::base_globals()},
    {"a destructuring of a nullable value: one element without default is enough",
      "local function f(a) {\n  let { x } = a?.b\n  let { y = 1 } = a?.c\n  let { u = 1, w } = a?.d\n  return [x, y, u, w]\n}\nreturn f\n",
      {"2:2: " + W248 + "'expression'" + CONTAINER, "4:2: " + W248 + "'expression'" + CONTAINER}},
    {"the null facts of conditions",
      "local function f(a) {\n  let x = a?.x\n  if (x != null)\n    return x.y\n  if (x)\n    return x[0]\n  return x?.z\n}\nreturn f\n",
      {}},
  });
}

// w285 depends on what kind of expression is tested against null, and w283 on a fallback that is
// itself null.
TEST(AnalyzerRulesNullability, NullChecks)
{
  // The column is that of the operand that cannot be null, whichever side it is on: in "null != (a
  // ? 1 : 2)" it is 2:46, the parenthesis after the operator. One null branch is enough to silence
  // a ternary, and % counts as possibly null where / does not. Container literals compared with ==
  // also get w250, so that case expects both.
  sqatest::run_rule_cases({
    {"containers checked for null", "local function f() {\n  return [({}) ?? 1, [] == null]\n}\nreturn f\n",
      {"2:10: " + W285 + "'null coalescing' cannot be null.",
        "2:21: WARNING: w250 (cmp-with-container) Comparison with a array.", "2:21: " + W285 + "'equal check' cannot be null."}},
    {"a null-safe call of a let-bound function literal, and of a parameter",
      "let f = @() 1\nlocal function g(h) {\n  return h?()\n}\nreturn [f?(), g]\n", {"5:8: " + W285 + "'call' cannot be null."}},
    {"a null default", "local function f(x) {\n  return x ?? null\n}\nreturn f\n",
      {"2:9: WARNING: w283 (useless-null-coalescing) The expression to the right of the '?\?' is null."}},
    {"the remainder may be null, a quotient and a ternary of numbers may not",
      "local function f(a, b) {\n  return [(a % b) ?? 0, (a / b) ?? 0, null != (a ? 1 : 2)]\n}\nreturn f\n",
      {"2:24: " + W285 + "'null coalescing' cannot be null.", "2:46: " + W285 + "'equal check' cannot be null."}},
    {"values that may be null", "local function f(a, b) {\n  return [a ?? 1, a == null, (a && b) ?? 0, (a ? 1 : null) != null]\n}\nreturn f\n",
      {}},
  });
}

TEST(AnalyzerRulesNullability, PotentiallyEmptyContainers)
{
  sqatest::run_rule_cases({
    {"a parameter with an empty default", "local function f(opts = {}) {\n  return opts.size\n}\nreturn f\n",
      {"2:9: " + W339 + "'opts' can be an empty table here, the accessed element would not exist."}},
    {"the parameter tested or filled",
      "local function f(opts = {}) {\n  if (\"size\" in opts)\n    return opts.size\n  return 0\n}\n"
      "local function g(arr = []) {\n  arr.append(1)\n  return arr[0]\n}\nreturn [f, g]\n",
      {"7:2: WARNING: w335 (mutating-shared-default) Parameter 'arr' has a mutable default value and is modified."}},
    {"the parameter reassigned", "local function f(opts = {}) {\n  opts = { size = 1 }\n  return opts.size\n}\nreturn f\n", {}},
    {"a let binding of an empty literal is not reported here", "let t = {}\nreturn t.x\n", {}},
    {"loop variables as keys",
      "local function f(arr = []) {\n  for (local i = 0; i < 3; i++)\n    print(arr[i])\n  foreach (i, _ in [1])\n    print(arr[i])\n}\nreturn f\n",
      {}, sqatest::base_globals()},
    {"a method call on the element; a read of it",
      "local function f(a) {\n  (a ?? []).append(1)\n  return (a ?? [])[0]\n}\nreturn f\n",
      {"2:2: WARNING: w281 (unwanted-modification) Function 'append' modifies the object. You probably didn't want to "
       "modify the object here.",
        "3:9: " + W339 + "'expression' can be an empty array here, the accessed element would not exist."}},
  });
}
} // namespace
