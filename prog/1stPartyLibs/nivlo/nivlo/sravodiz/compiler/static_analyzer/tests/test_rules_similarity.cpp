// The similarity and return rules: sibling functions and assigned expressions that look copied, with the
// thresholds on both sides, and functions whose returns do not keep what their name promises.
#include <gtest/gtest.h>
#include <testlib/analyzerKit.h>
#include <string>
#include <vector>

namespace
{
// A sum of `terms` operands: "b", then "a" everywhere but the last `literals` ones (1) and the `renamed` ones
// after the first ("b" again). Its weighted size is 4·terms - 3 - literals; every renamed operand is one unit
// of difference.
std::string sum(int terms, int literals, int renamed = 0)
{
  // For example, sum(4, 1, 1) is "b + b + a + 1", with size 16 - 3 - 1 = 12. Swapping one name for
  // a literal lowers the size by one, which lets the tests land exactly on either side of a
  // threshold.
  std::string s = "b";
  // The literal test comes first, so an operand that falls into both ranges becomes "1" and the
  // requested size is kept. Operand 0 is outside the loop and stays "b" whatever the arguments.
  for (int i = 1; i < terms; ++i)
    s += std::string(" + ") + (i >= terms - literals ? "1" : i <= renamed ? "b" : "a");
  return s;
}

// Two methods returning the two sums (a body's size is the sum's plus 2).
std::string two_functions(const std::string &first, const std::string &second)
{
  return "class C {\n  function f1(a, b) {\n    return " + first + "\n  }\n  function f2(a, b) {\n    return " + second +
         "\n  }\n}\nreturn C\n";
}

// Two locals initialized with the two sums inside a function.
std::string two_locals(const std::string &first, const std::string &second)
{
  // The second initializer starts at 3:12, the position the assigned-expression tests expect.
  return "local function h(a, b) {\n  local x = " + first + "\n  local y = " + second + "\n  return [x, y]\n}\nreturn h\n";
}

// The report sits on the later function and names the earlier one first.
const std::string DUPLICATE_FUNCTION =
  "5:2: WARNING: w255 (duplicate-function) Duplicate function body. Consider functions 'f1' and 'f2'.";
const std::string SIMILAR_FUNCTION =
  "5:2: WARNING: w258 (similar-function) Function bodies are very similar. Consider functions 'f1' and 'f2'.";

// Equal bodies are reported from size 45. Similar ones need 45 for one difference, 90 for two and
// 135 for three, and each limit is tried one unit below as well. For instance sum(23, 1) is 92 - 3
// - 1 = 88, and the body adds 2 to make 90.
TEST(AnalyzerRulesSimilarity, FunctionThresholds)
{
  // Sizes of the bodies: 44, 45, 89, 90, 134, 135.
  const std::string s44 = sum(12, 3), s45 = sum(12, 2), s89 = sum(23, 2), s90 = sum(23, 1), s134 = sum(34, 1),
                    s135 = sum(34, 0);
  // The cases below refer to these strings by index and through c_str(), so the order must match
  // and the vector has to stay unchanged until the run ends. The third argument of sum() sets the
  // number of differences without changing the size.
  const std::vector<std::string> sources = {
    two_functions(s45, s45),
    two_functions(s44, s44),
    two_functions(s45, sum(12, 2, 1)),
    two_functions(s44, sum(12, 3, 1)),
    two_functions(s45, sum(12, 2, 2)),
    two_functions(s89, sum(23, 2, 2)),
    two_functions(s90, sum(23, 1, 2)),
    two_functions(s134, sum(34, 1, 3)),
    two_functions(s135, sum(34, 0, 3)),
    two_functions(s135, sum(34, 0, 4)),
    two_functions("a() + " + s45, "b() + " + s45),
    two_functions("a() + " + s45, "a() + " + s45),
  };
  // A different callee name is not treated as one ordinary difference: "a() + ..." against "b() +
  // ..." is silent, although a single renamed operand at size 45 is reported.
  sqatest::run_rule_cases({
    {"equal bodies of size 45", sources[0].c_str(), {DUPLICATE_FUNCTION}},
    {"equal bodies of size 44", sources[1].c_str(), {}},
    {"one difference, size 45", sources[2].c_str(), {SIMILAR_FUNCTION}},
    {"one difference, size 44", sources[3].c_str(), {}},
    {"two differences, size 45", sources[4].c_str(), {}},
    {"two differences, size 89", sources[5].c_str(), {}},
    {"two differences, size 90", sources[6].c_str(), {SIMILAR_FUNCTION}},
    {"three differences, size 134", sources[7].c_str(), {}},
    {"three differences, size 135", sources[8].c_str(), {SIMILAR_FUNCTION}},
    {"four differences, size 135", sources[9].c_str(), {}},
    {"another callee name", sources[10].c_str(), {}},
    {"the same callee", sources[11].c_str(), {DUPLICATE_FUNCTION}},
  });
}

// Siblings are compared wherever they share a parent: a table, a class, the file's top level or a
// function's block.
TEST(AnalyzerRulesSimilarity, FunctionsOfTablesClassesAndBlocks)
{
  // Its size is 48 - 3 - 2 = 43, which becomes 45 as a function body, the smallest that is still
  // reported.
  const std::string body = sum(12, 2);
  // Functions without a name are reported by file and line, so f and g must stand on different
  // lines to be told apart in the message.
  const std::string table = "return {\n  f = function(a, b) { return " + body + " }\n  g = function(a, b) { return " +
                            body + " }\n}\n";
  const std::string cls = "class C {\n  function f(a, b) { return " + body + " }\n  function g(a, b) { return " + body +
                          " }\n  x = 1\n}\nreturn C\n";
  // The unrelated local x does not break the row of siblings. k equals f and is one operand away
  // from g, hence its two function warnings. g differs from f in both its name and one operand,
  // and gets no w259.
  const std::string three = "local function f(a, b) { return " + body + " }\nlocal x = 1\nlocal function g(a, b) { return " +
                            sum(12, 2, 1) + " }\nlocal function k(a, b) { return " + body + " }\nreturn [f, x, g, k]\n";
  const std::string locals = "local function f1(a, b) { return " + body + " }\nlocal function f2(a, b) { return " + body +
                             " }\nreturn [f1, f2]\n";
  // A lambda's expression is compared like a returned one, so @(a, b) duplicates the function that
  // returns the same sum.
  const std::string nested = "local function h() {\n  local f = function(a, b) { return " + body +
                             " }\n  local g = @(a, b) " + body + "\n  return [f, g]\n}\nreturn h\n";
  // A declared name counts as a difference when initializers are compared: f1 and f2 have equal
  // bodies but get w259, not w257. Made-up names do not count, so the nested pair gets w257.
  sqatest::run_rule_cases({
    {"local functions: also their declarations' initializers", locals.c_str(),
      {"2:6: WARNING: w255 (duplicate-function) Duplicate function body. Consider functions 'f1' and 'f2'.",
        "2:6: WARNING: w259 (similar-assigned-expr) Assigned expression is very similar to one of the previous ones."}},
    {"table members", table.c_str(),
      {"3:6: WARNING: w255 (duplicate-function) Duplicate function body. Consider functions '(test.nut:2)' and "
       "'(test.nut:3)'."}},
    {"class methods", cls.c_str(),
      {"3:2: WARNING: w255 (duplicate-function) Duplicate function body. Consider functions 'f' and 'g'."}},
    {"every later sibling, in order", three.c_str(),
      {"3:6: WARNING: w258 (similar-function) Function bodies are very similar. Consider functions 'f' and 'g'.",
        "4:6: WARNING: w255 (duplicate-function) Duplicate function body. Consider functions 'f' and 'k'.",
        "4:6: WARNING: w258 (similar-function) Function bodies are very similar. Consider functions 'g' and 'k'.",
        "4:6: WARNING: w259 (similar-assigned-expr) Assigned expression is very similar to one of the previous ones."}},
    {"anonymous functions keep their made-up names", nested.c_str(),
      {"3:12: WARNING: w255 (duplicate-function) Duplicate function body. Consider functions '(test.nut:2)' and "
       "'(test.nut:3)'.",
        "3:12: WARNING: w257 (duplicate-assigned-expr) Duplicate of the assigned expression."}},
  });
}

// The limits are lower than for functions: 23 for equal expressions, 33 for one difference and 66
// for two.
TEST(AnalyzerRulesSimilarity, AssignedExpressionThresholds)
{
  // No 2 is added here, because the initializer is the sum itself: sum(7, 2) is 28 - 3 - 2 = 23.
  const std::string s22 = sum(7, 3), s23 = sum(7, 2), s32 = sum(9, 1), s33 = sum(9, 0), s65 = sum(18, 4),
                    s66 = sum(18, 3);
  const std::string assignments = "local function h(a, b, t) {\n  t.x <- " + s23 + "\n  t.y = " + s23 + "\n  t.z += " + s23 +
                                  "\n  return t\n}\nreturn h\n";
  const std::vector<std::string> sources = {
    two_locals(s23, s23),
    two_locals(s22, s22),
    two_locals(s32, sum(9, 1, 1)),
    two_locals(s33, sum(9, 0, 1)),
    two_locals(s65, sum(18, 4, 2)),
    two_locals(s66, sum(18, 3, 2)),
    two_locals(s66, sum(18, 3, 3)),
    assignments,
  };
  const std::string DUPLICATE = "3:12: WARNING: w257 (duplicate-assigned-expr) Duplicate of the assigned expression.";
  const std::string SIMILAR =
    "3:12: WARNING: w259 (similar-assigned-expr) Assigned expression is very similar to one of the previous ones.";
  sqatest::run_rule_cases({
    {"equal initializers of size 23", sources[0].c_str(), {DUPLICATE}},
    {"equal initializers of size 22", sources[1].c_str(), {}},
    {"one difference, size 32", sources[2].c_str(), {}},
    {"one difference, size 33", sources[3].c_str(), {SIMILAR}},
    {"two differences, size 65", sources[4].c_str(), {}},
    {"two differences, size 66", sources[5].c_str(), {SIMILAR}},
    {"three differences, size 66", sources[6].c_str(), {}},
    {"assignment statements; a compound assignment has none", sources[7].c_str(),
      {"3:8: WARNING: w257 (duplicate-assigned-expr) Duplicate of the assigned expression."}},
  });
}

// w331 needs at least two returns that give the same value, and null does not count as such a
// value.
TEST(AnalyzerRulesReturns, SameValueFromEveryReturn)
{
  // In the last case h yields true twice but also returns g, so its values differ; the "return
  // true" belongs to the inner function.
  sqatest::run_rule_cases({
    {"one string on two paths", "local function h(x) {\n  if (x)\n    return \"a\"\n  return \"a\"\n}\nreturn h\n",
      {"1:6: WARNING: w331 (function-returns-same-value) Function returns the same value from all value-returning paths."}},
    {"null twice, one value, two values",
      "local function h(x) {\n  if (x)\n    return null\n  return null\n}\nlocal function k() {\n  return 1\n}\n"
      "local function m(x) {\n  if (x)\n    return 1\n  return 2\n}\nreturn [h, k, m]\n",
      {}},
    {"yields count, nested functions do not",
      "local function h(x) {\n  if (x)\n    yield true\n  local g = function() { return true }\n  yield true\n  return g\n}\n"
      "return h\n",
      {}},
  });
}

// A path that ends in throw is not a path without a value, so isValid and the throwing foo are
// silent.
TEST(AnalyzerRulesReturns, NamesAgainstReturns)
{
  // With getValue, a value on some paths gives w225 and none at all gives w260. isReady gets w239
  // alone for its missing path, and hasItems gets it for returning 5 even though every path
  // returns. An integer mixed with null is accepted, mixed with a string it is w226. w239 points
  // at the name, 1:9, or at the function itself when the name comes from a table slot; the others
  // point at 1:0.
  sqatest::run_rule_cases({
    {"a boolean name with a path falling off", "function isReady(x) { if (x) return true }\nreturn isReady\n",
      {"1:9: WARNING: w239 (named-like-return-bool) Function name 'isReady' implies a return boolean type but not all "
       "control paths return boolean."}},
    {"a value on some paths", "function getValue(x) { if (x) return 1 }\nreturn getValue\n",
      {"1:0: WARNING: w225 (all-paths-return-value) Not all control paths return a value."}},
    {"a value-promising name returning nothing", "function getValue(p) { p(1) }\nreturn getValue\n",
      {"1:0: WARNING: w260 (named-like-must-return-result) Function 'getValue' has name like it should return a "
       "value, but not all control paths return a value."}},
    {"constructor-like names", "function make_ctor(p) { p(1) }\nfunction setCtor(p) { p(1) }\nreturn [make_ctor, setCtor]\n",
      {"1:0: WARNING: w260 (named-like-must-return-result) Function 'make_ctor' has name like it should return a "
       "value, but not all control paths return a value."}},
    {"a plain name", "function foo(p) { p(1) }\nreturn foo\n", {}},
    {"a throw path", "function foo(x, e) { if (x) throw e; }\nreturn foo\n", {}},
    {"an integer and a string", "function foo(x) {\n  if (x)\n    return 1\n  return \"s\"\n}\nreturn foo\n",
      {"1:0: WARNING: w226 (return-different-types) Function can return different types."}},
    {"an integer and null", "function foo(x) {\n  if (x)\n    return 1\n  return null\n}\nreturn foo\n", {}},
    {"a boolean name returning a number", "function hasItems() { return 5 }\nreturn hasItems\n",
      {"1:9: WARNING: w239 (named-like-return-bool) Function name 'hasItems' implies a return boolean type but not all "
       "control paths return boolean."}},
    {"a boolean name returning a comparison", "function hasItems(a, b) { return a > b }\nreturn hasItems\n", {}},
    {"a boolean name that may throw", "function isValid(x) {\n  if (!x)\n    throw \"bad\"\n  return true\n}\nreturn isValid\n",
      {}},
    {"an anonymous function takes the name of its slot", "return {\n  isReady = function(x) { if (x) return true }\n}\n",
      {"2:12: WARNING: w239 (named-like-return-bool) Function name 'isReady' implies a return boolean type but not "
       "all control paths return boolean."}},
  });
}

TEST(AnalyzerRulesSimilarity, MutedInTheFirstLoopPass)
{
  const std::string body = sum(12, 2);
  const std::string source = "local function h(t) {\n  foreach (v in t) {\n    local f = function(a, b) { return " + body +
                             " }\n    local g = function(a, b) { return " + body + " }\n    v(f, g)\n  }\n}\nreturn h\n";
  sqatest::run_rule_cases({
    {"loop bodies report once", source.c_str(),
      {"4:14: WARNING: w255 (duplicate-function) Duplicate function body. Consider functions '(test.nut:3)' and "
       "'(test.nut:4)'.",
        "4:14: WARNING: w257 (duplicate-assigned-expr) Duplicate of the assigned expression."}},
  });
}
} // namespace

namespace
{
// The body of sibling number i: size 58, differing from every other sibling's in five literals.
std::string distinct_body(int i)
{
  std::string s = "return b";
  // Literals are compared by place, so overlapping values do not help: body 0 has 0 to 4 and body
  // 1 has 1 to 5, and all five places differ.
  for (int k = 0; k < 5; ++k)
    s += " + a * " + std::to_string(i + k);
  // The tail adds 5 * 4 = 20 to the size. Without it a body would be 38, under the limit of 45.
  return s + " + a + a + a + a + a";
}

// Siblings that are all big enough and all too different: every pair is compared, none is reported.
TEST(AnalyzerRulesSimilarity, ManyDistinctSiblings)
{
  std::string table = "return {\n", cls = "class C {\n", block = "local function h() {\n", all = "  return [";
  // With 1,000 siblings there are 1,000 * 999 / 2 = 499,500 pairs in the table and as many in the
  // class, so this also exercises the cost of the comparison.
  for (int i = 0; i < 1000; ++i)
  {
    table += "  f" + std::to_string(i) + " = function(a, b) { " + distinct_body(i) + " }\n";
    cls += "  function f" + std::to_string(i) + "(a, b) { " + distinct_body(i) + " }\n";
  }
  // A function's locals are limited to 255.
  for (int i = 0; i < 250; ++i)
  {
    block += "  local function f" + std::to_string(i) + "(a, b) { " + distinct_body(i) + " }\n";
    // The names gathered here become h's return list, so each of the 250 local functions is used.
    all += (i ? ", f" : "f") + std::to_string(i);
  }
  table += "}\n";
  cls += "}\nreturn C\n";
  block += all + "]\n}\nreturn h\n";
  // At size 58 a single difference would be reported, but five are far too many. The local
  // functions must also pass the check of assigned expressions, since their declarations are
  // initializers too.
  sqatest::run_rule_cases({
    {"1,000 table members", table.c_str(), {}},
    {"a class of 1,000 methods", cls.c_str(), {}},
    {"250 local functions", block.c_str(), {}},
  });
}
} // namespace
