// The return-type evaluator: the kinds a body can return and whether every path ends, with stand-ins for
// the rule engine's two answers.
#include <gtest/gtest.h>
#include <sravodiz.h>
#include <static_analyzer/function_ret_type_eval.h>
#include <static_analyzer/key_value_file.h>
#include <testlib/parsedTrees.h>
#include <string.h>

namespace
{
using namespace SQCompilation;
using sqatest::ParsedTrees;

// Strings come from string literals and from identifiers named "s"; a call's name is its plain callee's.
class StandInQueries final : public IReturnTypeQueries
{
public:
  // The node's op is tested before each cast, because static_cast checks nothing itself. Giving
  // one fixed name the string answer lets a case choose that path by spelling: n % 3 is NUMBER,
  // while n % s is UNDETERMINED.
  bool couldBeString(const Expr *e) override
  {
    if (e->op() == TO_LITERAL)
      return static_cast<const LiteralExpr *>(e)->kind() == LK_STRING;
    return e->op() == TO_ID && strcmp(static_cast<const Id *>(e)->name(), "s") == 0;
  }
  const char *extractFunctionName(const CallExpr *call) override
  {
    // Null stands for a callee without a plain name, such as a member access, and the evaluator
    // has to accept it; nameLooksBoolean answers false for null.
    return call->_callee->op() == TO_ID ? static_cast<const Id *>(call->_callee)->name() : nullptr;
  }
};

std::string kinds_text(uint32_t k)
{
  // Entry i is the text for bit 1 << i, so the order must follow the flag values and the loop
  // bound of 12 must match the length.
  static const char *const names[] = {"NOTHING", "NULL", "BOOL", "NUMBER", "STRING", "TABLE", "ARRAY", "FUNCTION",
    "CALL", "UNDETERMINED", "THROW", "CLASS"};
  std::string out;
  // Walking the bits upwards fixes the output order whatever the source order: a switch returning
  // 1, then 2, then null gives NULL|NUMBER.
  for (int i = 0; i < 12; ++i)
    if (k & (1u << i))
    {
      if (!out.empty())
        out += "|";
      out += names[i];
    }
  return out.empty() ? "0" : out;
}

class ReturnTypes : public ::testing::Test
{
protected:
  // The configuration outlives a test and the last test here changes it, so each one starts again
  // from the defaults.
  void SetUp() override { sq_resetanalyzerconfig(); } // the boolean-looking prefixes
  // The result of the root block of the source, as "KINDS terminates|open".
  std::string eval(const std::string &source)
  {
    ParsedTrees t("#allow-switch-statement\n" + source);
    // The text cannot equal an expected result, so a source that fails to parse shows up as an
    // ordinary mismatch and the null root is not evaluated.
    if (!t.root)
      return "parse error";
    StandInQueries q;
    const ReturnTypeResult r = FunctionReturnTypeEvaluator(&q).evalStmt(t.root);
    return kinds_text(r.kinds) + (r.terminates ? " terminates" : " open");
  }
};

TEST_F(ReturnTypes, StatementsAndPaths)
{
  // Kinds are collected even when the end stays open: "return 1; foo()" is NUMBER open, because
  // the last statement decides. Loops stay open, even "for (;;)". A switch terminates here only
  // with a default and no break that leaves it; a case that falls through, like "case 1: foo();",
  // relies on the next one. A try needs both its body and its catch to terminate.
  const struct
  {
    const char *source, *expected;
  } cases[] = {
    {"return", "NOTHING terminates"},
    {"throw x", "THROW terminates"},
    {"if (a) return 1; else return \"b\"", "NUMBER|STRING terminates"},
    {"if (a) return 1", "NUMBER open"},
    {"return 1; foo()", "NUMBER open"},
    {"{ return 1 }", "NUMBER terminates"},
    {"while (x) return 1", "NUMBER open"},
    {"for (;;) { return [] }", "ARRAY open"},
    {"foreach (v in t) return v", "UNDETERMINED open"},
    {"do { return {} } while (x)", "TABLE open"},
    {"foo();;", "0 open"},
    {"", "0 open"},
    {"try { return 1 } catch (e) { throw e }", "NUMBER|THROW terminates"},
    {"try { return 1 } catch (e) {}", "NUMBER open"},
    {"try { foo() } catch (e) { return 1 }", "NUMBER open"},
    {"switch (x) { case 1: return 1; case 2: return 2; default: return null }", "NULL|NUMBER terminates"},
    {"switch (x) { case 1: return 1; case 2: break; default: return 2 }", "NUMBER open"},
    {"switch (x) { case 1: case 2: return 1; default: return 2 }", "NUMBER terminates"},
    {"switch (x) { case 1: { { break } } default: return 2 }", "NUMBER open"},
    {"switch (x) { case 1: foo(); default: return 2 }", "NUMBER terminates"},
    {"switch (x) { case 1: return 1 }", "NUMBER open"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(eval(c.source), c.expected) << c.source;
}

TEST_F(ReturnTypes, ExpressionKinds)
{
  // "0" means that no kind was found, as for a[0]; the null-safe a?[0] adds NULL to that. A call
  // whose name looks boolean keeps both bits, BOOL|CALL, while s() is just CALL.
  const struct
  {
    const char *expr, *expected;
  } cases[] = {
    {"isReady", "BOOL"},
    {"island", "UNDETERMINED"},
    {"hasItems", "BOOL"},
    {"a?.hasItems", "NULL|BOOL"},
    {"a.isOpen", "BOOL"},
    {"a.x", "UNDETERMINED"},
    {"a?[0]", "NULL"},
    {"a[0]", "0"},
    {"x == y", "BOOL"},
    {"a in b", "BOOL"},
    {"a instanceof B", "BOOL"},
    {"!x", "BOOL"},
    {"n % 3", "NUMBER"},
    {"n % s", "UNDETERMINED"},
    {"\"a\" + 1", "STRING"},
    {"1 + 2.5", "NUMBER"},
    {"a + b", "UNDETERMINED"},
    {"a + true", "BOOL|UNDETERMINED"},
    {"a << 2", "NUMBER"},
    {"a <=> b", "NUMBER"},
    {"-x", "NUMBER"},
    {"~x", "NUMBER"},
    {"x - 1", "NUMBER"},
    {"x++", "NUMBER"},
    {"(true)", "BOOL"},
    {"null", "NULL"},
    {"[1]", "ARRAY"},
    {"{}", "TABLE"},
    {"class {}", "CLASS"},
    {"function() {}", "FUNCTION"},
    {"c ? 1 : null", "NULL|NUMBER"},
    {"a ?? null", "NULL"},
    {"isOk() || 0", "BOOL|CALL"},
    {"a || b", "0"},
    {"a ?? \"x\"", "STRING"},
    {"a && 1", "NUMBER"},
    {"isA && 1", "BOOL"},
    {"f()", "CALL"},
    {"isOk()", "BOOL|CALL"},
    {"s()", "CALL"},
    {"f?.x()", "NULL|CALL"},
    {"typeof x", "UNDETERMINED"},
    {"s", "UNDETERMINED"},
    {"clone s", "UNDETERMINED"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(eval(std::string("return ") + c.expr), std::string(c.expected) + " terminates") << c.expr;
}

TEST_F(ReturnTypes, AssignmentAndStringsFromTheChecker)
{
  ParsedTrees t(ParsedTrees::letLines({"x = 1", "x += 1", "s"}));
  StandInQueries q;
  FunctionReturnTypeEvaluator e(&q);
  const Expr *assign = static_cast<const UnExpr *>(t.expr(0))->_arg; // the parentheses the parser keeps
  EXPECT_EQ(kinds_text(e.evalExpr(t.expr(0)->op() == TO_PAREN ? assign : t.expr(0))), "NOTHING");
  // A plain assignment yields NOTHING, but the compound form is UNDETERMINED.
  EXPECT_EQ(kinds_text(e.evalExpr(t.expr(1))), "UNDETERMINED");
  EXPECT_TRUE(e.canBeString(t.expr(2)));
}

TEST_F(ReturnTypes, BooleanLooksFollowTheConfiguredPrefixes)
{
  // A prefix counts when a capital, an underscore or the end of the name follows it. A lowercase
  // letter continues the word, so "ishtar" is refused.
  EXPECT_TRUE(nameLooksBoolean("isValid"));
  EXPECT_TRUE(nameLooksBoolean("is_valid"));
  EXPECT_TRUE(nameLooksBoolean("is"));
  EXPECT_FALSE(nameLooksBoolean("ishtar"));
  EXPECT_FALSE(nameLooksBoolean(nullptr));
  KeyValueFile cfg;
  ASSERT_TRUE(cfg.loadFromString("function_should_return_bool_prefix = ok", "b.cfg"));
  EXPECT_FALSE(nameLooksBoolean("okay"));
  // Parsing the text into cfg changes nothing yet; the same name is accepted once the
  // configuration has been loaded below.
  EXPECT_FALSE(nameLooksBoolean("okFine"));
  sq_loadanalyzerconfigblk(cfg);
  EXPECT_TRUE(nameLooksBoolean("okFine"));
}
} // namespace
