// Arithmetic on constants, declarations as operands, `+` with strings, the direction of `for` loops,
// destructured names without a value, and global names across files.
#include <gtest/gtest.h>
#include <testlib/analyzerKit.h>
#include <string>
#include <vector>

namespace
{
// Expected positions are line:column, with lines counted from 1 and columns from 0: in "return [7
// / 2" the 7 stands at 1:8. Values are followed through let bindings, so x / z with z = 0 is
// reported like x / 0, and m / d is computed from both constants. In the first row 0.0 counts as
// zero, while -0.0 and false bring no report, and null gets the nullable warning at its own
// column, 54.
TEST(AnalyzerRulesArithmetic, DivisionsAndOperands)
{
  // Integer division is reported when a remainder is lost: 7 / 2 leaves 1, 8 / 2 leaves 0. The
  // smallest 64-bit integer has no positive counterpart, so dividing it by -1 overflows, and the
  // remainder form is reported too, while m / 2 fits. A function literal left of && breaks two
  // rules at one position; on the right it breaks only the constant rule. For plus, a literal, a
  // let-bound string and calls of tostring and loc count as strings; x + y has no such evidence
  // and stays silent.
  sqatest::run_rule_cases({
    {"division by zero", "let z = 0\nlocal function h(x) {\n  x /= 0\n  return [x / 0, x % 0, x / z, x / 0.0, x / -0.0, x / null, x / false]\n}\nreturn h\n", {"3:2: WARNING: w234 (div-by-zero) Integer division by zero.",
        "4:10: WARNING: w234 (div-by-zero) Integer division by zero.",
        "4:17: WARNING: w234 (div-by-zero) Integer division by zero.",
        "4:24: WARNING: w234 (div-by-zero) Integer division by zero.",
        "4:31: WARNING: w234 (div-by-zero) Integer division by zero.",
        "4:54: WARNING: w200 (potentially-nulled-ops) Arithmetic operation with potentially nullable expression."}},
    {"integer results", "return [7 / 2, 7 % 2, 8 / 2, 5 / -1, 5 % -1]\n", {"1:8: WARNING: w235 (round-to-int) Result of division will be integer.",
        "1:15: WARNING: w235 (round-to-int) Result of division will be integer."}},
    {"the smallest integer by -1", "let m = 0x8000000000000000\nlet d = -1\nreturn [m / d, m % d, m / 2]\n", {"3:8: WARNING: w304 (integer-overflow) Integer Overflow.",
        "3:15: WARNING: w304 (integer-overflow) Integer Overflow."}},
    {"declarations as operands", "local function h(x) {\n  return [[] + 1, {} * 2, function() {} && x, x && function() {}]\n}\nreturn h\n", {"2:10: WARNING: w286 (decl-in-expression) Declaration used in arith expression as operand.",
        "2:18: WARNING: w286 (decl-in-expression) Declaration used in arith expression as operand.",
        "2:26: WARNING: w286 (decl-in-expression) Declaration used in arith expression as operand.", "2:26: WARNING: w233 (const-in-bool-expr) Constant in a boolean expression.", "2:46: WARNING: w233 (const-in-bool-expr) Constant in a boolean expression."}},
    {"plus with strings", "let s = \"a\"\nlocal function h(b, x, y, k) {\n  return [\"a\" + b, s + 1, tostring(x) + y, loc(k) + y, x + y]\n}\nreturn h\n", {"3:10: WARNING: w264 (plus-string) Usage of '+' for string concatenation.",
        "3:19: WARNING: w264 (plus-string) Usage of '+' for string concatenation.",
        "3:26: WARNING: w264 (plus-string) Usage of '+' for string concatenation.",
        "3:43: WARNING: w264 (plus-string) Usage of '+' for string concatenation."}, sqatest::names_table({"tostring", "loc"})},
  });
}

// The two operators are judged differently. With type(), "foo" is reported even though no known
// name is close to it. With typeof, "foo", "MyClass" and the empty string stay silent, and the
// reported strings are those with a near match to suggest, such as "flot" for float.
TEST(AnalyzerRulesArithmetic, TypeNameStrings)
{
  sqatest::run_rule_cases({
    {"strings compared with type()", "let kinds = {integr = 1, table = 2}\nlocal function h(x) {\n  return [type(x) == \"integr\", \"strin\" != type(x), type(x) == \"foo\", type(x) == \"instance\", type(x) in [\"int\", \"sting\", \"array\"],\n    type(x) in kinds.totable(), type(x) == \"in\"]\n}\nreturn h\n", {"3:21: WARNING: w325 (invalid-type-string) Result of type() can never be 'integr'. Did you mean 'integer'?",
        "3:31: WARNING: w325 (invalid-type-string) Result of type() can never be 'strin'. Did you mean 'string'?",
        "3:62: WARNING: w325 (invalid-type-string) Result of type() can never be 'foo'.",
        "3:104: WARNING: w325 (invalid-type-string) Result of type() can never be 'int'. Did you mean 'integer'?",
        "3:111: WARNING: w325 (invalid-type-string) Result of type() can never be 'sting'. Did you mean 'string'?",
        "1:13: WARNING: w325 (invalid-type-string) Result of type() can never be 'integr'. Did you mean 'integer'?",
        "4:43: WARNING: w325 (invalid-type-string) Result of type() can never be 'in'."}, sqatest::base_globals()},
    {"a local type() is not the host's", "local function h(type, x) {\n  return type(x) == \"integr\"\n}\nreturn h\n", {}},
    {"strings compared with typeof", "local function h(x) {\n  return [typeof x == \"intger\", \"flot\" == typeof x, typeof x == \"MyClass\", typeof x == \"foo\", typeof x == \"\",\n    typeof x in [\"int\", \"sting\", \"null\"], typeof x in {arr = 1}, typeof x in {arr = 1}.totable()]\n}\nreturn h\n", {"2:22: WARNING: w326 (invalid-typeof-string) Result of typeof can never be 'intger'. Did you mean 'integer'?",
        "2:32: WARNING: w326 (invalid-typeof-string) Result of typeof can never be 'flot'. Did you mean 'float'?",
        "3:17: WARNING: w326 (invalid-typeof-string) Result of typeof can never be 'int'. Did you mean 'integer'?",
        "3:24: WARNING: w326 (invalid-typeof-string) Result of typeof can never be 'sting'. Did you mean 'string'?",
        "3:55: WARNING: w326 (invalid-typeof-string) Result of typeof can never be 'arr'. Did you mean 'array'?",
        "3:78: WARNING: w326 (invalid-typeof-string) Result of typeof can never be 'arr'. Did you mean 'array'?"}},
  });
}

TEST(AnalyzerRulesArithmetic, LoopDirectionAndDestructuring)
{
  // The rule weighs the comparison against the sign of the step. With i < n the variable must
  // grow, so i-- is reported, while i -= -1 grows and passes. Swapped operands are understood: 0 <
  // i with --i is correct. The sign of the variable step is unknown, so that loop brings no
  // report.
  sqatest::run_rule_cases({
    {"for-loop directions", "local function h(n, step) {\n  for (local i = 0; i < n; i--) {}\n  for (local i = n; i > 0; i += 1) {}\n  for (local i = 0; i < n; i = i + 2) {}\n  for (local i = n; 0 < i; --i) {}\n  for (local i = 0; i < n; i += step) {}\n  for (local i = 0; i < n; i -= -1) {}\n}\nreturn h\n", {"2:27: WARNING: w324 (for-direction) The update expression moves the for-loop variable in the wrong direction.",
        "3:27: WARNING: w324 (for-direction) The update expression moves the for-loop variable in the wrong direction."}},
  });
}

TEST(AnalyzerRulesArithmetic, GlobalNamesAcrossFiles)
{
  const auto files = [](std::vector<std::pair<std::string, std::string>> sources) {
    std::vector<sqatest::SourceFile> out;
    for (auto &[name, text] : sources)
      out.push_back({name, text});
    return out;
  };
  // Each place that defines a repeated name is reported, not just the later ones. The trailing
  // -w307 silences q in b.nut alone, so c.nut still gets its line. y is defined in a.nut and read
  // in b.nut, which is enough to make it known. "::a.b <- 1" adds a field to a without defining a,
  // so a counts as undefined there. Redefinitions come first, then undefined names grouped by
  // name.
  EXPECT_EQ(sqatest::analyze_files(files({{"a.nut", "::x <- 1\n::y <- 2\nreturn null\n"},
                                          {"b.nut", "::x <- 4\n::q <- 5 // -w307\nreturn [::y, ::w, ::a.b]\n"},
                                          {"c.nut", "::q <- 6\nfor (local i = 0; i < 2; i++)\n  print(::w)\n::a.b <- 1\nreturn null\n"}}),
              sqatest::names_table({"print"})),
    (std::vector<std::string>{"a.nut:1:0: WARNING: w307 (global-id-redef) Redefinition of existing global name 'x'.",
      "b.nut:1:0: WARNING: w307 (global-id-redef) Redefinition of existing global name 'x'.",
      "c.nut:1:0: WARNING: w307 (global-id-redef) Redefinition of existing global name 'q'.",
      "b.nut:3:13: WARNING: w295 (undefined-global) Undefined global identifier 'w'.",
      "c.nut:3:8: WARNING: w295 (undefined-global) Undefined global identifier 'w'.",
      "b.nut:3:18: WARNING: w295 (undefined-global) Undefined global identifier 'a'.",
      "c.nut:4:0: WARNING: w295 (undefined-global) Undefined global identifier 'a'."}));
}
// A name used in two files and declared in none is known once the host says so: merged into the known
// names, or a key of the analysis' bindings. The report is made anew at every call, and only to a handler.
TEST(AnalyzerRulesArithmetic, GlobalNamesKnownToTheHost)
{
  // v is read in a.nut but defined in c.nut, so its definition must be found even though that file
  // comes later in the list. w is defined nowhere, and x in all three.
  const std::vector<sqatest::SourceFile> files{{"a.nut", "::x <- 1\nreturn [::w, ::v]\n"},
    {"b.nut", "::x <- 2\nreturn ::w\n"}, {"c.nut", "::v <- 4\n::x <- 3\nreturn null\n"}};
  const std::vector<std::string> redefined{
    "a.nut:1:0: WARNING: w307 (global-id-redef) Redefinition of existing global name 'x'.",
    "b.nut:1:0: WARNING: w307 (global-id-redef) Redefinition of existing global name 'x'.",
    "c.nut:2:0: WARNING: w307 (global-id-redef) Redefinition of existing global name 'x'."};
  std::vector<std::string> all = redefined;
  all.push_back("a.nut:2:8: WARNING: w295 (undefined-global) Undefined global identifier 'w'.");
  all.push_back("b.nut:2:7: WARNING: w295 (undefined-global) Undefined global identifier 'w'.");
  EXPECT_EQ(sqatest::analyze_files(files), all);

  // This callback takes the place of the single check made by default, which is why two calls give
  // exactly two copies of the report.
  const auto checkTwice = [](HSRAVODIZVM v, const std::function<void()> &) {
    sq_checkglobalnames(v);
    sq_checkglobalnames(v);
  };
  std::vector<std::string> twice = all;
  // The range comes from all and not from twice, since growing a vector can invalidate iterators
  // into itself.
  twice.insert(twice.end(), all.begin(), all.end());
  EXPECT_EQ(sqatest::analyze_files(files, {}, nullptr, checkTwice), twice);

  // The table maker leaves its table on top of the stack. The handle read from there holds no
  // reference of its own, so the merge comes before the pop, and the check comes last so that it
  // sees w as known.
  const auto mergeW = [](HSRAVODIZVM v, const std::function<void()> &) {
    sqatest::names_table({"w"})(v);
    HSQOBJECT known;
    sq_getstackobj(v, -1, &known);
    sq_mergeglobalnames(&known);
    sq_pop(v, 1);
    sq_checkglobalnames(v);
  };
  // Merging w and binding it must have the same effect: both reports on w go, while those on x
  // stay.
  EXPECT_EQ(sqatest::analyze_files(files, {}, nullptr, mergeW), redefined);
  EXPECT_EQ(sqatest::analyze_files(files, sqatest::names_table({"w"})), redefined);

  // The duplicates of x are still in the sources, so an empty result shows that nothing is
  // delivered once the handler is gone.
  const auto noHandler = [](HSRAVODIZVM v, const std::function<void()> &dropHandler) {
    dropHandler();
    sq_checkglobalnames(v);
  };
  EXPECT_EQ(sqatest::analyze_files(files, {}, nullptr, noHandler), std::vector<std::string>{});
}
} // namespace
