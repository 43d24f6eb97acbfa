// The rule families on input at their edges: long chains of conditions, names of 200 characters in the lists
// and in the source, and the argument lists of require and persist that do not fit.
#include <gtest/gtest.h>
#include <testlib/analyzerKit.h>
#include <string>
#include <vector>

namespace
{
const std::string FALSE_ = "WARNING: w232 (always-true-or-false) Expression is always 'false'.";

// «x.f0 == 0 OP x.f1 == 1 OP ... OP x.fN == N» written flat, or nested in parentheses.
std::string chain(const char *op, int n, bool nested, const std::string &last = "")
{
  std::string s, close;
  for (int i = 0; i < n; ++i)
  {
    const std::string k = std::to_string(i);
    s += (i ? std::string(" ") + op + " " : "") + (nested && i + 1 < n ? "(" : "") + "x.f" + k + " == " + k;
    if (nested && i + 1 < n)
      close += ")";
  }
  return s + last + close;
}

// Chains of `&&` and `||` as they are written, 200 operands long; the parser takes about twenty levels of
// parentheses («AST too big» beyond) and about 160 `else if`s.
TEST(AnalyzerRulesBadInput, ConditionsChained200Deep)
{
  const auto wrap = [](const std::string &params, const std::string &e) {
    return "local function h(" + params + ") {\n  return " + e + "\n}\nreturn h\n";
  };
  std::string ands = "x == 1", ors = "x != 1";
  for (int i = 0; i < 200; ++i)
  {
    ands += " && y";
    ors += " || y";
  }
  std::string ifs = "local function h(x) {\n  if (x < 0) {}";
  for (int i = 1; i <= 150; ++i)
    ifs += " else if (x < " + std::to_string(i) + ") {}";
  ifs += " else if (x < 7) {}\n}\nreturn h\n";
  // Every `y` after the first repeats the first one of its chain: one copy report at each later link.
  const auto copies = [](const std::string &first) {
    std::vector<std::string> lines = {first};
    for (int k = 2; k <= 200; ++k)
      lines.push_back("2:" + std::to_string(19 + 5 * (k - 1)) +
                      ": WARNING: w229 (copy-of-expression) Duplicate expression found inside the sequence of operations.");
    return lines;
  };
  const std::string sources[] = {
    wrap("x", chain("||", 200, false)),
    wrap("x", chain("&&", 200, false, " && x.f0 == 5")),
    wrap("x", chain("||", 20, true)),
    wrap("x, y", ands + " && x == 2"),
    wrap("x, y", ors + " || x != 2"),
    ifs,
  };
  sqatest::run_rule_cases({
    {"200 alternatives", sources[0].c_str(), {}},
    {"200 tests that cannot all hold", sources[1].c_str(), {"2:9: " + FALSE_}},
    {"alternatives nested in parentheses", sources[2].c_str(), {}},
    {"a contradiction across 200 operands", sources[3].c_str(), copies("2:9: " + FALSE_)},
    {"an alternative that always holds across 200 operands", sources[4].c_str(),
      copies("2:9: WARNING: w232 (always-true-or-false) Expression is always 'true'.")},
    {"150 growing else-if bounds, then one covered", sources[5].c_str(),
      {"2:" + std::to_string(ifs.rfind("x < 7)") - 22) + ": WARNING: w327 (subsumed-if-expression) Detected pattern 'if (A) {...} else if (B) {...}' where condition B is already covered by an earlier condition. Branch unreachable.",
        "2:" + std::to_string(ifs.rfind("x < 7)") - 22) + ": WARNING: w212 (duplicate-if-expression) Detected pattern 'if (A) {...} else if (A) {...}'. Branch unreachable."}},
  });
}

// Ternaries nested 200 deep on one condition, and a chain of 200 equal alternatives: each place is
// reported once, however many enclosing nodes see it.
TEST(AnalyzerRulesBadInput, RepeatsNested200Deep)
{
  std::string ternary, tail, alternatives = "a";
  for (int i = 0; i < 200; ++i)
  {
    ternary += "a ? ";
    tail += " : 2";
  }
  for (int i = 1; i < 200; ++i)
    alternatives += " || a";
  std::vector<std::string> nested, copies;
  for (int k = 1; k < 200; ++k)
    nested.push_back("2:" + std::to_string(9 + 4 * k) +
                     ": WARNING: w323 (duplicate-ternary-condition) Nested ternary condition duplicates the outer condition.");
  for (int k = 1; k < 199; ++k)
    copies.push_back("2:" + std::to_string(9 + 5 * k) +
                     ": WARNING: w229 (copy-of-expression) Duplicate expression found inside the sequence of operations.");
  copies.push_back("2:" + std::to_string(9 + 5 * 198) +
                   ": WARNING: w216 (same-operands) Left and right operands of '||' operator are the same.");
  const std::string sources[] = {
    "local function h(a) {\n  return " + ternary + "1" + tail + "\n}\nreturn h\n",
    "local function h(a) {\n  return " + alternatives + "\n}\nreturn h\n",
  };
  sqatest::run_rule_cases({
    {"a ternary condition repeated 200 deep", sources[0].c_str(), nested},
    {"200 equal alternatives", sources[1].c_str(), copies},
  });
}

TEST(AnalyzerRulesBadInput, NamesOf200Characters)
{
  const std::string name(200, 'q');
  const std::string prefix(200, 'p');
  const std::string config = "forbidden_function = " + name + "\nfunction_should_return_bool_prefix = " + prefix + "\n";
  const std::string source = name + "()\n" + prefix + "Ready(1)\n" + name + "log(\"%d %d\", 1)\nreturn null\n";
  const auto bindings = sqatest::names_table({name, prefix + "Ready", name + "log"});
  EXPECT_EQ(sqatest::analyze(source, bindings, config.c_str()),
    (std::vector<std::string>{"1:0: WARNING: w278 (forbidden-function) It is forbidden to call '" + name + "' function.",
      "2:0: WARNING: w238 (named-like-should-return) Function name '" + prefix +
        "Ready' implies a return value, but its result is never used.",
      "3:" + std::to_string(name.size() + 4) + ": WARNING: w231 (format-arguments-count) Format string: arguments count mismatch."}));
}

TEST(AnalyzerRulesBadInput, RequireAndPersistArguments)
{
  sqatest::run_rule_cases({
    {"require without a literal, without arguments and with extra ones", "let n = \"m\"\nlet a = require()\nlet b = require(n)\nlet c = require(n)\nlet d = require(\"m\", 1)\nlet e = require(\"m\", 2)\nlet f = require(\"../m\", 3)\nreturn [a, b, c, d, e, f]\n",
      {"4:8: WARNING: w241 (already-required) Module 'm' has been required already.",
        "7:8: WARNING: w280 (forbidden-parent-dir) Access to the parent directory is forbidden in this function."}, sqatest::names_table({"require"})},
    {"persist without a literal, without arguments and with extra ones", "local k = \"id\"\nlet a = persist()\nlet b = persist(\"id\")\nlet c = persist(k, @() 1)\nlet d = persist(k, @() 2)\nlet e = persist(\"x\", @() 3, 4)\nlet f = persist(\"x\", @() 5, 6)\nlet g = mkWatched(persist, \"x\")\nlet h = mkWatched(persist)\nreturn [a, b, c, d, e, f, g, h]\n",
      {"7:16: WARNING: w293 (duplicate-persist-id) Duplicate id 'x' passed to 'persist'.",
        "8:27: WARNING: w293 (duplicate-persist-id) Duplicate id 'x' passed to 'persist'."}, sqatest::names_table({"persist", "mkWatched"})},
  });
}
// Substitution texts at the edges of the placeholder syntax, 100,000 open braces (one pass over the text),
// and texts holding zero bytes.
TEST(AnalyzerRulesBadInput, SubstitutionTexts)
{
  const std::string braces(100000, '{');
  const std::string manyOpen = "return [\"" + braces + "\".subst(), \"" + braces + "{0}\".subst()]\n";
  const std::string index = "WARNING: w334 (subst-argument-index) Substitution references positional placeholder '{0}' but "
                            "only 0 argument(s) passed; it will be left as literal text.";
  sqatest::run_rule_cases({
    {"edge texts", "return [\"{30}\".subst(), \"{}\".subst(), \"{0\".subst(), \"{{0}}\".subst(), \"{ 1 }\".subst()]\n",
      {"1:52: " + index}},
    {"100,000 open braces", manyOpen.c_str(), {"1:" + std::to_string(8 + (braces.size() + 2) + 8 + 2) + ": " + index}},
    {"zero bytes", "return [\"{0}\\x00{1}\".subst(1), \"a\\x00{name}\", {[\"k\\x00\"] = function g() {}}, \"{na\\x00me}\".subst()]\n",
      {"1:8: WARNING: w334 (subst-argument-index) Substitution references positional placeholder '{1}' but only 1 argument(s) "
       "passed; it will be left as literal text.",
        "1:31: WARNING: w271 (forgot-subst) '{}' found inside string (forgot 'subst' or '$' ?)."}},
  });
}

// A switch of 1,000 cases whose values repeat once each: every pair is compared, one report per repeat.
TEST(AnalyzerRulesBadInput, SwitchOf1000Cases)
{
  std::string source = "#allow-switch-statement\nlocal function h(v, f) {\n  switch (v) {\n";
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; ++i)
  {
    source += "    case " + std::to_string(i % 500) + ": f(); break\n";
    if (i >= 500)
      lines.push_back(std::to_string(4 + i) + ":9: WARNING: w211 (duplicate-case) Duplicate case value.");
  }
  source += "  }\n}\nreturn h\n";
  sqatest::run_rule_cases({{"1,000 cases", source.c_str(), lines}});
}
// 25,000 assignments to different fields in one block, then the first field again: every scan runs to the end
// of the block, and only the last assignment is reported.
TEST(AnalyzerRulesBadInput, AssignmentsInALongBlock)
{
  std::string source = "local t = {}\n";
  for (int i = 0; i < 25000; ++i)
    source += "t.f" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  source += "t.f0 = 1\nreturn t\n";
  sqatest::run_rule_cases({{"25,000 fields", source.c_str(),
    {"25002:0: WARNING: w206 (assigned-twice) Variable is assigned twice successively."}}});
}
} // namespace
