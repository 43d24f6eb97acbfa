// The fingerprints the similarity rules pair siblings by: a pair they call too different must be past the
// limit for the weighted difference too, and pairs close enough are left to the difference.
#include <gtest/gtest.h>
#include <static_analyzer/node_diff_computer.h>
#include <static_analyzer/sibling_fingerprint.h>
#include <testlib/parsedTrees.h>

namespace
{
using namespace SQCompilation;
using sqatest::ParsedTrees;

struct PairCase
{
  const char *a, *b;
  int closest; // the least limit the fingerprints leave the pair within; -1 when they always set it apart
};

int32_t difference(const Node *a, const Node *b, int32_t limit)
{
  NodeDiffComputer d;
  d.diffLimit = limit;
  return d.diffNodes(a, b);
}

// Against every limit from 0 to 3: set apart only when the difference is past the limit, and within `closest`
// and above it never set apart.
void check_pairs(const std::vector<PairCase> &cases, bool statements)
{
  for (const PairCase &c : cases)
  {
    ParsedTrees t(statements ? std::string(c.a) + "\n" + c.b + "\n" : ParsedTrees::arrayOf({c.a, c.b}));
    const Node *a = statements ? static_cast<Node *>(t.stmt(0)) : t.element(0);
    const Node *b = statements ? static_cast<Node *>(t.stmt(1)) : t.element(1);
    ASSERT_TRUE(a && b) << c.a << " / " << c.b;
    SiblingFingerprints prints;
    const size_t i = prints.add(a), j = prints.add(b);
    for (int32_t limit = 0; limit <= 3; ++limit)
    {
      const bool apart = prints.differMoreThan(i, j, limit);
      if (apart)
      {
        EXPECT_GT(difference(a, b, limit + 1), limit) << c.a << " / " << c.b << " limit " << limit;
      }
      EXPECT_EQ(apart, c.closest < 0 || limit < c.closest) << c.a << " / " << c.b << " limit " << limit;
    }
    EXPECT_FALSE(prints.differMoreThan(i, i, 0)) << c.a;
  }
}

TEST(SiblingFingerprint, Expressions)
{
  check_pairs(
    {
      {"a + b * 2", "a + b * 2", 0},
      {"a + b * 2", "a + c * 3", 2},
      {"a + b", "a - b", -1},
      {"f(a, b)", "f(a)", -1},
      {"foo(x)", "bar(x)", 1}, // the difference weighs 5: the bound stays below it
      {"obj.foo(x)", "obj?.foo(x)", 2}, // the access and the call are both null-safe
      {"a.b", "a?.b", 1},
      {"a[i]", "a?[i]", 1},
      {"0.0", "-0.0", 0}, // one literal, equal to zero
      {"[0.0]", "[1.0 - 1.0]", -1},
      {"\"a\\x00b\"", "\"a\\x00c\"", 1},
      {"\"a\\x00b\"", "\"a\\x00b\"", 0},
      {"1", "1.0", 1},
      {"null", "false", 1},
      {"x++", "++x", 1},
      {"x++", "x--", 1},
      {"[a, b, c]", "[x, y, z]", 3},
      {"{ x = 1, y = 2 }", "{ x = 1, z = 3 }", 2},
      {"{ x = 1 }", "{ x = 1, y = 2 }", -1},
      {"function(a, b) { return a }", "function(a, c) { return a }", 1},
      {"function(a, b = 1) { return a }", "function(a, b) { return a }", -1},
      {"function(a, b = 1) { return a }", "function(a, b = 2) { return a }", 0}, // defaults are not looked into
      {"function f(a) { return a }", "function g(a) { return a }", 1},
      {"@(a) a", "function(a) { return a }", 0},
      {"c ? a : b", "c ? b : a", 2},
      {"class { x = 1 }", "class { y = 2 }", 0}, // classes are not looked into
      {"(a)", "a", -1},
      {"::a", "::a", 0},
    },
    false);
}

TEST(SiblingFingerprint, Statements)
{
  check_pairs(
    {
      {"{ local x = 1; return x }", "{ local y = 1; return y }", 2},
      {"{ local x = 1; return x }", "{ let x = 1; return x }", 1},
      {"{ local x = 1 }", "{ local x }", -1},
      {"if (a) b(); else c()", "if (a) b()", -1},
      {"if (a) b(); else c()", "if (x) b(); else d()", 2},
      {"while (a) { b++ }", "while (a) { b-- }", 1},
      {"do { b() } while (a)", "do { c() } while (a)", 1},
      {"for (local i = 0; i < n; i++) f(i)", "for (local i = 1; i < m; i++) f(i)", 2},
      {"for (;;) f()", "for (local i = 0;;) f()", -1},
      {"foreach (k, v in t) f(k)", "foreach (v in t) f(v)", -1},
      {"foreach (k, v in t) f(k)", "foreach (k, w in t) f(k)", 1},
      {"return 1", "return", -1},
      {"throw a", "throw b", 1},
      {"try { a() } catch (e) { b() }", "try { a() } catch (e) { c() }", 0}, // not looked into
      {"while (a) { break; continue; ; }", "while (a) { break; continue; ; }", 0},
      {"{ a = 1; b = 2 }", "{ a = 1 }", -1},
    },
    true);
}

// Past the node budget the walk stops: the bound only weakens.
TEST(SiblingFingerprint, LongSubtrees)
{
  std::string a = "[x0", b = "[x0";
  for (int i = 1; i < 1000; ++i)
  {
    a += ", x" + std::to_string(i);
    b += ", x" + std::to_string(i < 990 ? i : i + 1);
  }
  a += "]";
  b += "]";
  ParsedTrees t(ParsedTrees::arrayOf({a, b}));
  SiblingFingerprints prints;
  const size_t i = prints.add(t.element(0)), j = prints.add(t.element(1));
  EXPECT_FALSE(prints.differMoreThan(i, j, 3)); // the ten last names are past the budget
  EXPECT_GT(difference(t.element(0), t.element(1), 4), 3);
}
} // namespace
