// Arithmetic on constants, declarations as operands, `+` with strings, the direction of `for` loops,
// destructured names without a value, and global names across files.
#include <gtest/gtest.h>
#include <testlib/analyzerKit.h>
#include <string>
#include <vector>

namespace
{
TEST(AnalyzerRulesArithmetic, DivisionsAndOperands)
{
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
        "2:26: WARNING: w286 (decl-in-expression) Declaration used in arith expression as operand."}},
    {"plus with strings", "let s = \"a\"\nlocal function h(b, x, y, k) {\n  return [\"a\" + b, s + 1, tostring(x) + y, loc(k) + y, x + y]\n}\nreturn h\n", {"3:10: WARNING: w264 (plus-string) Usage of '+' for string concatenation.",
        "3:19: WARNING: w264 (plus-string) Usage of '+' for string concatenation.",
        "3:26: WARNING: w264 (plus-string) Usage of '+' for string concatenation.",
        "3:43: WARNING: w264 (plus-string) Usage of '+' for string concatenation."}, sqatest::names_table({"tostring", "loc"})},
  });
}

TEST(AnalyzerRulesArithmetic, LoopDirectionAndDestructuring)
{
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
} // namespace
