// The code generator's statements: the layouts of conditionals, loops, switch and try, their errors, and
// sources run on the VM through both the one-shot and the split compile.
#include "testlib/codegenFixture.h"
#include "testlib/testFiles.h"
#include <debug/tmv_fatal.h>
#include <utility>

namespace
{
using namespace sqtest;

// ---- sources run one-shot and split, with the same result

struct StmtRunCase
{
  const char *source;
  // The text the fixture gives for the outcome: strings keep their quotes, as in "\"x\"", and an
  // uncaught throw reads "error: boom".
  const char *result;
};

class CodegenStmtRun : public CodegenTest, public ::testing::WithParamInterface<StmtRunCase>
{};

TEST_P(CodegenStmtRun, GivesTheResultBothWays)
{
  // The first run compiles in one go; passing true in the second parses to a tree and translates
  // that. Comparing both with the same literal also ensures that they agree with each other.
  EXPECT_EQ(run(GetParam().source), GetParam().result) << GetParam().source;
  EXPECT_EQ(run(GetParam().source, true), GetParam().result) << "split: " << GetParam().source;
}

// Many cases end in a number that shows which step went wrong. Closures over i and v give 0 * 100
// + 10, 1 * 100 + 20 and 2 * 100 + 30, so a shared loop variable would repeat one value. Cases
// that jump out of a try throw again afterwards: 1 + 3 + 100 = 104 needs the later throw to land
// in the later handler, which a trap left behind by continue would prevent.
const StmtRunCase stmtRunCases[] = {
  // if / else
  {"local a = 3\nif (a > 2) return 1\nreturn 2", "1"},
  {"local a = 1\nif (a > 2) return 1\nreturn 2", "2"},
  {"local a = 1\nlocal r\nif (a > 2)\n  r = 1\nelse\n  r = 5\nreturn r", "5"},
  {"local a = 9\nlocal r\nif (a > 2)\n  r = 1\nelse\n  r = 5\nreturn r", "1"},
  {"local a = 2\nlocal r = 0\nif (a == 1)\n  r = 1\nelse if (a == 2)\n  r = 2\nelse\n  r = 3\nreturn r", "2"},
  {"local a = null\nif (a) return 1\nreturn 0", "0"},
  // while, with the comparison merged into its jump
  {"local i = 0\nlocal s = 0\nwhile (i < 10) { s += i\n i++ }\nreturn s", "45"},
  {"local i = 0\nwhile (i < 100) { if (i == 7) break\n i++ }\nreturn i", "7"},
  {"local i = 0\nlocal s = 0\nwhile (i < 10) { i++\n if (i % 2) continue\n s += i }\nreturn s", "30"},
  {"local i = 5\nwhile (false) i++\nreturn i", "5"},
  // do-while runs its body once even when the test fails
  {"local i = 10\ndo { i++ } while (i < 5)\nreturn i", "11"},
  {"local i = 0\nlocal s = 0\ndo { i++\n if (i == 3) continue\n s += i } while (i < 5)\nreturn s", "12"},
  {"local i = 0\ndo { i++\n if (i == 4) break } while (true)\nreturn i", "4"},
  // for
  {"local s = 0\nfor (local i = 0; i < 5; i++) s += i\nreturn s", "10"},
  {"local s = 0\nfor (local i = 0; i < 10; i++) { if (i % 3 == 0) continue\n s += i }\nreturn s", "27"},
  {"local n = 0\nfor (;;) { n++\n if (n == 6) break }\nreturn n", "6"},
  {"local i = 0\nfor (i = 3; i < 5; i += 1) {}\nreturn i", "5"},
  {"local s = 0\nfor (local i = 0, j = 10; i < j; i++, j--) s++\nreturn s", "5"},
  {"local s = 0\nfor (local i = 9; i < 5; i++) s++\nreturn s", "0"},
  // foreach over arrays and tables
  {"local s = 0\nforeach (v in [1, 2, 3, 4]) s += v\nreturn s", "10"},
  {"local s = 0\nforeach (i, v in [5, 6, 7]) s += i * v\nreturn s", "20"},
  {"local s = 0\nforeach (k, v in {a = 1, b = 2}) s += v\nreturn s", "3"},
  {"local s = 0\nforeach (v in []) s += 1\nreturn s", "0"},
  {"local s = 0\nforeach (v in [1, 2, 3, 4, 5]) { if (v == 2) continue\n if (v == 4) break\n s += v }\nreturn s", "4"},
  {"local s = 0\nforeach ([a, b] in [[1, 2], [3, 4]]) s += a * b\nreturn s", "14"},
  {"local s = 0\nforeach ({x} in [{x = 4}, {x = 5}]) s += x\nreturn s", "9"},
  // captured loop variables: each closure keeps its own iteration's values
  {"local fs = {}\nforeach (i, v in [10, 20, 30]) fs[i] <- @() i * 100 + v\nlocal s = \"\"\nforeach (i, v in [0, 1, 2]) s += fs[i]() + \",\"\nreturn s",
    "\"10,120,230,\""},
  {"local fs = {}\nforeach (i, v in [1, 2]) fs[i] <- function() { return v }\nreturn fs[0]() * 10 + fs[1]()", "12"},
  {"local fs = {}\nforeach (i, v in [1, 2]) fs[i] <- @() i\nreturn fs[0]() * 10 + fs[1]()", "1"},
  // a local captured inside a loop body is closed each iteration, also on continue
  {"local fs = {}\nlocal i = 0\nwhile (i < 3) { local c = i\n fs[i] <- @() c\n i++ }\nreturn fs[0]() + fs[2]() * 10", "20"},
  {"local fs = {}\nfor (local i = 0; i < 3; i++) { local c = i * 2\n fs[i] <- @() c\n if (i < 5) continue }\nreturn fs[0]() + fs[1]() * 10 + fs[2]() * 100",
    "420"},
  {"#allow-switch-statement\nlocal fs = {}\nfor (local i = 0; i < 3; i++) { local c = i\n fs[i] <- @() c\n switch (i) { case 1: continue\n default: c = c * 1 } }\nreturn fs[0]() + fs[1]() * 10 + fs[2]() * 100",
    "210"},
  // switch: fall-through, default, break, continue of the enclosing loop
  {"#allow-switch-statement\nlocal r = \"\"\nswitch (2) { case 1: r += \"a\"\n case 2: r += \"b\"\n case 3: r += \"c\"\n default: r += \"d\" }\nreturn r",
    "\"bcd\""},
  {"#allow-switch-statement\nlocal r = \"\"\nswitch (2) { case 1: r += \"a\"\n case 2: r += \"b\"\n break\n case 3: r += \"c\"\n default: r += \"d\" }\nreturn r",
    "\"b\""},
  {"#allow-switch-statement\nlocal r = \"\"\nswitch (9) { case 1: r += \"a\"\n default: r += \"d\" }\nreturn r", "\"d\""},
  {"#allow-switch-statement\nlocal r = 0\nswitch (9) { case 1: r = 1 }\nreturn r", "0"},
  {"#allow-switch-statement\nlocal k = \"x\"\nlocal r = 0\nswitch (k) { case \"y\": r = 1\n break\n case \"x\": r = 2\n break }\nreturn r", "2"},
  {"#allow-switch-statement\nlocal a = 5\nlocal b = 5\nlocal r = 0\nswitch (a) { case b: r = 7\n break\n default: r = 1 }\nreturn r", "7"},
  {"#allow-switch-statement\nlocal s = 0\nforeach (v in [1, 2, 3, 4]) { switch (v) { case 2: continue\n case 3: s += 100\n break\n default: s += v } }\nreturn s",
    "105"},
  {"#allow-switch-statement\nlocal r = 0\nswitch (1) { default: r = 4 }\nreturn r", "4"},
  // try / catch, typed catches, jumps out of try bodies
  {"local r = 0\ntry { throw \"x\" } catch (e) { r = e }\nreturn r", "\"x\""},
  {"local r = 1\ntry { r = 2 } catch (e) { r = 3 }\nreturn r", "2"},
  {"local function f() { throw 5 }\nlocal r = 0\ntry { f() } catch (e) { r = e + 1 }\nreturn r", "6"},
  {"local r = \"\"\ntry { try { throw 1 } catch (e) { r += \"in\"\n throw 2 } } catch (e) { r += e }\nreturn r",
    "\"in2\""},
  {"local function f() { try { return 1 } catch (e) { return 2 } }\nlocal r = f()\ntry { throw 3 } catch (e) { r += e }\nreturn r",
    "4"},
  {"local function f() { try { try { return 7 } catch (a) {} } catch (b) {} }\nlocal r = f()\ntry { throw 1 } catch (e) { r += 10 }\nreturn r",
    "17"},
  {"local s = 0\nforeach (v in [1, 2, 3]) { try { if (v == 2) continue\n s += v } catch (e) {} }\ntry { throw 0 } catch (e) { s += 100 }\nreturn s",
    "104"},
  {"local s = 0\nwhile (true) { try { s++\n if (s == 3) break } catch (e) {} }\ntry { throw 0 } catch (e) { s += 100 }\nreturn s",
    "103"},
  {"class A {}\nclass B {}\nlocal r = \"\"\ntry { throw B() } catch (A e) { r = \"a\" } catch (B e) { r = \"b\" } catch (e) { r = \"any\" }\nreturn r",
    "\"b\""},
  {"class A {}\nlocal r = \"\"\ntry { throw 5 } catch (A e) { r = \"a\" } catch (e) { r = \"any\" + e }\nreturn r",
    "\"any5\""},
  {"class A {}\nlocal r = \"\"\ntry { throw A() } catch (A e) { r = \"a\" } catch (e) { r = \"any\" }\nreturn r", "\"a\""},
  {"class A {}\nclass B {}\nlocal r = \"\"\ntry { try { throw 1 } catch (A e) { r = \"a\" } } catch (e) { r = \"outer\" + e }\nreturn r",
    "\"outer1\""},
  // throw leaves the function when nothing catches
  {"throw \"boom\"", "error: boom"},
  // return inside a code-block expression ends the expression, not the function
  {"#allow-compiler-internals\nlocal x = $${ if (true) return 3\n return 4 }\nreturn x * 10", "30"},
  {"#allow-compiler-internals\nlocal x = $${ try { return 8 } catch (e) {} }\ntry { throw 1 } catch (e) { x++ }\nreturn x", "9"},
  {"#allow-compiler-internals\nlocal s = 0\nforeach (v in [1, 2]) s += $${ return v * 2 }\nreturn s", "6"},
  // generators
  {"local function g() { yield 1\n yield 2\n return 3 }\nlocal it = g()\nlocal a = resume it\nlocal b = resume it\nreturn a * 10 + b",
    "12"},
  {"local function g() { for (local i = 0; i < 3; i++) yield i }\nlocal s = 0\nforeach (v in g()) s += v + 1\nreturn s", "6"},
  {"local function g(): int { yield 1\n return }\nreturn resume g()", "1"},
  // directives in the middle of a function
  {"local s = 0\n#disable-optimizer\nfor (local i = 0; i < 4; i++) s += i\nreturn s", "6"},
};

INSTANTIATE_TEST_SUITE_P(Codegen, CodegenStmtRun, ::testing::ValuesIn(stmtRunCases));

// ---- bad input

struct StmtErrorCase
{
  const char *source;
  const char *message;
  // Counted from 1, so a directive on a line of its own moves the statement to 2. A negative value
  // would turn the line check off.
  int line;
};

class CodegenStmtErrors : public CodegenTest, public ::testing::WithParamInterface<StmtErrorCase>
{};

TEST_P(CodegenStmtErrors, ReportsTheMessageBothWays)
{
  const StmtErrorCase &c = GetParam();
  EXPECT_EQ(compile(c.source), nullptr) << c.source;
  EXPECT_EQ(error.message, c.message) << c.source;
  if (c.line >= 0)
  {
    EXPECT_EQ(error.line, c.line) << c.source;
  }
  const std::string oneShot = run(c.source);
  // Both forms have to give the same text, error prefix included; the check after it then looks
  // for the message inside that text.
  EXPECT_EQ(run(c.source, true), oneShot) << c.source;
  EXPECT_NE(oneShot.find(c.message), std::string::npos) << oneShot;
}

// A function body and a $${ } block each start afresh: break and continue inside them don't see a
// loop outside, even through a try. A switch counts as a target for break but not for continue.
// The declared result type is checked for a bare return and a bare yield as well.
const StmtErrorCase stmtErrorCases[] = {
  {"break", "'break' has to be in a loop block", 1},
  {"continue", "'continue' has to be in a loop block", 1},
  {"local function f() { break }", "'break' has to be in a loop block", 1},
  {"while (true) { local function f() {\n continue } }", "'continue' has to be in a loop block", 2},
  {"#allow-switch-statement\nswitch (1) { case 1: continue }", "'continue' has to be in a loop block", 2},
  {"#allow-compiler-internals\nwhile (true) { local x = $${ continue } }", "'continue' has to be in a loop block", 2},
  {"#allow-compiler-internals\nwhile (true) { local x = $${ try { continue } catch (e) {} } }",
    "'continue' has to be in a loop block", 2},
  {"local function f() { try {} catch (e) { break } }", "'break' has to be in a loop block", 1},
  {"local f = async function() { yield 1 }", "'yield' is not allowed inside an async function; use 'await'", 1},
  {"local function g(): int { yield }", "Yield type differs from the declared type", 1},
  {"local function f(): string { if (true) return\n return \"a\" }", "Return type differs from the declared type", 1},
};

INSTANTIATE_TEST_SUITE_P(Codegen, CodegenStmtErrors, ::testing::ValuesIn(stmtErrorCases));

// 255 traps are the most a function can have active: nested try statements count them.
TEST_F(CodegenTest, TrapsBeyond255AreRefused)
{
  // Builds depth try statements inside one another, each with the given number of catch clauses.
  // The last clause is untyped, the first of several names A and those between name B, so 3
  // clauses read A, B, any.
  auto nested = [](int depth, int clauses) {
    std::string src = "class A {}\nclass B {}\n";
    for (int i = 0; i < depth; i++)
    {
      src += "try {\n";
    }
    src += "local x = 1\n";
    for (int i = 0; i < depth; i++)
    {
      src += "}";
      for (int c = 0; c < clauses; c++)
        src += c + 1 < clauses ? (c ? " catch (B e) {}" : " catch (A e) {}") : " catch (e) {}";
      src += "\n";
    }
    return src;
  };
  // 85 levels with 3 clauses each make 255 active traps in the innermost body, which is just
  // allowed.
  EXPECT_NE(compile(nested(85, 3)), nullptr) << error.message;
  // One plain try around the same nest makes 256, and 86 levels make 258. Both must be refused
  // with the message, not wrap around in the bytecode.
  for (const std::string &src : {"try {\n" + nested(85, 3) + "} catch (e) {}", nested(86, 3)})
  {
    EXPECT_EQ(compile(src), nullptr);
    EXPECT_EQ(error.message,
      "too many active catch clauses: bytecode supports at most 255 simultaneously active traps per function");
  }
  // A handler is outside its own try's traps: deep nesting inside handlers does not add up.
  std::string handlers = "class A {}\nclass B {}\n";
  // Each round opens the next try inside the last handler of the one before. That gives 300
  // clauses in all, but no more than 3 are active at any time.
  for (int i = 0; i < 100; i++)
    handlers += "try {} catch (A e) {} catch (B e) {} catch (e) {\n";
  // Closes the 100 handlers that the loop left open.
  handlers += std::string(100, '}');
  EXPECT_NE(compile(handlers), nullptr) << error.message << " at line " << error.line;
}

// ---- layouts: listing goldens

struct StmtGoldenCase
{
  // Forms the golden's file name, "stmt_" + name + ".txt", and the test's suffix, so it has to be
  // unique in the list and may hold only letters, digits and underscores.
  const char *name;
  const char *source;
};

class CodegenStmtGolden : public CodegenTest, public ::testing::WithParamInterface<StmtGoldenCase>
{};

TEST_P(CodegenStmtGolden, BytecodeGoldenOfSource)
{
  SQFunctionProto *p = compile(GetParam().source);
  ASSERT_NE(p, nullptr) << error.message;
  EXPECT_TRUE(sqtest::matches_golden(std::string("stmt_") + GetParam().name + ".txt", sqtest::dump_text(p)));
}

// Each source isolates one layout, so a changed listing points at the statement behind it. In
// jumps_leave_try a continue, a break and a return each cross two nested try statements and have
// to leave both. switch_fallthrough mixes a literal case with a case that reads a variable, and a
// continue that passes through the switch to the loop.
const StmtGoldenCase stmtGoldenCases[] = {
  {"if_else", "local function f(c) {\n  if (c)\n    c = 1\n  else\n    c = 2\n  if (c)\n    c = 3\n  return c\n}"},
  {"while_jcmp", "local function f(n) {\n  local i = 0\n  while (i < n)\n    i = i * 2 + 1\n  return i\n}"},
  {"do_while", "local function f(n) {\n  local i = 0\n  do {\n    i = i + n\n  } while (i < 100)\n  return i\n}"},
  {"for_modifier", "local function f(n) {\n  local s = 0\n  for (local i = 0; i < n; i++) {\n    if (i == 2)\n      continue\n    s += i\n  }\n  return s\n}"},
  {"for_ever", "local function f(n) {\n  for (;;) {\n    if (n)\n      break\n  }\n}"},
  {"foreach_plain", "local function f(t) {\n  local s = 0\n  foreach (k, v in t) {\n    if (v)\n      continue\n    s += k\n  }\n  return s\n}"},
  {"foreach_no_index", "local function f(t) {\n  foreach (v in t)\n    t = v\n}"},
  {"foreach_captured", "local function f(t) {\n  local r = {}\n  foreach (k, v in t)\n    r[k] <- @() k + v\n  return r\n}"},
  {"switch_fallthrough", "#allow-switch-statement\nlocal function f(t, x) {\n  foreach (v in t) {\n    switch (v) {\n      case 1:\n        x = 1\n      case x:\n        continue\n      default:\n        break\n    }\n  }\n  return x\n}"},
  {"try_three_clauses", "class A {}\nclass B {}\nlocal function f(g) {\n  try {\n    g()\n  }\n  catch (A a) { g(1) }\n  catch (B b) { g(2) }\n  catch (e) { g(3) }\n}"},
  {"jumps_leave_try", "local function f(t) {\n  foreach (v in t) {\n    try {\n      try {\n        if (v == 1)\n          continue\n        if (v == 2)\n          break\n        return v\n      }\n      catch (e) {}\n    }\n    catch (e) {}\n  }\n}"},
  {"return_in_code_block", "#allow-compiler-internals\nlocal function f(a) {\n  local x = $${\n    if (a)\n      return 1\n    return 2\n  }\n  return x\n}"},
  {"yield_throw", "local function g(a) {\n  yield a\n  yield\n  throw a\n}"},
};

INSTANTIATE_TEST_SUITE_P(Codegen, CodegenStmtGolden, ::testing::ValuesIn(stmtGoldenCases),
  [](const ::testing::TestParamInfo<StmtGoldenCase> &i) { return std::string(i.param.name); });

// "disable-optimizer" in the middle of a function: the loop before it gets its compare merged into the jump,
// the loop after it keeps CMP and JZ apart.
TEST_F(CodegenTest, DisableOptimizerDirectiveStopsTheMergesAfterIt)
{
  const std::vector<std::string> lines =
    code("local function f(n) {\n  local i = 0\n  while (i < n) i++\n#disable-optimizer\n  while (i > n) i--\n}", 0);
  int jcmp = 0, cmp = 0, jz = 0;
  for (const std::string &l : lines)
  {
    // The comparison is true, and adds 1, only when the line starts with the name. The trailing
    // space keeps opcodes with a longer name out of the count.
    jcmp += l.rfind("_OP_JCMP ", 0) == 0;
    cmp += l.rfind("_OP_CMP ", 0) == 0;
    jz += l.rfind("_OP_JZ ", 0) == 0;
  }
  EXPECT_EQ(jcmp, 1) << joined(lines);
  EXPECT_EQ(cmp, 1) << joined(lines);
  EXPECT_EQ(jz, 1) << joined(lines);
}

// ---- the split form

int g_asserts = 0;
// Takes the place of tsg_assertion_handler in SplitEntryPointsRefuseARecordWithoutTree, so that
// the expected assertions are counted there instead of being handled the usual way.
bool count_assert(bool, const char *, int, const char *, const char *, const char *, const TamroSafeArg *, int)
{
  g_asserts++;
  return false;
}

TEST_F(CodegenTest, OneKeptTreeTranslatedTwiceGivesClosuresThatBehaveAlike)
{
  // The source reads its arguments through vargv, so the closures made from it can be given values
  // when called.
  const std::string src = "local s = 0\nforeach (i, v in vargv) s += i * v\nreturn s";
  SQCompilation::SqASTData *ast = sq_parsetoast(v, src.c_str(), SQInteger(src.size()), "twice.nut", SQFalse, SQTrue);
  ASSERT_NE(ast, nullptr);
  SQObjectPtr first, second;
  ASSERT_TRUE(SQCompilation::TranslateASTToBytecode(v, ast, nullptr, src.c_str(), SQInteger(src.size()), first, true));
  ASSERT_TRUE(SQCompilation::TranslateASTToBytecode(v, ast, nullptr, src.c_str(), SQInteger(src.size()), second, true));
  // The tree is gone before either closure runs, so the prototypes can't depend on it any more.
  sq_releaseASTData(v, ast);
  // Two separate prototypes with the same listing: the second translation neither returned the
  // first result nor was changed by what the first one left in the tree.
  EXPECT_NE(_funcproto(first), _funcproto(second));
  EXPECT_EQ(dump_text(_funcproto(first)), dump_text(_funcproto(second)));
  for (const SQObjectPtr &proto : {first, second})
  {
    SQObjectPtr fn(SQClosure::Create(ss, _funcproto(proto)));
    const SQInteger top = v->_top;
    v->PushNull();
    for (SQInteger a : {4, 5, 6})
      v->Push(SQObjectPtr(a));
    SQObjectPtr res;
    // Four arguments: the null receiver and 4, 5, 6, with the stack base at the receiver. The sum
    // is 0 * 4 + 1 * 5 + 2 * 6 = 17.
    ASSERT_TRUE(v->Call(fn, 4, v->_top - 4, res, false)) << lastError();
    v->Pop(v->_top - top);
    EXPECT_EQ(describe(res), "17");
  }
}

// Marks every literal of a tree as inferred to be a string, as a stale inference cache would.
class StaleStringInference : public SQCompilation::Visitor
{
public:
  void visitLiteralExpr(SQCompilation::LiteralExpr *e) override
  {
    // With this set, a translation that trusted the cached type would take the 5 in "local n: int
    // = 5" for a string and refuse the source. Success therefore proves that the cache was dropped
    // first.
    e->_typeMaskInferred = true;
    e->_inferredTypeMask = 0x10;
  }
};

// A tree that a translation may have seen forgets the types inferred then: a kept tree translated before,
// and a root that the caller put into the record (the parser's first translation alone is spared the walk).
TEST_F(CodegenTest, TranslationForgetsStaleInferencesOfATreeSeenBefore)
{
  const std::string src = "local n: int = 5\nreturn n + 1";
  for (const bool rootFromCaller : {false, true})
  {
    SQCompilation::SqASTData *ast = sq_parsetoast(v, src.c_str(), SQInteger(src.size()), "stale.nut", SQFalse, SQTrue);
    // A second tree of the same source. Its root goes into the first record in the second round,
    // as a caller might do it, and was not part of the first translation.
    SQCompilation::SqASTData *other = sq_parsetoast(v, src.c_str(), SQInteger(src.size()), "stale.nut", SQFalse, SQTrue);
    ASSERT_TRUE(ast && other);
    SQObjectPtr first, second;
    // This first translation is clean. It marks the record as used and supplies the listing that
    // the later one must repeat.
    ASSERT_TRUE(SQCompilation::TranslateASTToBytecode(v, ast, nullptr, src.c_str(), SQInteger(src.size()), first, true))
      << lastError();
    if (rootFromCaller)
      std::swap(ast->root, other->root);
    StaleStringInference stale;
    // Plants the wrong types in whichever tree the record holds by now, after the swap if there
    // was one.
    ast->root->visit(&stale);
    EXPECT_TRUE(SQCompilation::TranslateASTToBytecode(v, ast, nullptr, src.c_str(), SQInteger(src.size()), second, true))
      << (rootFromCaller ? "root from the caller: " : "translated before: ") << lastError();
    // Undo the swap, so that each record is released together with the root it was parsed with.
    if (rootFromCaller)
      std::swap(ast->root, other->root);
    sq_releaseASTData(v, other);
    sq_releaseASTData(v, ast);
    // A failed translation has already been reported above and may leave no prototype to dump, so
    // the listings are compared only if there is one.
    if (sq_type(second) == OT_FUNCPROTO)
    {
      EXPECT_EQ(dump_text(_funcproto(first)), dump_text(_funcproto(second)));
    }
  }
}

TEST_F(CodegenTest, SplitEntryPointsRefuseARecordWithoutTree)
{
  const auto prev = tsg_assertion_handler;
  // The old handler goes back in place right after the four calls, before any expectation is
  // evaluated.
  tsg_assertion_handler = &count_assert;
  g_asserts = 0;
  SQObjectPtr out;
  EXPECT_FALSE(SQCompilation::TranslateASTToBytecode(v, nullptr, nullptr, "", 0, out, true));
  // A record that was allocated but never parsed into has no root. It must be refused just like a
  // null record, and still be released by the caller.
  SQCompilation::SqASTData *empty = sq_allocateASTData(v);
  EXPECT_FALSE(SQCompilation::TranslateASTToBytecode(v, empty, nullptr, "", 0, out, true));
  SQCompilation::AnalyzeCode(v, nullptr, nullptr, "", 0);
  SQCompilation::AnalyzeCode(v, empty, nullptr, "", 0);
  sq_releaseASTData(v, empty);
  tsg_assertion_handler = prev;
  // Two translations and two analyses, each refused with exactly one assertion.
  EXPECT_EQ(g_asserts, 4);
  EXPECT_EQ(sq_type(out), OT_NULL);
}

TEST_F(CodegenTest, FailedTranslationCommitsNoDefaultDirective)
{
  const SQUnsignedInteger before = ss->_default_lang_features;
  // The directive asks for a new default for later compilations, which lives in the shared state.
  // The misplaced break lets the source parse but fails its translation, so the request must be
  // dropped.
  const std::string bad = "#default:forbid-root-table\nbreak";
  SQCompilation::SqASTData *ast = sq_parsetoast(v, bad.c_str(), SQInteger(bad.size()), "d.nut", SQFalse, SQTrue);
  ASSERT_NE(ast, nullptr);
  SQObjectPtr out;
  EXPECT_FALSE(SQCompilation::TranslateASTToBytecode(v, ast, nullptr, bad.c_str(), SQInteger(bad.size()), out, true));
  sq_releaseASTData(v, ast);
  EXPECT_EQ(ss->_default_lang_features, before);
  EXPECT_EQ(error.message, "'break' has to be in a loop block");
}

// The handler is a plain function pointer and can't capture anything, so it reaches the test's
// list through this pointer. While it is null nothing is recorded.
std::vector<std::string> *g_warnings = nullptr;
void record_warning(SQVM *, const SQCompilerDiagnostic *d)
{
  // Errors are left out and only the warning's text identifier is kept, which is what the test
  // counts.
  if (g_warnings && !d->isError)
    g_warnings->push_back(d->textId);
}

// Suppression comments reach the translation only when the tree kept them.
TEST_F(CodegenTest, KeptCommentsSuppressCodeGeneratorWarnings)
{
  // The comment at the end of the third line names the warning to silence. It can work only if the
  // parser passes comments on with the tree.
  const std::string src = "async function g() { return 1 }\nasync function f() {\n  return g() // -async-return-future\n}";
  std::vector<std::string> warnings;
  g_warnings = &warnings;
  const auto prevDiag = ss->_compilerdiaghandler;
  ss->_compilerdiaghandler = &record_warning;
  auto translate = [&](bool keepComments) {
    warnings.clear();
    SQCompilation::SqASTData *ast =
      sq_parsetoast(v, src.c_str(), SQInteger(src.size()), "w.nut", keepComments ? SQTrue : SQFalse, SQTrue);
    EXPECT_NE(ast, nullptr);
    SQObjectPtr out;
    EXPECT_TRUE(SQCompilation::TranslateASTToBytecode(v, ast, nullptr, src.c_str(), SQInteger(src.size()), out, true));
    sq_releaseASTData(v, ast);
    return std::count(warnings.begin(), warnings.end(), std::string("async-return-future"));
  };
  const auto withoutComments = translate(false);
  const auto withComments = translate(true);
  // Both are restored before the checks, because GTEST_SKIP leaves the function at once and
  // g_warnings points to a local vector.
  ss->_compilerdiaghandler = prevDiag;
  g_warnings = nullptr;
  // The run without comments is the control: if the warning doesn't occur there, its absence in
  // the other run would prove nothing.
  if (withoutComments == 0)
    GTEST_SKIP() << "this compiler reports no async-return-future warning";
  EXPECT_EQ(withoutComments, 1);
  EXPECT_EQ(withComments, 0);
}

// ---- bad input: odd bytes, deep nesting and every prefix of the corpus compile or fail cleanly

TEST_F(CodegenTest, OddBytesCompileOrFailCleanly)
{
  // Sources with a zero byte are built with an explicit length, since a plain literal would end at
  // that byte. The others hold bytes that aren't valid UTF-8, in a string, in a comment and as
  // code, or begin with a byte order mark.
  const std::string cases[] = {std::string("return 1\0return 2", 17), std::string("local s = \"a\0b\"\nreturn s", 23),
    "local s = \"\xff\xfe\xc3\"\nreturn s", "return \xc3\x28", "\xef\xbb\xbfreturn 1", std::string(1, '\0'),
    "local x = 1 // \xff\xff\nreturn x"};
  const int64_t before = liveBlocks();
  for (const std::string &src : cases)
  {
    const std::string oneShot = run(src);
    EXPECT_EQ(run(src, true), oneShot) << src;
  }
  // The last error may still hold an object from the final case, so it is dropped before the live
  // blocks are counted.
  v->_lasterror.Null();
  EXPECT_LE(liveBlocks(), before + 1);
}

TEST_F(CodegenTest, StatementsNestedToTheParsersLimit)
{
  for (int depth : {100, 240, 400})
  {
    std::string src = "local n = 0\n";
    // Even levels are if (n == 0), odd ones while (n < 1). All conditions hold on the way in
    // because n is still 0.
    for (int i = 0; i < depth; i++)
      src += (i % 2 ? "while (n < 1) {\n" : "if (n == 0) {\n");
    src += "n++\n";
    // Closes from the inside out, so the parity of i matches the opening loop. Each while gets a
    // break before its brace.
    for (int i = depth - 1; i >= 0; i--)
      src += (i % 2 ? "break }\n" : "}\n");
    src += "return n";
    const std::string oneShot = run(src);
    EXPECT_EQ(run(src, true), oneShot) << depth;
    // At 100 levels the source must run: n++ happens once in the middle and the result is 1. At
    // 400 it must fail to compile. For 240 only the agreement of both forms is required.
    if (depth <= 100)
    {
      EXPECT_EQ(oneShot, "1");
    }
    else if (depth > 250)
    {
      EXPECT_EQ(oneShot.rfind("compile error: ", 0), 0u) << oneShot;
    }
  }
}

std::vector<std::string> corpus_files()
{
  std::vector<std::string> out;
  // The listed names are relative to the script directory, so it is put in front to give paths
  // that can be opened.
  for (const std::string &n : nut_files(NIVLO_SCRIPT_DIR))
    out.push_back(std::string(NIVLO_SCRIPT_DIR) + "/" + n);
  return out;
}

// Nothing compiled is run: a prefix may loop forever. Closure hoisting off and on.
TEST_F(CodegenTest, EveryPrefixOfTheCorpusCompilesOrFailsCleanly)
{
  const std::vector<std::string> files = corpus_files();
  // With no files the loops below would do nothing and the test would pass without having checked
  // anything.
  ASSERT_FALSE(files.empty());
  const int64_t before = liveBlocks();
  for (const bool hoisting : {false, true})
  {
    sq_setcompilationoption(v, 2, hoisting ? SQTrue : SQFalse);
    const char *mode = hoisting ? " with hoisting" : "";
    for (const std::string &path : files)
    {
      const std::string src = read_text(path);
      // Runs up to and including the full size, so both the empty source and the complete file are
      // among the prefixes.
      for (size_t n = 0; n <= src.size(); n++)
      {
        const std::string prefix = src.substr(0, n);
        const SQInteger top = v->_top;
        // Global constants outlive a compilation. Without this, one form would see what the other,
        // or an earlier prefix, had declared, and the two outcomes would no longer be comparable.
        forgetGlobalConstants();
        const bool oneShot = pushCompiled(prefix, false);
        // Copied right away, because the split compile that follows may overwrite the last error.
        const std::string oneShotError = oneShot ? std::string() : lastError();
        forgetGlobalConstants();
        const bool split = pushCompiled(prefix, true);
        ASSERT_EQ(oneShot, split) << path << " prefix " << n << mode;
        if (!split)
        {
          ASSERT_EQ(lastError(), oneShotError) << path << " prefix " << n << mode;
        }
        // A successful pushCompiled leaves its closure on the stack. Going back to the saved
        // height covers none or both alike and keeps the stack from growing over thousands of
        // prefixes.
        v->Pop(v->_top - top);
      }
    }
  }
  // Turn hoisting off again, and drop the last error so that it doesn't count as a live block.
  sq_setcompilationoption(v, 2, SQFalse);
  v->_lasterror.Null();
  EXPECT_LE(liveBlocks(), before + 1);
}

// Every corpus file gives its expected result through the split form as well.
TEST_F(CodegenTest, ScriptCorpusSplit)
{
  for (const std::string &path : corpus_files())
  {
    const std::string src = read_text(path);
    // The first line may state what the script should give. If the file has no line break, find
    // returns npos and the whole text is taken.
    const std::string first = src.substr(0, src.find('\n'));
    forgetGlobalConstants();
    const std::string oneShot = run(src);
    forgetGlobalConstants();
    EXPECT_EQ(run(src, true), oneShot) << path;
    // The prefix "// result: " is 11 characters long and the rest must equal the outcome exactly.
    // For "// error: ", 10 characters, the rest only has to occur in it. A file with neither is
    // checked just for agreement between the two forms.
    if (first.rfind("// result: ", 0) == 0)
    {
      EXPECT_EQ(oneShot, first.substr(11)) << path;
    }
    else if (first.rfind("// error: ", 0) == 0)
    {
      EXPECT_NE(oneShot.find(first.substr(10)), std::string::npos) << path << ": " << oneShot;
    }
  }
}
} // namespace
