// The parser's nesting limit, run on a thread with a 512 KiB stack, and long flat inputs.
#include <gtest/gtest.h>
#include <string>
#include <testlib/testFiles.h>
#include <testlib/treeLine.h>
#include <vector>

using sqtest::ParseHarness;

namespace
{
std::string repeat(const std::string &s, int n)
{
  std::string out;
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

struct DepthKind
{
  const char *name;
  int deepest; // the deepest nesting that still parses
  std::string (*source)(int n);
};

// Every guarded parsing operation counts one level (plus one per further operator of a loop), so the
// deepest accepted nesting differs by kind: a brace level costs two, a parenthesis passes every operator
// level once.
const DepthKind depth_kinds[] = {
  {"braces", 250, [](int n) { return repeat("{", n) + repeat("}", n); }},
  {"parentheses", 30, [](int n) { return "x = " + repeat("(", n) + "1" + repeat(")", n); }},
  // An operand with an operator after it goes down the operator levels again from the top.
  {"parenthesized sum", 30, [](int n) { return "x = " + repeat("(", n) + "1 + 1" + repeat(")", n); }},
  {"product in each parenthesis", 28, [](int n) { return "x = " + repeat("(1 * ", n) + "1" + repeat(")", n); }},
  // An operator after a parenthesized operand: the levels' tails run from the tightest up with their steps.
  {"sums in each parenthesis", 25, [](int n) { return "x = " + repeat("(1 + 1 + 1 * ", n) + "1" + repeat(")", n); }},
  {"comparisons after a parenthesis", 483, [](int n) { return "x = (a)" + repeat(" < a", n); }},
  {"each level in each parenthesis", 15,
    [](int n) { return "x = " + repeat("(a ?? a || a && a | a ^ a & a == a < a << a + a * ", n) + "a" + repeat(")", n); }},
  {"unary chain", 241, [](int n) { return "x = " + repeat("!", n) + "a"; }},
  {"postfix chain", 483, [](int n) { return "x = a" + repeat(".b", n); }},
  {"call chain", 483, [](int n) { return "x = a" + repeat("()", n); }},
  {"sum", 483, [](int n) { return "x = 1" + repeat(" + 1", n); }},
  {"or chain", 241, [](int n) { return "x = a" + repeat(" || a", n); }},
  {"else-if chain", 161, [](int n) { return "if (a) {}" + repeat(" else if (a) {}", n); }},
  {"nested templates", 28, [](int n) { return repeat("$\"{", n) + "1" + repeat("}\"", n); }},
  {"nested functions", 23, [](int n) { return "x = " + repeat("function() { return ", n) + "1" + repeat(" }", n); }},
  {"nested tables", 28, [](int n) { return "x = " + repeat("{a = ", n) + "1" + repeat("}", n); }},
};

void *run_depth_cases(void *)
{
  for (const DepthKind &k : depth_kinds)
  {
    {
      ParseHarness h(k.source(k.deepest));
      EXPECT_NE(h.parse(), nullptr) << k.name << " at " << k.deepest << ": "
                                    << (h.error() ? h.error()->message : std::string());
      EXPECT_EQ(h.parser->depth(), 0u) << k.name;
    }
    ParseHarness h(k.source(k.deepest + 1));
    EXPECT_EQ(h.parse(), nullptr) << k.name;
    if (h.error())
    {
      EXPECT_EQ(h.error()->message, "AST too big. Consider simplifying it") << k.name;
    }
    EXPECT_EQ(h.parser->depth(), 0u) << "the counter unwinds with the error: " << k.name;
  }
  return nullptr;
}
} // namespace

TEST(ParserLimits, DeepestNestingOnSmallStack)
{
  ASSERT_TRUE(sqtest::run_on_small_stack([] { run_depth_cases(nullptr); }));
}

TEST(ParserLimits, ManyStatementsOnOneLine)
{
  const std::string source = repeat("x = 1;", 100000);
  ParseHarness h(source);
  SQCompilation::RootBlock *root = h.parse();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->_statements.size(), 100000u);
  EXPECT_EQ(root->lineEnd(), 1);
  EXPECT_EQ(root->columnEnd(), int(source.size()));
}

TEST(ParserLimits, LongFlatListsDoNotCountAsNesting)
{
  ParseHarness h("x = [" + repeat("1, ", 5000) + "]\nf(" + repeat("a ", 5000) + ")\nt = {" + repeat("a = 1 ", 3000) + "}");
  ASSERT_NE(h.parse(), nullptr);
}
