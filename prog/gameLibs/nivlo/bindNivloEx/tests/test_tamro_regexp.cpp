// "regexp2": search and whole-text match, global replacement and multi-extraction with their empty-match
// rules and the template's stops, patterns that do not compile, subjects that are not UTF-8, and the
// recursion limit that keeps a long subject from overflowing a small thread stack.
#include "mods_fixture.h"
#include <bindNivloEx/tamroRegExp.h>
#include <debug/tmv_assertCapture.h>
#include <debug/tmv_logCapture.h>
#include <pthread.h>

class TamroRegExp : public ModsFixture
{
protected:
  void SetUp() override
  {
    ModsFixture::SetUp();
    ASSERT_TRUE(bindnivlo::register_reg_exp(&manager()));
    bindModuleAs("regexp2", "regexp2");
  }
};

TEST_F(TamroRegExp, Cases)
{
  LogCapture log; // the bad pattern's error line stays out of the test output
  runCases({
    // Search and whole-text match.
    {"let r = regexp2(\"b+\"); return [r.match(\"abbc\"), r.fullmatch(\"abbc\"), r.fullmatch(\"bb\")]",
      "[true, false, true]"},
    {"regexp2(\"a|ab\").fullmatch(\"ab\")", "true"}, // the whole text, not the first alternative
    {"regexp2(\"^\\\\p{Lu}t.$\").match(\"\\xc3\\x89t\\xc3\\xa9\")", "true"}, // characters, not bytes
    {"regexp2(\"x\").match(\"\")", "false"},
    {"regexp2(\"\").fullmatch(\"\")", "true"},
    // Replacement keeps what lies between the matches.
    {"regexp2(\"o\").replace(\"0\", \"foo boo\")", "\"f00 b00\""},
    {"regexp2(\"(\\\\w+)@(\\\\w+)\").replace(\"\\\\2 at \\\\1\", \"me@host, you@there\")",
      "\"host at me, there at you\""},
    {"regexp2(\"z\").replace(\"-\", \"abc\")", "\"abc\""},
    // A group that took no part inserts nothing; one above the highest that matched stops the expansion.
    {"regexp2(\"(a)|(b)\").replace(\"[\\\\1\\\\2]\", \"ab\")", "\"[a[b]\""},
    {"regexp2(\"a\").replace(\"\\\\\\\\\", \"cab\")", "\"c\\\\b\""},        // "\\" is one backslash
    // The template stops at an escape it cannot expand; what came before stands.
    {"regexp2(\"(a)(b)\").replace(\"<\\\\1\\\\3\\\\2>\", \"xabx\")", "\"x<ax\""},
    {"regexp2(\"a\").replace(\"<\\\\q>\", \"bab\")", "\"b<b\""},
    {"regexp2(\"a\").replace(\"<\\\\\", \"bab\")", "\"b<b\""}, // a template ending in a backslash
    {"regexp2(\"(a)(b)(c)(d)(e)(f)(g)(h)(i)\").replace(\"\\\\9\\\\6\\\\1\", \"abcdefghi\")", "\"ifa\""},
    // Empty matches: the template before every character and once more at the end.
    {"regexp2(\"x*\").replace(\"-\", \"ab\")", "\"-a-b-\""},
    {"regexp2(\"x*\").replace(\"-\", \"\\xc3\\xa9\")", "\"-\\xc3\\xa9-\""},
    {"regexp2(\"a*\").replace(\"-\", \"baac\")", "\"-b--c-\""},
    {"regexp2(\"x*\").replace(\"-\", \"\")", "\"-\""},
    // Multi-extraction.
    {"regexp2(\"(\\\\d+)\").multiExtract(\"\\\\1\", \"a1 b22 c333\")", "[\"1\", \"22\", \"333\"]"},
    {"regexp2(\"\\\\d\").multiExtract(\"\", \"1a2\")", "[\"\", \"\"]"},
    {"regexp2(\"x*\").multiExtract(\"[\\\\0]\", \"abc\")", "[\"[]\"]"}, // the failed retry ends it
    {"regexp2(\"a*\").multiExtract(\"[\\\\0]\", \"aab\")", "[\"[aa]\", \"[]\"]"},
    {"regexp2(\"(a)(b)\").multiExtract(\"\\\\1\\\\3\", \"abab\")", "[\"a\", \"a\"]"},
    {"regexp2(\"(a)(b)(c)(d)(e)(f)\").multiExtract(\"\\\\5\\\\0-\\\\6\", \"abcdef\")", "[\"eabcdef-\"]"},
    {"regexp2(\"(a)(b)(c)(d)(e)(f)(g)(h)(i)\").multiExtract(\"<\\\\9>\", \"abcdefghi\")", "[\"<\"]"},
    {"regexp2(\"q\").multiExtract(\"\\\\0\", \"abc\")", "[]"},
    // Subjects that are not UTF-8 match nothing.
    {"regexp2(\"a\").match(\"a\\xff\")", "false"},
    {"regexp2(\"a\").replace(\"b\", \"a\\xff\")", "\"a\\xff\""},
    {"regexp2(\"a\").multiExtract(\"\\\\0\", \"a\\xff\")", "[]"},
    // A pattern that does not compile.
    {"let r = regexp2(\"(ab\"); return [r.match(\"ab\"), r.fullmatch(\"(ab\"), r.replace(\"x\", \"(ab\"), "
     "r.multiExtract(\"\\\\0\", \"(ab\"), r.pattern()]",
      "[false, false, \"(ab\", [], \"(ab\"]"},
    {"regexp2(\" a+ \").pattern()", "\" a+ \""},
    {"let r = regexp2(\"b\"); let c = clone r; return [c.match(\"abc\"), c.pattern()]", "[true, \"b\"]"},
    // Arguments.
    {"regexp2(\"a\").match(1)", "error: Wrong argument type, expected 'string', got 'integer'"},
    {"regexp2(\"a\").replace(\"x\")",
      "error: wrong number of parameters passed to native closure 'replace' (2 passed, 3 required)"},
    {"regexp2(\"a\").multiExtract(\"x\", 1)",
      "error: parameter 2 of 'multiExtract' has an invalid type 'integer' ; expected: 'string'"},
    {"regexp2(null)", "error: Wrong argument type, expected 'string', got 'null'"},
  });
}

TEST_F(TamroRegExp, CompileErrorIsLoggedOnce)
{
  LogCapture log;
  EXPECT_EQ(eval("let r = regexp2(\"a(b\"); let c = clone r; return [r.match(\"ab\"), c.match(\"ab\")]"),
    "[false, false]");
  EXPECT_EQ(log.count("regexp2: cannot compile 'a(b': missing ) at offset 3"), 1);
  bindnivlo::RegExp bad("[z-a]");
  EXPECT_EQ(log.count("regexp2: cannot compile '[z-a]'"), 1);
  EXPECT_FALSE(bad.match("a"));
}

namespace
{
struct DeepMatch
{
  const bindnivlo::RegExp *re;
  const std::string *subject;
  bool matched = true;
};

void *run_deep_match(void *arg)
{
  DeepMatch *m = static_cast<DeepMatch *>(arg);
  m->matched = m->re->match(m->subject->c_str());
  return nullptr;
}
} // namespace

TEST_F(TamroRegExp, LongSubjectEndsAsNoMatchOnASmallStack)
{
  LogCapture log;
  // The group repeat recurses once per character.
  const bindnivlo::RegExp re("^(?:a|b)*c");
  const std::string subject(1 << 20, 'a');
  DeepMatch m{&re, &subject};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t th;
  ASSERT_EQ(pthread_create(&th, &attr, &run_deep_match, &m), 0);
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_FALSE(m.matched);
  EXPECT_EQ(log.count("regexp2: '^(?:a|b)*c' gave up: recursion limit reached"), 1);
  // Within the limit the same pattern matches.
  EXPECT_TRUE(re.match((std::string(100, 'a') + "c").c_str()));
}

TEST_F(TamroRegExp, NullArgumentsAreReported)
{
  AssertCapture asserts;
  bindnivlo::RegExp re("a");
  EXPECT_FALSE(re.match(nullptr));
  EXPECT_FALSE(re.fullMatch(nullptr));
  EXPECT_EQ(re.replace(nullptr, "a"), nullptr);
  EXPECT_EQ(re.replace("b", nullptr), nullptr);
  EXPECT_EQ(asserts.conditions(),
    (std::vector<std::string>{"match != NULL", "match != NULL", "replacement != NULL", "text != NULL"}));
  int calls = 0;
  re.multiExtract("\\0", "aa", {});
  re.multiExtract("\\0", "aa", [&](const char *s) { calls += std::string(s) == "a"; });
  EXPECT_EQ(calls, 2);
}
