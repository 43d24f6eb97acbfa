// The regular-expression engine: every compile message and the depth and node limits, the matching rules
// over a table of (pattern, text, operation, result, group spans), and the step budget and stack caps on
// pathological patterns.
#include "rex_cases.h"
#include <gtest/gtest.h>
#include <sqstdlib/sqstdrex.h>
#include <vm_fixture.h>
#include <string>

namespace
{
class SqStdRex : public VmFixture
{
protected:
  SQRex *compile(const std::string &pattern, const char **error = nullptr)
  {
    return sqstd_rex_compile(sq_getallocctx(v), pattern.c_str(), error);
  }
  // The compile message of pattern, or "ok" when it compiles.
  std::string compileMessage(const std::string &pattern)
  {
    const char *error = nullptr;
    SQRex *exp = compile(pattern, &error);
    sqstd_rex_free(exp);
    return exp ? "ok" : error;
  }
  // The case run as rex_case_outcome describes.
  std::string outcome(const RexCase &c)
  {
    SQRex *exp = compile(c.pattern);
    if (!exp)
      return "compile error";
    std::string r = rex_case_outcome(exp, c);
    sqstd_rex_free(exp);
    return r;
  }
};

std::string repeat(const std::string &s, int n)
{
  std::string r;
  for (int i = 0; i < n; i++)
    r += s;
  return r;
}

TEST_F(SqStdRex, CompileMessages)
{
  for (const RexCompileCase &c : rex_compile_cases)
    EXPECT_EQ(compileMessage(c.pattern), c.message) << c.pattern;
  // Every atom of a sequence counts towards the depth; a group level adds the atoms before it.
  EXPECT_EQ(compileMessage(repeat("a", 200)), "ok");
  EXPECT_EQ(compileMessage(repeat("a", 201)), "pattern exceeds maximum allowed nesting depth");
  EXPECT_EQ(compileMessage(repeat("a", 150) + "(" + repeat("b", 50) + ")"), "pattern exceeds maximum allowed nesting depth");
  EXPECT_EQ(compileMessage(repeat("a", 149) + "(" + repeat("b", 49) + ")"), "ok");
  EXPECT_EQ(compileMessage(repeat("(", 200) + "a" + repeat(")", 200)), "pattern exceeds maximum allowed nesting depth");
  // 1000 alternatives make 2000 nodes (the root, 999 alternations, 1000 literals); one more is too many.
  EXPECT_EQ(compileMessage("a" + repeat("|a", 999)), "ok");
  EXPECT_EQ(compileMessage("a" + repeat("|a", 1000)), "pattern too complex");
  EXPECT_EQ(liveBlocks(), 0);
}

TEST_F(SqStdRex, MatchingRules)
{
  for (const RexCase &c : rex_match_cases)
    EXPECT_EQ(outcome(c), c.expected) << c.pattern << " on " << c.text << " (" << c.op << ")";
}

TEST_F(SqStdRex, NodeCapAlternationMatches)
{
  SQRex *exp = compile(repeat("a|", 999) + "b");
  ASSERT_NE(exp, nullptr);
  EXPECT_TRUE(sqstd_rex_match(exp, "b"));
  EXPECT_FALSE(sqstd_rex_match(exp, "c"));
  const std::string text = repeat("c", 500) + "b";
  const char *b = nullptr;
  EXPECT_TRUE(sqstd_rex_search(exp, text.c_str(), &b, nullptr));
  EXPECT_EQ(b - text.c_str(), 500);
  sqstd_rex_free(exp);
}

TEST_F(SqStdRex, RangeEndsAndOrder)
{
  SQRex *exp = compile("a");
  ASSERT_NE(exp, nullptr);
  const char *text = "xa";
  EXPECT_FALSE(sqstd_rex_searchrange(exp, text + 2, text, nullptr, nullptr));
  EXPECT_FALSE(sqstd_rex_matchaborted(exp));
  SQRexMatch m{};
  EXPECT_FALSE(sqstd_rex_getsubexp(exp, 1, &m));
  EXPECT_FALSE(sqstd_rex_getsubexp(exp, -1, &m));
  EXPECT_EQ(sqstd_rex_getsubexpcount(exp), 1);
  sqstd_rex_free(exp);
}

// Each pathological case ends with an answer or the aborted flag, never with more steps than granted or more
// stack entries than the cap; big stacks are gone after the match.
TEST_F(SqStdRex, StepBudgetOnPathologicalPatterns)
{
  struct Case
  {
    std::string pattern;
    std::string text;
    bool search;
    bool found;
  };
  const std::vector<Case> cases = {
    {"(a*)*b", repeat("a", 30), false, false},
    {"(a*)*b", repeat("a", 300), true, false},
    {"(a|aa)*c", repeat("a", 400), false, false},
    {"(a|a)*c", repeat("a", 1200), true, false},
    {"((a?)*)*c", repeat("a", 200), false, false},
    {"(x?|y?)*z", repeat("xy", 300), true, false},
    {"(.*)*(.*)*x", repeat("-", 700), true, false},
    {"(a|b|c|d|e|f|g)*h", repeat("abcdefg", 100), true, false},
    {"(a" + repeat("|a", 997) + ")*b", repeat("a", 40), false, false},
    // Above 8191 bytes, where the budget stops growing quadratically.
    {"(a+)+b", repeat("a", 9000) + "b", true, true},
    {"((ab)*)*c", repeat("ab", 4200) + "c", false, true},
    {"(a*)*b", repeat("a", 9000), false, false},
  };
  for (const Case &c : cases)
  {
    SQRex *exp = compile(c.pattern);
    ASSERT_NE(exp, nullptr) << c.pattern;
    const bool found = c.search ? sqstd_rex_search(exp, c.text.c_str(), nullptr, nullptr) : sqstd_rex_match(exp, c.text.c_str());
    EXPECT_EQ(found, c.found) << c.pattern;
    SQRexStats st{};
    sqstd_rex_getstats(exp, &st);
    EXPECT_EQ(st.budget, sqstd_rex_budget(SQInteger(c.text.size())));
    EXPECT_LE(st.steps, st.budget) << c.pattern;
    EXPECT_LE(st.iterPeak, SQREX_STACK_CAP);
    EXPECT_LE(st.savePeak, SQREX_STACK_CAP);
    EXPECT_LE(st.iterCapacity, 4096);
    EXPECT_LE(st.saveCapacity, 4096);
    sqstd_rex_free(exp);
  }
  // The budget formula: quadratic up to 8191 bytes, then the fixed term.
  EXPECT_EQ(sqstd_rex_budget(0), 1000000);
  EXPECT_EQ(sqstd_rex_budget(8191), 4 * (250000 + 16 * 8191 + 8191LL * 8191));
  EXPECT_EQ(sqstd_rex_budget(8192), 4 * (250000 + 16 * 8192 + 67108864LL));
  EXPECT_EQ(liveBlocks(), 0);
}

TEST_F(SqStdRex, AbortIsReportedAndCleared)
{
  SQRex *exp = compile("(a*)*b");
  ASSERT_NE(exp, nullptr);
  const std::string text = repeat("a", 3000);
  EXPECT_FALSE(sqstd_rex_match(exp, text.c_str()));
  EXPECT_TRUE(sqstd_rex_matchaborted(exp));
  EXPECT_TRUE(sqstd_rex_match(exp, "aab"));
  EXPECT_FALSE(sqstd_rex_matchaborted(exp));
  sqstd_rex_free(exp);
}

// A long run of iterations grows the iteration stack past 4096 entries; it is freed after the match and the
// VM's blocks are back to where they were.
TEST_F(SqStdRex, BigStacksAreFreedAfterTheMatch)
{
  SQRex *exp = compile("(ab)*c");
  ASSERT_NE(exp, nullptr);
  // A first small match leaves its small stacks allocated for the next one.
  EXPECT_TRUE(sqstd_rex_match(exp, "ababc"));
  const int64_t before = liveBlocks();
  const std::string text = repeat("ab", 6000) + "c";
  EXPECT_TRUE(sqstd_rex_match(exp, text.c_str()));
  SQRexStats st{};
  sqstd_rex_getstats(exp, &st);
  EXPECT_GT(st.iterPeak, 4096);
  EXPECT_EQ(st.iterCapacity, 0);
  SQRexMatch g{};
  ASSERT_TRUE(sqstd_rex_getsubexp(exp, 1, &g));
  EXPECT_EQ(g.begin - text.c_str(), 11998);
  EXPECT_EQ(g.len, 2);
  // The iteration stack that grew is gone; the small capture-save stack stays.
  EXPECT_EQ(st.saveCapacity, 64);
  EXPECT_EQ(liveBlocks(), before - 1);
  sqstd_rex_free(exp);
}
} // namespace
