// The shared walkers and predicates on parsed trees.
#include <gtest/gtest.h>
#include <static_analyzer/helper_visitors.h>
#include <static_analyzer/naming.h>
#include <static_analyzer/predicates.h>
#include <testlib/parsedTrees.h>
#include <testlib/treeLine.h>

namespace
{
using namespace SQCompilation;
using sqatest::ParsedTrees;

// Pins down the tree walkers, predicates and naming rules shared by the analyzer's checks. Most
// tests are tables of small sources: each row is parsed, the statement or expression under test is
// picked by its index, and a walker or function runs on it. Results are compared as flags or as
// one-line tree texts, with an empty string for no result. The rows show where a walk stops, for
// instance at nested functions or at parentheses, which is what callers depend on.
TEST(LoopTerminators, WhatEndsALoopBody)
{
  const struct
  {
    const char *source;
    // The `has` flags tell of exits that may or may not be taken, while `terminated` means the
    // body surely ends. A plain `continue` thus leaves `hasContinue` false and sets `terminated`;
    // in `if (x) break; return` the break is conditional and the return ends the body.
    bool hasBreak, hasContinue, hasReturn, hasThrow, terminated, unconditionalContinue;
    const char *terminator; // tree line, or "" for none
  } cases[] = {
    {"while (c) { if (x) break; return }", true, false, false, false, true, false, "RETURN"},
    {"while (c) { switch (x) { case 1: break } }", false, false, false, false, false, false, ""},
    {"while (c) { try { throw e } catch (err) {} }", false, false, false, true, false, false, ""},
    {"while (c) { try { return 1 } catch (err) { throw err } }", false, false, false, false, true, false,
      "RETURN(INT 1)"},
    {"while (c) { continue }", false, false, false, false, true, true, "CONTINUE"},
    {"while (c) { if (x) continue; if (y) return 1; throw e }", false, true, true, false, true, false,
      "THROW(ID e)"},
    {"while (c) { return; break; if (x) continue }", false, false, false, false, true, false, "RETURN"},
    {"while (c) { while (d) break; foreach (v in t) return }", false, false, false, false, false, false, ""},
    {"while (c) { local f = function() { return 1 }; g(function() { throw 1 }) }", false, false, false, false,
      false, false, ""},
    {"while (c) { { break } }", false, false, false, false, true, false, "BREAK"},
    {"while (c) { try { f() } catch (err) { break } }", true, false, false, false, false, false, ""},
    {"while (c) { try { f() } catch (err) { continue } return }", false, true, false, false, true, false, "RETURN"},
  };
  // Code after the terminator is not looked at: in `return; break; if (x) continue` no flag but
  // `terminated` is set. Exits inside nested loops, nested functions or a switch's own `break` do
  // not count for this loop.
  for (const auto &c : cases)
  {
    // The directive allows `switch` and is itself statement 0, so the loop is statement 1.
    ParsedTrees t(std::string("#allow-switch-statement\n") + c.source);
    ASSERT_NE(t.root, nullptr);
    LoopTerminatorCollector l;
    // The walk starts at the body and not at the loop, because a loop met on the way is passed
    // over.
    const_cast<Statement *>(static_cast<const WhileStatement *>(t.stmt(1))->_body)->visit(&l);
    EXPECT_EQ(l.hasBreak, c.hasBreak) << c.source;
    EXPECT_EQ(l.hasContinue, c.hasContinue) << c.source;
    EXPECT_EQ(l.hasReturn, c.hasReturn) << c.source;
    EXPECT_EQ(l.hasThrow, c.hasThrow) << c.source;
    EXPECT_EQ(l.terminated, c.terminated) << c.source;
    EXPECT_EQ(l.unconditionalContinue, c.unconditionalContinue) << c.source;
    EXPECT_EQ(l.terminator ? sqtest::tree_line(l.terminator) : "", c.terminator) << c.source;
    // The collector tracks where it is while it descends. These flags must be back at their
    // starting values after the walk, or later statements would be judged as if they were still
    // inside a branch, switch or try.
    EXPECT_TRUE(l.unconditional && !l.inSwitch && !l.inTry) << "flags are restored: " << c.source;
  }
}

// The walk ends at whichever comes first, a read of the target or a call. In `foo(x)` the call is
// met before its argument, so `callFound` is set and `found` is not. A function body is not
// entered, and a field named `x` is not the variable `x`.
TEST(Walkers, AssignmentSequenceStopsAtAReadOrACall)
{
  const struct
  {
    const char *after;
    bool found, callFound;
  } cases[] = {
    {"y = x + 1", true, false},
    {"y = 2", false, false},
    {"foo(x)", false, true},
    {"local f = function() { return x }", false, false},
    {"y = [a, b.x]", false, false},
    {"if (a) { y = x }", true, false},
  };
  for (const auto &c : cases)
  {
    ParsedTrees t(std::string("x\n") + c.after + "\n");
    AssignSeqTerminatorFinder f;
    // The target is the `x` of the first statement, a different node from the one in the second,
    // so matches go by structure and not by address.
    f.target = static_cast<ExprStatement *>(t.stmt(0))->_expr;
    t.stmt(1)->visit(&f);
    EXPECT_EQ(f.found, c.found) << c.after;
    EXPECT_EQ(f.callFound, c.callFound) << c.after;
  }
}

// A container passed whole to a function counts, since the callee may fill it, while `f(t.a)` does
// not. Plain reads do not count, but null-safe reads and a destructuring default do, as they test
// for a missing key. Assigning to `t` itself replaces the container and is no fill.
TEST(Walkers, ContainerFillOrTest)
{
  const struct
  {
    const char *code;
    bool found;
  } cases[] = {
    {"delete t.a", true},
    {"t.x++", true},
    {"--t[0]", true},
    {"t.push(1)", true},
    {"(t).append(1)", true},
    {"f(t)", true},
    {"f((t))", true},
    {"t.a = 1", true},
    {"t[0] <- 1", true},
    {"t.a += 1", true},
    {"if (\"k\" in t) {}", true},
    {"local v = t?.a", true},
    {"local v = t?[0]", true},
    {"local {a = 1} = t", true},
    {"local v = t.a", false},
    {"local {a} = t", false},
    {"u.a = 1", false},
    {"t = {}", false},
    {"f(t.a)", false},
    {"local w = function() { t.a = 1 }", true},
  };
  // Unlike the assignment walk above, this one does enter function bodies, as the last row shows.
  for (const auto &c : cases)
  {
    // The directive is statement 0 and the container `t` is statement 1, which leaves the code
    // under test as statement 2.
    ParsedTrees t(std::string("#allow-delete-operator\nt;\n") + c.code + "\n");
    ASSERT_NE(t.root, nullptr) << c.code;
    ContainerFillOrTestFinder f;
    f.container = static_cast<ExprStatement *>(t.stmt(1))->_expr;
    t.stmt(2)->visit(&f);
    EXPECT_EQ(f.found, c.found) << c.code;
  }
}

// Both checkers search the whole expression: a call inside a function body is found, and so is an
// assignment inside an index or an array. Creating a slot with `<-` is not a modification here.
TEST(Walkers, CallsModificationsAndExitValues)
{
  const struct
  {
    const char *expr;
    bool call, modification;
  } cases[] = {
    {"a + f()", true, false},
    {"function() { g() }", true, false},
    {"a + b", false, false},
    {"a = 1", false, true},
    {"b[a++]", false, true},
    {"a <- 1", false, false},
    {"a == b", false, false},
    {"[a %= 2]", false, true},
  };
  for (const auto &c : cases)
  {
    ParsedTrees t(ParsedTrees::letLines({c.expr}));
    CallExistsChecker calls;
    t.expr(0)->visit(&calls);
    EXPECT_EQ(calls.found, c.call) << c.expr;
    ModificationChecker mods;
    t.expr(0)->visit(&mods);
    EXPECT_EQ(mods.found, c.modification) << c.expr;
  }

  // The collector takes the values of `return` and `yield` in source order. The bare `return` adds
  // no entry, and the 3 belongs to the nested function, so 1, 2 and 4 remain.
  ParsedTrees t("function f() { if (a) return 1; yield 2; return; local g = function() { return 3 }; return 4 }");
  FunctionExitValueCollector values;
  // A function declaration is parsed as a variable declaration whose initializer is the function
  // expression, hence the two casts.
  const FunctionExpr *f = static_cast<const FunctionExpr *>(static_cast<VarDecl *>(t.stmt(0))->_expr);
  f->_body->visit(&values);
  std::vector<std::string> lines;
  for (const Expr *e : values.values)
    lines.push_back(sqtest::tree_line(e));
  EXPECT_EQ(lines, (std::vector<std::string>{"INT 1", "INT 2", "INT 4"}));
}

TEST(Predicates, BooleanAndMutableDefaultExpressions)
{
  const struct
  {
    const char *expr;
    bool boolean, mutableDefault;
  } cases[] = {
    {"a == b", true, false},
    {"!a", true, false},
    {"true", true, false},
    {"\"k\" in b", true, false},
    {"a && (b == c)", false, false}, // the right operand is a parenthesis
    {"a || b < c", true, false},
    {"a ?? false", true, false},
    {"a <=> b", false, false},
    {"a instanceof B", false, false},
    {"1", false, false},
    {"x ?? []", false, true},
    {"c ? 1 : {}", false, true},
    {"static [1]", false, true},
    {"(x ?? 1)", false, false},
    {"(([]))", false, true},
    {"clone a", false, true},
    {"f()", false, true},
    {"class {}", false, true},
    {"(static {})", false, false}, // a static memo under parentheses is not unwrapped
  };
  for (const auto &c : cases)
  {
    ParsedTrees t(ParsedTrees::letLines({c.expr}));
    ASSERT_NE(t.expr(0), nullptr) << c.expr;
    EXPECT_EQ(looksLikeBooleanExpr(t.expr(0)), c.boolean) << c.expr;
    EXPECT_EQ(isMutableDefaultValue(t.expr(0)), c.mutableDefault) << c.expr;
  }
  EXPECT_FALSE(isMutableDefaultValue(nullptr));
  EXPECT_FALSE(looksLikeBooleanExpr(nullptr));
}

// The first function unwraps a block that holds exactly one statement besides empty ones, and
// repeats this inwards; with more than one it returns the block itself. The second goes to the
// last non-empty statement, so `{ a(); { c(); ; } }` gives `c()`. Both return null when nothing
// but empty statements is found.
TEST(Predicates, BlockUnwrapping)
{
  const struct
  {
    const char *stmt;
    const char *single, *last; // tree lines; "" for none, "self" for the block itself
  } cases[] = {
    {"{ ; ; }", "", ""},
    {"{ { f() } }", "EXPR_STMT(CALL(ID f))", "EXPR_STMT(CALL(ID f))"},
    {"{ a(); b() ; }", "self", "EXPR_STMT(CALL(ID b))"},
    {"{ a(); { c(); ; } }", "self", "EXPR_STMT(CALL(ID c))"},
    {"{ ; { ; } }", "", ""},
    {"f()", "self", "self"}, // a statement that is no block comes back as it is
  };
  for (const auto &c : cases)
  {
    ParsedTrees t(c.stmt);
    const Statement *s = t.stmt(0);
    // The block itself is told apart by address, since its tree text would not show that the same
    // node came back.
    auto line = [&](const Statement *r) { return !r ? std::string() : r == s ? std::string("self") : sqtest::tree_line(r); };
    EXPECT_EQ(line(unwrapSingleBlock(s)), c.single) << c.stmt;
    EXPECT_EQ(line(unwrapBodyNonEmpty(s)), c.last) << c.stmt;
  }
}

// Local declarations may stand before the inner `if`, provided that no initializer makes a call;
// in a list each one is checked, so `p = 1, q = f()` fails. Any other statement before it, such as
// `g()`, rules it out.
TEST(Predicates, FirstEligibleNestedIf)
{
  const struct
  {
    const char *source;
    bool found;
  } cases[] = {
    {"if (a) { local x = 1; if (b) {} }", true},
    {"if (a) { local x; if (b) {} }", true},
    {"if (a) { local p = 1, q = 2; if (b) {} }", true},
    {"if (a) { local x = f(); if (b) {} }", false},
    {"if (a) { local p = 1, q = f(); if (b) {} }", false},
    {"if (a) { g(); if (b) {} }", false},
    {"if (a) if (b) {}", false}, // the block wrapped round a branch without braces
    {"if (a) { if (b) {} }", true},
  };
  for (const auto &c : cases)
  {
    ParsedTrees t(c.source);
    const IfStatement *outer = static_cast<const IfStatement *>(t.stmt(0));
    // The function takes the branch and not the outer `if`, and accepts null, as the last check
    // shows.
    const IfStatement *found = findFirstEligibleNestedIf(outer->_thenBranch);
    EXPECT_EQ(found != nullptr, c.found) << c.source;
    if (found)
    {
      EXPECT_EQ(sqtest::tree_line(found->_cond), "ID b");
    }
  }
  EXPECT_EQ(findFirstEligibleNestedIf(nullptr), nullptr);
}

TEST(Predicates, RepeatedConditionAtomAndReceiver)
{
  // The entries are addressed by index below: 0 is `b`, 1 to 4 are the conditions searched, and 5
  // is `b` in double parentheses.
  ParsedTrees t(ParsedTrees::letLines({"b", "a && (b && c)", "(a && b)", "a || b", "a && b", "((b))"}));
  NodeEqualChecker eq;
  EXPECT_EQ(sqtest::tree_line(findRepeatedConditionAtom(t.expr(0), t.expr(1), eq)), "ID b");
  EXPECT_EQ(sqtest::tree_line(findRepeatedConditionAtom(t.expr(0), t.expr(2), eq)), "ID b");
  // The search goes through `&&` and parentheses but not through `||`, where `b` being true does
  // not follow from the condition.
  EXPECT_EQ(findRepeatedConditionAtom(t.expr(0), t.expr(3), eq), nullptr);
  // The whole condition is compared before it is split, so equal conditions return the complete `a
  // && b`, checked here by address.
  EXPECT_EQ(findRepeatedConditionAtom(t.expr(4), t.expr(4), eq), t.expr(4));
  EXPECT_EQ(sqtest::tree_line(findRepeatedConditionAtom(t.expr(5), t.expr(4), eq)), "ID b");

  // A bare name is its own receiver. In a chain the link directly after the name must be
  // null-safe: `a?.b.c` gives `a`, whereas `a.b?.c` gives nothing because `a.b` is a plain access.
  const struct
  {
    const char *expr;
    const char *receiver; // "" for none
  } cases[] = {
    {"a", "a"},
    {"a?.b", "a"},
    {"a?.b.c", "a"},
    {"a?.b?.c", "a"},
    {"a.b", ""},
    {"a.b?.c", ""},
    {"a?[0]", "a"},
    {"f?.x()", "f"},
    {"static(a)?.b", ""}, // the node after the null-safe link is the static memo
    {"(a)", ""},
    {"1", ""},
  };
  for (const auto &c : cases)
  {
    ParsedTrees r(ParsedTrees::letLines({c.expr}));
    ASSERT_NE(r.expr(0), nullptr) << c.expr;
    const Id *id = extractReceiver(r.expr(0));
    EXPECT_EQ(id ? std::string(id->name()) : std::string(), c.receiver) << c.expr;
  }
}

TEST(Naming, PrefixesCountsAndUpperCase)
{
  // A prefix counts only as a whole word: the name must end there or go on with an underscore or a
  // capital. So `isOpen` matches and `island` does not.
  const std::vector<std::string> has = {"has"}, is = {"is"};
  EXPECT_TRUE(hasAnyPrefix("has", has));
  EXPECT_FALSE(hasAnyPrefix("hash", has));
  for (const char *name : {"is", "is_x", "isOpen"})
    EXPECT_TRUE(hasAnyPrefix(name, is)) << name;
  for (const char *name : {"island", "ishtar", "", "i"})
    EXPECT_FALSE(hasAnyPrefix(name, is)) << name;
  EXPECT_FALSE(hasAnyPrefix(nullptr, is));

  // Calls are judged by the callee's name, field accesses by the field, and index accesses by the
  // index, so `a[len]` looks like a count. The word must stand as a part of its own, which leaves
  // `lenient` out. The upper-case test also reads string contents, and an empty string passes
  // because it holds no lower-case letter.
  const struct
  {
    const char *expr;
    bool count, upper;
  } cases[] = {
    {"lengthOfFoo", true, false},
    {"arrLen", true, false},
    {"item_count", true, false},
    {"size", true, false},
    {"numItems", false, false},
    {"itemsCnt", true, false},
    {"lenient", false, false},
    {"getLen()", true, false},
    {"a.size", true, false},
    {"a[len]", true, false},
    {"(static len)", false, false},
    {"\"len\"", false, false},
    {"MAX_COUNT_2", false, true},
    {"a.MAX", false, true},
    {"\"ABC\"", false, true},
    {"\"\"", false, true},
    {"Max", false, false},
    {"a[0]", false, false},
    {"1", false, false},
  };
  for (const auto &c : cases)
  {
    ParsedTrees t(ParsedTrees::letLines({c.expr}));
    ASSERT_NE(t.expr(0), nullptr) << c.expr;
    EXPECT_EQ(looksLikeElementCount(t.expr(0)), c.count) << c.expr;
    EXPECT_EQ(isUpperCaseIdentifier(t.expr(0)), c.upper) << c.expr;
  }
}
} // namespace
