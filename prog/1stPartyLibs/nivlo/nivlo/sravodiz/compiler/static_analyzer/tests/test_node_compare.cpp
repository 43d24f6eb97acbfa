// Structural equality, the weighted difference with its early stop, and the weighted size, on parsed trees.
#include <gtest/gtest.h>
#include <static_analyzer/node_complexity_computer.h>
#include <static_analyzer/node_diff_computer.h>
#include <static_analyzer/node_equal_checker.h>
#include <testlib/nodeFactory.h>
#include <testlib/parsedTrees.h>

namespace
{
using namespace SQCompilation;
using sqatest::ParsedTrees;

// Pins down three measures on syntax trees: whether two are equal, how far apart they are as a
// weighted sum, and how heavy a single one is. Pairs of sources are parsed together and go through
// `check_pairs`, which tests equality both ways and the difference one way; sizes go through
// `complexity_of`. The difference and the size give up once they pass a limit, so some expected
// numbers are partial sums. Changing a weight or the order of a comparison changes these numbers.
struct PairCase
{
  const char *a, *b;
  bool equal;
  int diff; // with the function-body limit of 4
};

void check_pairs(const PairCase *cases, size_t n, bool statements)
{
  for (size_t i = 0; i < n; ++i)
  {
    const PairCase &c = cases[i];
    // Both sides are parsed in one source so that they share a tree: statements as two lines,
    // expressions as two elements of an array.
    ParsedTrees t(statements ? std::string(c.a) + "\n" + c.b + "\n" : ParsedTrees::arrayOf({c.a, c.b}));
    const Node *a = statements ? static_cast<Node *>(t.stmt(0)) : t.element(0);
    const Node *b = statements ? static_cast<Node *>(t.stmt(1)) : t.element(1);
    ASSERT_TRUE(a && b) << c.a << " / " << c.b;
    // A new checker or computer is made for each comparison, so no sum or limit carries over from
    // the one before.
    EXPECT_EQ(NodeEqualChecker().check(a, b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(NodeEqualChecker().check(b, a), c.equal) << c.b << " / " << c.a;
    EXPECT_EQ(NodeDiffComputer().diffNodes(a, b), c.diff) << c.a << " / " << c.b;
    EXPECT_TRUE(NodeEqualChecker().check(a, a));
    EXPECT_EQ(NodeDiffComputer().diffNodes(a, a), 0);
  }
}

// Weights add up where the limit allows: `x++` against `++x` costs 2 for the position, `x++`
// against `x--` costs 1 for the operator, and `++x` against `x--` costs 3. Different binary
// operators or node kinds cost 40 at once, and nothing below them is compared. One surplus list
// element costs 41.
TEST(NodeCompare, Expressions)
{
  const PairCase cases[] = {
    {"a.b", "a.b", true, 0},
    {"a.b", "a?.b", false, 3},
    {"a.b", "a.c", false, 1},
    {"a[i]", "a?[i]", false, 3},
    {"foo(x)", "bar(x)", false, 5},
    {"obj.foo(x)", "obj.bar(x)", false, 1},
    {"f(x)", "f?(x)", false, 3},
    {"f(a, b)", "f(a)", false, 41},
    {"x + y", "x - y", false, 40},
    {"(a)", "a", false, 40},
    {"1.0", "1", false, 1},
    {"1", "2", false, 1},
    {"\"a\"", "\"a\"", true, 0},
    {"\"a\\x00b\"", "\"a\\x00c\"", false, 1}, // strings compare past a zero byte
    {"\"a\\x00b\"", "\"a\"", false, 1},
    {"null", "false", false, 1},
    {"x++", "++x", false, 2},
    {"x++", "x--", false, 1},
    {"++x", "x--", false, 3},
    {"[a, b, c]", "[x, y, z]", false, 3},
    {"[1, 2]", "[1, 2, 3]", false, 41},
    {"[p + 1, q]", "[p * 1, r]", false, 40}, // stops after the first element past the limit
    {"{a = 1}", "{a = 2}", false, 1},
    {"{a = 1, b = 2}", "{a = 1}", false, 41},
    {"a ? b : c", "a ? b : d", false, 1},
    {"function(a) { return a }", "function(b) { return b }", false, 2},
    {"function(a) { return a }", "function(a) { return a }", true, 0},
    {"function(a = 1) { return a }", "function(a = 2) { return a }", false, 1},
    {"function(a, b) { return a }", "function(a) { return a }", false, 41},
    {"@(a) a", "function(a) { return a }", false, 0}, // the lambda flag is not weighed
    {"class { x = 1 }", "class { x = 2 }", false, 1},
    {"class { x = 1 }", "class { static x = 1 }", false, 2},
    {"clone a", "clone b", false, 1},
    {"typeof a", "-a", false, 40},
  };
  check_pairs(cases, sizeof(cases) / sizeof(cases[0]), false);
}

// Equality and a difference of 0 are separate answers. `local {a, b} = t` and `local {c, d} = t`
// are equal yet differ by 2, while `local [a, b] = t` and `local {a, b} = t` are unequal with a
// difference of 0.
TEST(NodeCompare, Statements)
{
  // Two surplus statements cost 52 whether or not the first three match, so the elements are not
  // compared once the lengths differ. A missing part, such as an `else` or a return value, costs
  // 30. In the `enum F` row `A` counts as 0 on both sides; the name and the value of `B`, 1
  // against 2, make up the 2.
  const PairCase cases[] = {
    {"{ a(); b(); c() }", "{ a(); b(); c(); d(); e() }", false, 52},
    {"{ x(); y(); z() }", "{ p(); q(); r(); s(); t() }", false, 52},
    {"local {a, b} = t", "local {c, d} = t", true, 2},
    {"local [a, b] = t", "local {a, b} = t", false, 0},
    {"local x = 1", "let x = 1", false, 1},
    {"local x = 1", "local y = 2", false, 2},
    {"local x = 1, y = 2", "local x = 1, z = 2", false, 1},
    {"if (a) b()", "if (a) b(); else c()", false, 30},
    {"if (a) b(); else c()", "if (a) b(); else d()", false, 5},
    {"while (a) b()", "while (a) c()", false, 5},
    {"while (a) b()", "do { b() } while (a)", false, 40},
    {"for (local i = 0; i < n; i++) f(i)", "for (local i = 0; i < m; i++) f(i)", false, 1},
    {"foreach (k, v in t) f(v)", "foreach (v in t) f(v)", false, 30},
    {"try { a() } catch (e) { b() }", "try { a() } catch (x) { b() }", false, 1},
    {"const A = 1", "const B = 1", false, 1},
    {"const A = 1", "global const A = 1", false, 0},
    {"enum E { A, B }", "enum E { A, C }", false, 1},
    {"enum E { A, B }", "enum F { A = 0, B = 2 }", false, 2},
    {"return", "return 1", false, 30},
    {"throw a", "throw a", true, 0},
    {"break", "continue", false, 40},
  };
  check_pairs(cases, sizeof(cases) / sizeof(cases[0]), true);
}

TEST(NodeCompare, SwitchAndTryShapes)
{
  ParsedTrees t("#allow-switch-statement\n"
                "switch (x) { case 1: a(); break; default: b() }\n"
                "switch (x) { case 1: a(); break; }\n"
                "switch (x) { case 1: a(); break; case 2: c() }\n");
  // Statement 0 is the directive, so the switches start at index 1.
  const Node *withDefault = t.stmt(1), *without = t.stmt(2), *twoCases = t.stmt(3);
  ASSERT_TRUE(withDefault && without && twoCases);
  EXPECT_FALSE(NodeEqualChecker().check(withDefault, without));
  // A missing `default` is priced like any other missing part, whereas one more `case` is priced
  // like a longer list.
  EXPECT_EQ(NodeDiffComputer().diffNodes(withDefault, without), 30);
  EXPECT_EQ(NodeDiffComputer().diffNodes(without, twoCases), 41);

  // A catch clause missing costs its count alone: no list weights, and the protected blocks still compared.
  Arena arena(t.harness.alloc, "test");
  sqtest::NodeFactory f(arena);
  // Both statements below share this very block, so the protected part adds nothing and the 1
  // comes from the catch count.
  Block *body = f.block({f.exprStmt(f.call(f.id("a"), {}))});
  TryStatement *with = f.tryStmt(body, {CatchClause{nullptr, f.id("e"), f.block({})}});
  TryStatement *bare = f.tryStmt(body, {});
  EXPECT_FALSE(NodeEqualChecker().check(with, bare));
  EXPECT_EQ(NodeDiffComputer().diffNodes(with, bare), 1);
  // Past the limit in the protected block the node stops: the catch count is not added.
  TryStatement *other = f.tryStmt(f.block({f.exprStmt(f.call(f.id("b"), {}))}), {});
  // The calls `a()` and `b()` differ by 5, which is already past the limit of 4.
  EXPECT_EQ(NodeDiffComputer().diffNodes(with, other), 5);
}

TEST(NodeCompare, LiteralsAndLimits)
{
  // Floats compare by value, so 0.0 equals -0.0, but a float never equals an integer here, not
  // even zero against zero.
  const LiteralExpr zero(0.0f), negZero(-0.0f), one(1.0f), intZero(int64_t(0));
  EXPECT_TRUE(NodeEqualChecker().cmpLiterals(&zero, &negZero));
  EXPECT_FALSE(NodeEqualChecker().cmpLiterals(&zero, &one));
  EXPECT_FALSE(NodeEqualChecker().cmpLiterals(&zero, &intZero));
  EXPECT_EQ(NodeDiffComputer().diffLiterals(&zero, &intZero), 1);
  // Two nulls are equal, and null against a node is a missing part with its weight of 30.
  EXPECT_TRUE(NodeEqualChecker().check(nullptr, nullptr));
  EXPECT_FALSE(NodeEqualChecker().check(&zero, nullptr));
  EXPECT_EQ(NodeDiffComputer().diffNodes(nullptr, &zero), 30);

  // The assigned-expression limit of 3: a difference of 4 in the first element ends the array there.
  ParsedTrees t(ParsedTrees::letLines({"[a.x + 1, g]", "[a.y - 1, k]", "[a.x, g.z.w]", "[a.y, k]"}));
  NodeDiffComputer assigned;
  assigned.diffLimit = 3;
  EXPECT_EQ(assigned.diffNodes(t.expr(0), t.expr(1)), 40);
  // 1 for the field, then 40 for the second element: within the limit of 4 every part is added.
  EXPECT_EQ(NodeDiffComputer().diffNodes(t.expr(2), t.expr(3)), 41);
}

// Counter and limit are set by hand before the visit, since the visitor adds to whatever
// `complexity` holds. With a low limit the result is the sum at the point where the walk gave up,
// not the full size.
int complexity_of(const Node *n, int limit)
{
  NodeComplexityComputer c;
  c.complexity = 0;
  c.complexityLimit = limit;
  const_cast<Node *>(n)->visit(&c);
  return c.complexity;
}

TEST(NodeCompare, Complexity)
{
  // In `(a + b) * (c + d)` three operators at 3 and four names at 1 make 13, and the parentheses
  // add nothing. With a limit of 3 the outer operator reaches 3, which is not yet past it; the
  // next one makes 6 and the walk stops.
  const struct
  {
    const char *expr;
    int limit, complexity;
  } exprs[] = {
    {"a.b[c] + f(x, y)", 100, 12},
    {"(a + b) * (c + d)", 3, 6}, // stops soon after passing the limit; the identifiers are never counted
    {"(a + b) * (c + d)", 100, 13},
    {"f()", 100, 1},
    {"x++", 100, 2},
    {"{a = 1, b = c}", 100, 5},
    {"class { x = 1 }", 100, 2},
    {"[1, 2, 3]", 100, 3},
    {"function(a, b = 1) { return a }", 100, 2 + 1 + 2 + 1 + 1 + 1},
    {"c ? 1 : 2", 100, 3},
    {"!a", 100, 2},
  };
  for (const auto &c : exprs)
  {
    ParsedTrees t(ParsedTrees::letLines({c.expr}));
    ASSERT_NE(t.expr(0), nullptr) << c.expr;
    EXPECT_EQ(complexity_of(t.expr(0), c.limit), c.complexity) << c.expr;
  }
  // The sums are written out part by part. For the `for` row they are the loop 4, `local i = 0` 2,
  // the comparison 3 with its two names, and `i++` 2, which makes 13; an empty body adds nothing.
  const struct
  {
    const char *stmt;
    int complexity;
  } stmts[] = {
    {"if (a) b(); else c()", 3 + 1 + 1 + 1 + 1 + 1},
    {"while (a) {}", 2 + 1},
    {"for (local i = 0; i < n; i++) {}", 4 + 2 + 3 + 1 + 1 + 2},
    {"foreach (k, v in t) {}", 4 + 1 + 1 + 1},
    {"try { a() } catch (e) {}", 3 + 1 + 1 + 1},
    {"return", 0},
    {"return a", 2},
    {"local x = 1", 2},
    {"local x", 1},
    {"const C = 2", 2},
    {"enum E { A, B }", 5},
    {"local {a, b} = t", 1 + 1 + 1 + 1},
    {"break", 0},
  };
  for (const auto &c : stmts)
  {
    ParsedTrees t(c.stmt);
    ASSERT_NE(t.stmt(0), nullptr) << c.stmt;
    EXPECT_EQ(complexity_of(t.stmt(0), 100), c.complexity) << c.stmt;
  }
}

TEST(NodeCompare, PredicateSearches)
{
  ParsedTrees t(ParsedTrees::letLines({"a", "a + a", "x = 1", "x += 1", "x++", "x <- 1", "y = x", "(x = 2)"}));
  ExistsChecker exists;
  // The target is the separate entry `a`, so finding it in `a + a` relies on equal structure and
  // not on the same node.
  exists.target = t.expr(0);
  for (bool deep : {false, true})
  {
    exists.deep = deep;
    // The result is cleared by hand before a visit, so that a hit from an earlier one cannot be
    // taken for a new one.
    exists.result = false;
    // The visit starts at the addition, which is not the target itself; its operands are reached
    // in deep mode alone.
    t.expr(1)->visit(&exists);
    EXPECT_EQ(exists.result, deep) << "deep " << deep;
  }
  exists.deep = false;
  exists.result = false;
  t.expr(0)->visit(&exists); // the node a visit starts at is checked itself
  EXPECT_TRUE(exists.result);

  // `x` comes from a tree of its own, which again shows that the match is by structure.
  ParsedTrees x(ParsedTrees::letLines({"x"}));
  CheckModificationVisitor mod;
  mod.target = x.expr(0);
  mod.deep = true;
  // The values belong to entries 2 to 7 of the first tree. Assignment, `+=` and `++` change `x`,
  // also inside parentheses, while `x <- 1` creates a slot and `y = x` merely reads it.
  const bool modifies[] = {true, true, true, false, false, true};
  for (size_t i = 0; i < 6; ++i)
  {
    mod.result = false;
    t.expr(2 + i)->visit(&mod);
    EXPECT_EQ(mod.result, modifies[i]) << i;
  }
}
} // namespace
