// The code generator's constants: compile-time evaluation with its messages, const and enum declarations,
// global constants across compilations, static memos with their scores and warnings, purity, and the type
// inference with its compile-time checks.
#include "testlib/codegenFixture.h"
#include <codegen_scan.h>
#include <constgen.h>
#include <parseapi.h>
#include <sqarray.h>
#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sravodiz.h>

namespace
{
using sqtest::has_line;
using sqtest::joined;

// Natives bump this counter and SetUp clears it, so a test can tell a stored result from a fresh
// run: the value returned looks the same either way, only the count differs. Tests that measure
// twice clear it again in between.
int g_calls = 0;

// A pure native that counts its calls and returns its argument.
SQInteger counting_native(HSRAVODIZVM v)
{
  g_calls++;
  // Index 1 is the receiver, so index 2 is the first script argument. Returning 1 tells the VM
  // that the value just pushed is the result.
  sq_push(v, 2);
  return 1;
}

// Registered as pure, so the purity rule lets the call through and the failure comes from running
// it. In a constant initializer this ends as "Failed to evaluate constant initializer call", not
// as the text thrown here.
SQInteger failing_native(HSRAVODIZVM v) { return sq_throwerror(v, "native refuses"); }

// Also registered as pure, so it really gets called at compile time. The tests then demand that
// the compilation fails and that the VM isn't left suspended.
SQInteger suspending_native(HSRAVODIZVM v) { return sq_suspendvm(v); }

// The body is harmless; what makes the evaluator refuse it is the cleared _purefunction flag that
// addNative gives it.
SQInteger impure_native(HSRAVODIZVM v)
{
  sq_pushnull(v);
  return 1;
}

class CodegenConst : public sqtest::CodegenTest
{
protected:
  void SetUp() override
  {
    CodegenTest::SetUp();
    g_calls = 0;
    // The table is created in the base fixture's shared state, which is why the base SetUp comes
    // first. Tests may add their own slots to it before compiling, as the deep table test does
    // with T.
    bindings = SQObjectPtr(SQTable::Create(ss, 0));
    addNative("pn", counting_native, true);
    addNative("failing", failing_native, true);
    addNative("suspending", suspending_native, true);
    addNative("impure", impure_native, false);
    // This is the same native as "impure": not pure, and returning null. The test that uses freeze
    // lists the compiled code without running it, so nothing there depends on what this body
    // returns.
    addNative("freeze", impure_native, false);
  }
  void TearDown() override
  {
    // Drop the table, and with it the natives it holds, while the base fixture's state still
    // exists; the order mirrors SetUp.
    bindings.Null();
    CodegenTest::TearDown();
  }
  void addNative(const char *name, SQFUNCTION fn, bool pure)
  {
    SQNativeClosure *nc = SQNativeClosure::Create(ss, fn, 0);
    // The flag is set straight on the closure. It is the only thing that separates the calls
    // accepted in constants and memos from the ones refused, as nothing looks into a native's
    // body.
    nc->_purefunction = pure ? 1 : 0;
    nc->_name = str(name);
    _table(bindings)->NewSlot(str(name), SQObjectPtr(nc));
  }

  // The closure of src's main function compiled with the natives as bindings, or null with `error` filled.
  SQObjectPtr closureOf(const std::string &src)
  {
    // A null prototype means that the compilation failed and the fixture's error holds the
    // message. Tests that count native runs keep the closure returned here and call it repeatedly,
    // since compiling again would start with new memos.
    SQFunctionProto *p = compile(src, &bindings);
    if (!p)
      return SQObjectPtr();
    return SQObjectPtr(SQClosure::Create(ss, p));
  }
  // Calls fn without arguments: the result described, or "error: <last error>".
  std::string call(SQObjectPtr fn)
  {
    const SQInteger top = v->_top;
    // The null is the receiver and counts as an argument, hence the 1 and the stack base of _top -
    // 1 in the call below.
    v->PushNull();
    SQObjectPtr res;
    const bool ok = v->Call(fn, 1, v->_top - 1, res, false);
    // Go back to the saved height rather than pop a fixed number, so that the stack is level after
    // a failed call as well.
    v->Pop(v->_top - top);
    if (!ok)
      return "error: " + lastError();
    if (sq_type(res) == OT_CLOSURE)
      return "<closure>";
    return describe(res);
  }
  // Compiles src with the natives and runs its main function once.
  std::string runWith(const std::string &src)
  {
    SQObjectPtr fn = closureOf(src);
    // A failed compilation is prefixed "compile error: " and a failed run "error: ". ConstEval
    // compares the whole text, so an error raised only at run time can't pass for one found at
    // compile time.
    if (sq_type(fn) == OT_NULL)
      return "compile error: " + error.message;
    return call(fn);
  }
  // Lists the compiled code without running it. With nested at -1 the main function is listed; 0
  // or more picks a function declared inside it, so 1 is the second one.
  std::vector<std::string> codeWith(const std::string &src, int nested = -1)
  {
    return code(src, nested, &bindings);
  }

  // Names that the compiled sources can use without declaring them. The table also owns the native
  // closures for the length of a test.
  SQObjectPtr bindings;
};

// Returns the index of the first line that starts with prefix, or lines.size() when there is none,
// so callers have to compare the result with the size before using it.
size_t line_of(const std::vector<std::string> &lines, const std::string &prefix)
{
  for (size_t i = 0; i < lines.size(); i++)
    if (lines[i].compare(0, prefix.size(), prefix) == 0)
      return i;
  return lines.size();
}

// The slot read lies inside the memo code: between the placeholder and the save.
bool readIsMemoised(const std::vector<std::string> &lines)
{
  // The trailing space keeps longer opcode names that begin with _OP_GET from matching.
  const size_t get = line_of(lines, "_OP_GET ");
  const size_t save = line_of(lines, "_OP_SAVE_STATIC_MEMO");
  // Both bounds are needed: in a listing of 6 lines with the read at 3 and no save, line_of gives
  // 6 for the save and 3 < 6 would wrongly hold. When only the key is memoised, its save comes
  // before the read and the answer is false.
  return get < lines.size() && save < lines.size() && get < save;
}

bool has_warning(const std::vector<std::string> &warnings, const std::string &w)
{
  // Entries have the form "id@line", for example "not-a-const@2", and are compared whole, so the
  // warning's line is checked along with its name.
  return std::find(warnings.begin(), warnings.end(), w) != warnings.end();
}

// ---- compile-time evaluation

struct EvalCase
{
  const char *source;
  const char *result; // the run's result, or the compile error when it starts with "error "
};

class ConstEval : public CodegenConst, public ::testing::WithParamInterface<EvalCase>
{};

TEST_P(ConstEval, GivesTheValueOrTheMessage)
{
  const EvalCase &c = GetParam();
  const std::string got = runWith(c.source);
  const std::string want = c.result;
  // rfind with position 0 can match only at the start. The 6 characters of "error " are dropped,
  // so "error integer division by zero" expects "compile error: integer division by zero".
  if (want.rfind("error ", 0) == 0)
    EXPECT_EQ(got, "compile error: " + want.substr(6)) << c.source;
  else
    EXPECT_EQ(got, want) << c.source;
}

// Some results by hand: (7 & 3) | (8 ^ 4) is 3 | 12 = 15; -1 >>> 60 leaves the top 4 of 64 set
// bits, 15; pn(21) * 2 is 42. The branch a ?: doesn't take is never looked up, so the unknown g
// passes there, but "true || impure()" is refused although its left side already decides. Of
// duplicate table keys the later one wins.
const EvalCase evalCases[] = {
  {"const A = 2 + 3 * 4\nreturn A", "14"},
  {"const F = 1 / 2.0\nreturn F", "0.5"},
  {"const S = \"a\" + 1 + 2.5\nreturn S", "\"a12.5\""},
  {"const B = (7 & 3) | (8 ^ (1 << 2))\nreturn B", "15"},
  {"const U = -1 >>> 60\nreturn U", "15"},
  {"const C = 3 <=> 5\nreturn C", "-1"},
  {"const L = 2 < 3 && 3 >= 3 && !(1 > 2) && 1 <= 1 && 1 == 1.0 && 1 != 2\nreturn L", "true"},
  {"const M = 7 % 4 - 1\nreturn M", "2"},
  {"const N = null ?? 5\nreturn N", "5"},
  {"const O = 0 || \"x\"\nreturn O", "\"x\""},
  {"const P = 0 && \"x\"\nreturn P", "0"},
  {"const T = typeof 1.5\nreturn T", "\"float\""},
  {"const I = \"a\" in {a = 1}\nreturn I", "true"},
  {"const J = 5 in [1, 2]\nreturn J", "false"},
  {"const K = class { x = 1 }\nreturn typeof K", "\"table\""},
  {"const K = class { x = 1 }\nreturn K.x", "1"},
  {"const T = {a = 1}\nconst B = T.a\nreturn B", "1"},
  {"const T = {a = 1}\nconst N = T?.b\nreturn N", "null"},
  {"const A = [10, 20]\nconst X = A[1]\nreturn X", "20"},
  {"const A = [10, 20]\nconst X = A?[5]\nreturn X", "null"},
  {"const T = {a = 1}\nconst X = T?[\"zz\"]\nreturn X", "null"},
  {"const Y = true ? 1 : g()\nreturn Y", "1"},
  {"const Z = false ? g() : 2\nreturn Z", "2"},
  {"const T = {f = impure}\nconst S = T.f()", "error Only calls to pure functions are allowed in constant expressions"},
  {"const T = {f = pn}\nconst S = T.f(4)\nreturn S", "4"},
  {"const X = {[1] = 1, [1] = 2}\nreturn X[1]", "2"},
  {"function [pure] sq(x) { return x * x }\nreturn 1", "1"},
  {"const function sq(x, k = 2 + 1) { return x * k }\nconst Q = sq(5)\nreturn Q", "15"},
  {"const function [pure] sq(x) { return x * x }\nconst Q = sq(sq(2))\nreturn Q", "16"},
  {"const P = pn(21) * 2\nreturn P", "42"},
  {"const D = 1 / 0", "error integer division by zero"},
  {"const E = -[1]", "error attempt to negate a array"},
  {"const G = ~1.5", "error attempt to perform a bitwise op on a non-integer"},
  {"const M = 1 instanceof 2", "error checking instance with non-class"},
  {"const T = {a = 1}\nconst C = T.b", "error Field 'b' not found in constant object"},
  {"const A = [1]\nconst C = A[3]", "error integer slot 3 not found in constant object"},
  {"const T = {a = 1}\nconst C = T[\"zz\"]", "error string slot zz not found in constant object"},
  {"local v = 1\nconst V = v", "error Identifier 'v' is not a compile-time constant"},
  {"const A = A", "error Identifier 'A' is not a compile-time constant"},
  {"const X = null ?? impure()", "error Only calls to pure functions are allowed in constant expressions"},
  {"const X = true || impure()", "error Only calls to pure functions are allowed in constant expressions"},
  {"const X = pn?(1)", "error Nullable calls are not supported in constant expressions"},
  {"const X = failing()", "error Failed to evaluate constant initializer call"},
  {"const X = suspending()", "error Failed to evaluate constant initializer call"},
  {"const function [pure] boom(x) { return x / 0 }\nconst B = boom(1)", "error Failed to evaluate constant initializer call"},
  {"local q = 1\nconst function f() { return q }", "error const function cannot have outer variables"},
  {"const X = ::y", "error root table access expression is not allowed in constant"},
  {"const X = clone {}", "error this unary expression is not allowed in constant"},
  {"const X = static 1", "error this unary expression is not allowed in constant"},
  {"#allow-compiler-internals\nconst X = $${ return 1 }", "error block statement is not allowed in constant"},
  {"local function f() { const X = base.x }", "error base expression is not allowed in constant"},
};

INSTANTIATE_TEST_SUITE_P(Codegen, ConstEval, ::testing::ValuesIn(evalCases));

TEST(CodegenConstTable, OneRowPerNodeKindWithTheRefusalTexts)
{
  int refused = 0;
  for (int i = 0; i < SQCompilation::TREE_OP_COUNT; i++)
  {
    const SQCompilation::ConstEvalRow &row = SQCompilation::constEvalTable[i];
    // The table is indexed by node kind, so its rows must stand in the order of the enumeration. A
    // kind inserted in the middle without its row shifts all later ones and fails here.
    EXPECT_EQ(int(row.op), i);
    // The text exists exactly for the refused kinds: a refused row without one would have nothing
    // to report, and a text on any other row would go unused.
    EXPECT_EQ(row.rule == SQCompilation::CER_REFUSED, row.what != nullptr) << i;
    refused += row.rule == SQCompilation::CER_REFUSED;
  }
  // Pins how many kinds are refused, so changing a rule to or from CER_REFUSED has to be done
  // knowingly, here as well.
  EXPECT_EQ(refused, 41);
  EXPECT_STREQ(SQCompilation::constEvalTable[SQCompilation::TO_IMPORT].what, "statement");
  EXPECT_STREQ(SQCompilation::constEvalTable[SQCompilation::TO_ENUM].what, "declaration");
  EXPECT_STREQ(SQCompilation::constEvalTable[SQCompilation::TO_MODEQ].what, "compound arithmetic expression");
}

TEST_F(CodegenConst, AConstantCompilesToOneLiteralLoad)
{
  // 3 * 4 + 2 is 14. The missing multiplication shows that the value was computed by the compiler
  // and not merely stored after run-time arithmetic.
  const std::vector<std::string> lines = codeWith("const A = 2 + 3 * 4\nreturn A");
  EXPECT_TRUE(has_line(lines, "_OP_LOADINT 2 14")) << joined(lines);
  EXPECT_FALSE(has_line(lines, "_OP_MUL")) << joined(lines);
  // An inline constant expression folds as well, inside a function too.
  const std::vector<std::string> f = codeWith("const H = 60\nlocal function f(x) { return H * 60 + x }", 0);
  EXPECT_TRUE(has_line(f, "_OP_LOADINT 2 3600")) << joined(f);
}

TEST_F(CodegenConst, AConstantArrayIsImmutableAtRunTime)
{
  EXPECT_EQ(runWith("const L = [1, 2]\nreturn L[1]"), "2");
  EXPECT_NE(runWith("const L = [1, 2]\nL[0] = 5\nreturn 1").find("error: trying to modify immutable"), std::string::npos)
    << runWith("const L = [1, 2]\nL[0] = 5\nreturn 1");
  // E is first copied to an ordinary local, and adding a slot through that local still fails, so
  // the protection goes with the value and not with the constant's name.
  EXPECT_NE(runWith("enum E { A = 1 }\nlocal e = E\ne.B <- 2\nreturn 1").find("immutable"), std::string::npos);
}

TEST_F(CodegenConst, EveryEvaluationLeavesTheVmStackAndLastErrorAsTheyWere)
{
  const char *good[] = {"const A = pn(1) + 2\nreturn A", "const T = {a = [1, 2]}\nconst B = T.a[0]\nreturn B",
    "const X = \"a\" in {a = 1}\nreturn X", "const N = {a = 1}?.b\nreturn N"};
  for (const char *src : good)
  {
    // Planted so that a successful compilation that clears or replaces the last error is caught;
    // an empty one would hide that.
    v->_lasterror = str("earlier error");
    const SQInteger top = v->_top;
    EXPECT_NE(compile(src, &bindings), nullptr) << src << ": " << error.message;
    EXPECT_EQ(v->_top, top) << src;
    EXPECT_EQ(lastError(), "earlier error") << src;
  }
  // Failures of different origin: a native that throws, one that suspends, and refusals by the
  // evaluator itself. All have to leave the stack level.
  const char *bad[] = {"const X = failing()", "const X = suspending()", "const X = 1 / 0", "const X = {a = 1}.b",
    "const X = -[1]", "const X = impure()"};
  for (const char *src : bad)
  {
    const SQInteger top = v->_top;
    EXPECT_EQ(compile(src, &bindings), nullptr) << src;
    EXPECT_EQ(v->_top, top) << src;
    // Unlike a success, a failed compilation does replace the last error, and the text must
    // contain the reported message.
    EXPECT_NE(lastError().find(error.message), std::string::npos) << src << ": " << lastError();
    EXPECT_FALSE(v->_suspended);
  }
  // A compile-time call runs the native once per evaluation.
  g_calls = 0;
  EXPECT_NE(compile("const A = pn(1)\nconst B = pn(2)", &bindings), nullptr);
  EXPECT_EQ(g_calls, 2);
}

TEST_F(CodegenConst, ErrorsPointAtTheNode)
{
  EXPECT_EQ(compile("const M = 1 instanceof 2", &bindings), nullptr);
  EXPECT_EQ(error.line, 1);
  // Columns count from 0 while lines count from 1: in "const M = 1 instanceof 2" the 1 is at
  // column 10 and the 2 at column 23.
  EXPECT_EQ(error.column, 23); // the right operand
  EXPECT_EQ(compile("const G = ~1.5", &bindings), nullptr);
  EXPECT_EQ(error.column, 11); // the operand
  EXPECT_EQ(compile("const A = [1]\nconst C = A[3]", &bindings), nullptr);
  EXPECT_EQ(error.line, 2);
  EXPECT_EQ(error.column, 12); // the key
}

TEST_F(CodegenConst, ASuspensionDuringACompileTimeCallFailsAndLeavesNoFrames)
{
  // Compiled from the host, the pure script function's native call is the one place that may suspend.
  const SQInteger calls = v->_callsstacksize;
  const SQInteger top = v->_top;
  // s is accepted because it is declared pure, and the suspension then happens one level deeper,
  // inside its call to the native. Both the frame of s and the evaluator's own call have to be
  // unwound, which the call stack size and _top below verify.
  EXPECT_EQ(compile("const function [pure] s() { return suspending() }\nconst X = s()", &bindings), nullptr);
  EXPECT_EQ(error.message, "Failed to evaluate constant initializer call");
  EXPECT_FALSE(v->_suspended);
  EXPECT_EQ(v->_callsstacksize, calls);
  EXPECT_EQ(v->_top, top);
  // A last ordinary compile and run shows that the VM is still usable after the refused
  // suspension.
  EXPECT_EQ(runWith("return 5"), "5");
}

// ---- declarations and global constants

TEST_F(CodegenConst, ScopedConstantsAndBindingsShadowGlobalOnes)
{
  EXPECT_EQ(runWith("global const G = 1\nreturn G"), "1");
  // The global G of the earlier compilation is seen; a scoped one of the same name shadows it in its block.
  EXPECT_EQ(runWith("local function f() { const H = 5\n return H }\nglobal const H = 1\nreturn f() * 10 + H"), "51");
  // The global G from the first run is still 1. A binding of the same name with the value 7 has to
  // win, and it is folded into a literal load just like a declared constant.
  SQObjectPtr b(SQTable::Create(ss, 0));
  _table(b)->NewSlot(str("G"), SQObjectPtr(SQInteger(7)));
  SQFunctionProto *p = compile("return G", &b);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(has_line(sqtest::code_lines(p), "_OP_LOADINT 2 7"));
}

TEST_F(CodegenConst, AGlobalConstantDeclaredAgainTakesTheNewValueUntilRewriteIsForbidden)
{
  EXPECT_EQ(runWith("global const R = 1\nreturn R"), "1");
  EXPECT_EQ(runWith("global const R = 2\nreturn R"), "2");
  // From here on a name already among the shared constants can't be declared again, be it as a
  // constant or as an enum.
  sq_forbidglobalconstrewrite(v, SQTrue);
  EXPECT_EQ(runWith("global const R = 3\nreturn R"),
    "compile error: Constant name 'R' conflicts with existing constant/enum/import");
  EXPECT_EQ(runWith("global enum R { A }\nreturn 1"),
    "compile error: Enum name 'R' conflicts with existing constant/enum/import");
  // Declared twice in one compilation: the staged one is seen too.
  EXPECT_EQ(runWith("global const Q = 1\nglobal const Q = 2\nreturn Q"),
    "compile error: Constant name 'Q' conflicts with existing constant/enum/import");
  sq_forbidglobalconstrewrite(v, SQFalse);
  // Still 2: neither of the refused declarations of R touched the stored value.
  EXPECT_EQ(runWith("return R"), "2");
}

TEST_F(CodegenConst, AFailedCompilationLeavesTheSharedConstantsAsTheyWere)
{
  // The unknown q fails the compilation only after W and WE were declared. Global constants are
  // staged during a compilation and reach ss->_consts only when it succeeds, so neither name may
  // be found there.
  EXPECT_EQ(compile("global const W = 1\nglobal enum WE { A }\nreturn q", &bindings), nullptr);
  SQObjectPtr out;
  EXPECT_FALSE(_table(ss->_consts)->Get(str("W"), out));
  EXPECT_FALSE(_table(ss->_consts)->Get(str("WE"), out));
  // The same name is free for a later compilation that succeeds, which then does publish its
  // value.
  EXPECT_EQ(runWith("global const W = 4\nreturn W"), "4");
  ASSERT_TRUE(_table(ss->_consts)->Get(str("W"), out));
  EXPECT_EQ(_integer(out), 4);
}

TEST_F(CodegenConst, EnumsAndConstantContainersAreStoredFrozen)
{
  ASSERT_NE(compile("global enum GE { A = 1 }\nglobal const GT = {x = 1}\nreturn 1", &bindings), nullptr);
  SQObjectPtr e, t;
  ASSERT_TRUE(_table(ss->_consts)->Get(str("GE"), e));
  ASSERT_TRUE(_table(ss->_consts)->Get(str("GT"), t));
  // The frozen mark is a flag on the object reference, so it is read from the values as fetched
  // from the shared table.
  EXPECT_TRUE(e._flags & SQOBJ_FLAG_IMMUTABLE);
  EXPECT_TRUE(t._flags & SQOBJ_FLAG_IMMUTABLE);
}

// ---- static memos

TEST_F(CodegenConst, AMemoisedCallRunsOnceUntilTheMemosAreReset)
{
  // pn(3) + 1 is 4. The first call of f runs pn and stores the result; the later ones read it,
  // which is why three calls leave g_calls at 1.
  SQObjectPtr main = closureOf("local function f() { return pn(3) + 1 }\nreturn f");
  ASSERT_NE(sq_type(main), OT_NULL) << error.message;
  SQObjectPtr f;
  {
    // The VM is called directly because the helper returns a description, while the test needs the
    // closure f itself to call it several times.
    const SQInteger top = v->_top;
    v->PushNull();
    ASSERT_TRUE(v->Call(main, 1, v->_top - 1, f, false));
    v->Pop(v->_top - top);
  }
  EXPECT_EQ(call(f), "4");
  EXPECT_EQ(call(f), "4");
  EXPECT_EQ(call(f), "4");
  EXPECT_EQ(g_calls, 1);
  // The reset is given main, yet it must also clear the memo inside the nested f, so the next call
  // runs pn a second time.
  sq_reset_static_memos(v, main);
  EXPECT_EQ(call(f), "4");
  EXPECT_EQ(g_calls, 2);
}

TEST_F(CodegenConst, NoAutomaticMemoAtTheTopLevelOrWithoutTheOptimizer)
{
  // The main function itself is called twice and pn runs both times, as its body gets no memo of
  // its own accord.
  SQObjectPtr top = closureOf("return pn(3) + 1");
  ASSERT_NE(sq_type(top), OT_NULL);
  call(top);
  call(top);
  EXPECT_EQ(g_calls, 2);
  EXPECT_FALSE(has_line(codeWith("return pn(3) + 1"), "_OP_SAVE_STATIC_MEMO"));

  g_calls = 0;
  // Here the call does sit in a nested function, so only the directive explains why three calls of
  // f run pn three times.
  SQObjectPtr plain = closureOf("#disable-optimizer\nlocal function f() { return pn(3) }\nf()\nf()\nreturn f()");
  ASSERT_NE(sq_type(plain), OT_NULL);
  EXPECT_EQ(call(plain), "3");
  EXPECT_EQ(g_calls, 3);

  // An explicit static memoises at the top level as well.
  g_calls = 0;
  // Two calls of this main function run pn once: the written-out static isn't bound by the
  // top-level rule above.
  SQObjectPtr expl = closureOf("return static pn(3)");
  call(expl);
  call(expl);
  EXPECT_EQ(g_calls, 1);
}

TEST_F(CodegenConst, ALonePureFunctionLiteralIsNeverMemoised)
{
  const std::vector<std::string> lines = codeWith("local function f() { return function(x) { return x } }", 0);
  EXPECT_FALSE(has_line(lines, "_OP_SAVE_STATIC_MEMO")) << joined(lines);
}

TEST_F(CodegenConst, ExplicitStaticWarnsAndCompilesAnyway)
{
  // x + 1 changes with the argument while a memo keeps its first value, hence the warning. It
  // stays a warning: the compilation must still give a prototype.
  ASSERT_NE(compile("local function f(x) {\n  return static (x + 1)\n}", &bindings), nullptr) << error.message;
  EXPECT_TRUE(has_warning(warnings, "not-a-const@2")) << joined(warnings);
  // Cleared by hand, so that each check sees the warnings of one compilation only.
  warnings.clear();
  ASSERT_NE(compile("local function f() {\n  return static 5\n}", &bindings), nullptr);
  EXPECT_TRUE(has_warning(warnings, "static-too-simple@2")) << joined(warnings);
  warnings.clear();
  ASSERT_NE(compile("local function f() {\n  return static (5)\n}", &bindings), nullptr);
  EXPECT_TRUE(has_warning(warnings, "static-too-simple@2")) << joined(warnings);
  warnings.clear();
  // A pure call with a constant argument is what static is meant for: neither too simple nor
  // dependent on a variable, so there is no warning.
  ASSERT_NE(compile("local function f() {\n  return static pn(5)\n}", &bindings), nullptr);
  EXPECT_TRUE(warnings.empty()) << joined(warnings);
}

TEST_F(CodegenConst, ContainersAreMemoisedOnlyUnderAutoFreeze)
{
  // Without the directive the caller may change the array it gets. A memo would hand that same
  // changed array to the next call, so a new one is built each time.
  const std::vector<std::string> plain = codeWith("local function f() { return [1, 2] }", 0);
  EXPECT_FALSE(has_line(plain, "_OP_SAVE_STATIC_MEMO")) << joined(plain);
  EXPECT_FALSE(has_line(plain, "_OP_FREEZE")) << joined(plain);
  const std::vector<std::string> frozen = codeWith("#allow-auto-freeze\nlocal function f() { return [1, 2] }", 0);
  EXPECT_TRUE(has_line(frozen, "_OP_FREEZE")) << joined(frozen);
  EXPECT_TRUE(has_line(frozen, "_OP_SAVE_STATIC_MEMO 1 32768")) << joined(frozen);
  // At the top level the two effects part: the array is frozen, but it gets no memo.
  const std::vector<std::string> top = codeWith("#allow-auto-freeze\nlocal a = [1, 2]\nreturn a");
  EXPECT_TRUE(has_line(top, "_OP_FREEZE")) << joined(top);
  EXPECT_FALSE(has_line(top, "_OP_SAVE_STATIC_MEMO")) << joined(top);
  // The frozen result refuses changes.
  EXPECT_NE(runWith("#allow-auto-freeze\nlocal a = [1, 2]\na[0] = 3\nreturn a").find("immutable"), std::string::npos);
}

TEST_F(CodegenConst, SlotReadsScoreOnConstantShapesOnly)
{
  // Keys that are pure calls make the read expensive enough to memoise, when the receiver is constant data;
  // otherwise only the key is memoised.
  EXPECT_TRUE(readIsMemoised(codeWith("const A = [1, 2]\nlocal function f() { return A[pn(1)] }", 0)));
  EXPECT_TRUE(readIsMemoised(codeWith("local function f() { let a = freeze([1, 2])\n return a[pn(1)] }", 0)));
  EXPECT_FALSE(readIsMemoised(codeWith("local function f() { local a = [1, 2]\n return a[pn(1)] }", 0)));
  // A string literal's pure method.
  SQObjectPtr err;
  // Builds a class with one pure native method and makes it the default methods of strings in the
  // shared state, so that "abc".plen(...) resolves to a pure call during compilation.
  SQObjectPtr cls(SQClass::Create(v, ss, nullptr, err));
  SQNativeClosure *len = SQNativeClosure::Create(ss, counting_native, 0);
  len->_purefunction = 1;
  _class(cls)->NewSlot(ss, str("plen"), SQObjectPtr(len), false);
  ss->_string_default_type_methods = cls;
  EXPECT_TRUE(has_line(codeWith("local function f() { return \"abc\".plen(pn(1)) }", 0), "_OP_SAVE_STATIC_MEMO"));
}

TEST_F(CodegenConst, ConstantTablesDeeperThanEightyLevelsAreNotSimple)
{
  // Deeper than the parser lets a source nest them: made here and given as a binding.
  auto nested = [this](int levels) {
    SQObjectPtr t(SQInteger(1));
    // Wraps the value 1 in the given number of tables: 2 levels give {a = {a = 1}}. The result
    // then takes the place of an earlier T in the bindings.
    for (int i = 0; i < levels; i++)
    {
      SQObjectPtr outer(SQTable::Create(ss, 0));
      _table(outer)->NewSlot(str("a"), t);
      t = outer;
    }
    _table(bindings)->NewSlot(str("T"), t);
    return codeWith("local function f() { return T[pn(\"a\")] }", 0);
  };
  // Exactly at the limit: 80 levels still count as constant data and the whole read is memoised,
  // with 81 only the key is.
  EXPECT_TRUE(readIsMemoised(nested(80))) << joined(nested(80));
  EXPECT_FALSE(readIsMemoised(nested(81))) << joined(nested(81));
}

TEST_F(CodegenConst, TheMemoLimitsOfAFunction)
{
  // Each "static [1]" needs a memo of its own, so the list asks for 32769 of them, one more than a
  // function may have.
  std::string many = "#disable-optimizer\nreturn [";
  for (int i = 0; i < 32769; i++)
    many += "static [1],";
  many += "]";
  EXPECT_EQ(compile(many, &bindings), nullptr);
  EXPECT_EQ(error.message, "too many static memos in function");
  // The last item "static [1]," has 11 characters; with the closing bracket and the comma before
  // the item that makes 13. What is left is a list of 32768 memos, the largest number accepted.
  many.erase(many.size() - 13);
  many += "]";
  EXPECT_NE(compile(many, &bindings), nullptr) << error.message;

  // The other limit: a single memo, but with so many elements that the code between its start and
  // its save gets too long.
  std::string big = "#disable-optimizer\nreturn static [";
  for (int i = 0; i < 33000; i++)
    big += "1,";
  big += "]";
  EXPECT_EQ(compile(big, &bindings), nullptr);
  EXPECT_EQ(error.message, "static expression is too big");
}

TEST_F(CodegenConst, AVariableInitialisedFromConstantsIsMarked)
{
  // An immutable binding from a constant expression scores as constant itself.
  EXPECT_TRUE(has_line(codeWith("const H = 60\nlocal function f() { let m = H * 60\n return pn(m) }", 0),
    "_OP_SAVE_STATIC_MEMO"));
  // The counterpart: this m depends on the parameter x, so pn(m) may differ from call to call and
  // must not be stored.
  EXPECT_FALSE(has_line(codeWith("local function f(x) { let m = x * 60\n return pn(m) }", 0), "_OP_SAVE_STATIC_MEMO"));
}

// ---- types

struct TypeCase
{
  const char *source;
  // Compared with the whole error message. When it is set, the check field isn't looked at.
  const char *message; // null: compiles
  int nested;
  bool check; // with a run-time check in the listing
};

class ConstTypes : public CodegenConst, public ::testing::WithParamInterface<TypeCase>
{};

TEST_P(ConstTypes, ChecksAtCompileTimeOrRunTime)
{
  const TypeCase &c = GetParam();
  // A failed compilation doesn't stop codeWith: the returned lines then say "compile error" and
  // the fixture's error holds the message.
  const std::vector<std::string> lines = codeWith(c.source, c.nested);
  if (c.message)
  {
    EXPECT_EQ(error.message, c.message) << c.source;
    return;
  }
  // Without this a source that fails to compile would pass as a case that expects no run-time
  // check, since its listing has none.
  ASSERT_FALSE(has_line(lines, "compile error")) << c.source << ": " << joined(lines);
  // Compared in both directions: a check that inference should have made needless fails the case
  // just like a missing one.
  EXPECT_EQ(has_line(lines, "_OP_CHECK_TYPE"), c.check) << c.source << "\n" << joined(lines);
}

const char *const ASYNC_INT = "call to async function returns a Future, not 'int'; did you mean 'await af(...)'?";

// Three outcomes are possible: the inferred type fits and no check is emitted, it can't fit and
// compilation fails, or it is unknown and a run-time check stays. int + float counts as float, and
// string + int as string. A test against null narrows only the branch where the value is known not
// to be null, and g?() adds null to the declared result type.
const TypeCase typeCases[] = {
  {"local x: int = 5\nreturn x", nullptr, -1, false},
  {"local x: int = \"s\"", "expression of type 'string' cannot be assigned to type 'int'", -1, false},
  {"local function f(a) { local x: int = a\n return x }", nullptr, 0, true},
  {"local function f(a: int, b: float) { local x: float = a + b\n return x }", nullptr, 0, false},
  {"local function f(a: int, b: int) { local x: int = a + b\n return x }", nullptr, 0, false},
  {"local function f(a: string, b: int) { local x: string = a + b\n return x }", nullptr, 0, false},
  {"local function f(a: int|null) { local x: int = a != null ? a : 0\n return x }", nullptr, 0, false},
  {"local function f(a: int|null) { local x: int = a == null ? a : 0\n return x }",
   "expression of type 'int|null' cannot be assigned to type 'int'", 0, false},
  {"local function f(a: int|null) { local x: int = a == null ? 0 : a\n return x }", nullptr, 0, false},
  {"function g(): int { return 1 }\nlocal x: int = g()\nreturn x", nullptr, -1, false},
  {"function g(): int { return 1 }\nlocal x: int = g?()\nreturn x",
   "expression of type 'int|null' cannot be assigned to type 'int'", -1, false},
  {"function g(): int { return 1 }\nlocal x: int|null = g?()\nreturn x", nullptr, -1, false},
  {"async function af(): int { return 1 }\nlocal x: int = af()", ASYNC_INT, -1, false},
  {"async function af(): int { return 1 }\nlocal function f(p: int = af()) {}", ASYNC_INT, -1, false},
  {"async function af(): int { return 1 }\nlocal x: int = 0\nx = af()", ASYNC_INT, -1, false},
  {"async function af(): int { return 1 }\nlocal function f(): int { return af() }", ASYNC_INT, -1, false},
  {"local x: int = (async function(): int { return 1 })()",
   "call to async function returns a Future, not 'int'; did you mean 'await the function(...)'?", -1, false},
  {"async function af(): int { return 1 }\nasync function h() { local x: int = await af()\n return x }", nullptr, 1, false},
  {"async function af(): int { return 1 }\nlocal x = af()\nreturn x", nullptr, -1, false},
  // An assignable local tells only its declared type, and does not resolve as a callee.
  {"let function [pure] pf(z): int { return z }\nlocal function f(z) { local x = pf(z)\n x = \"s\"\n local y: int = x\n return y }",
   nullptr, 1, true},
  {"local g = async function() {}\ng = function(): int { return 1 }\nlocal y: int = g()\nreturn y", nullptr, -1, true},
  {"let function [pure] pf(z): int { return z }\nlocal function f(z) { let x = pf(z)\n local y: int = x\n return y }",
   nullptr, 1, false},
  {"local function f(): int { return \"s\" }", "expression of type 'string' cannot be assigned to type 'int'", -1, false},
  {"local function f(a): int { return a }", nullptr, 0, true},
  {"const C = 3\nlocal x: int = C\nreturn x", nullptr, -1, false},
  {"local x: string = typeof 1\nreturn x", nullptr, -1, false},
};

INSTANTIATE_TEST_SUITE_P(Codegen, ConstTypes, ::testing::ValuesIn(typeCases));

TEST_F(CodegenConst, LongChainsOfInitializersEndInARunTimeCheck)
{
  // Each binding is initialised from the one before, across three nested functions: 750 steps back to the
  // literal; inference gives up past its depth and the run-time check stays.
  auto chain = [](int perFunction) {
    std::string src;
    std::string prev = "1";
    for (int f = 0; f < 3; f++)
    {
      src += "local function f" + std::to_string(f) + "() {\n";
      for (int i = 0; i < perFunction; i++)
      {
        // The letter changes with the function, giving a0, a1 and so on, then b0, then c0. No name
        // repeats, so each binding refers to the one just before it, also across a function
        // boundary.
        const std::string name = std::string(1, char('a' + f)) + std::to_string(i);
        src += "let " + name + " = " + prev + "\n";
        prev = name;
      }
    }
    src += "local x: int = " + prev + "\nreturn x\n}\n}\n}";
    return src;
  };
  auto innermost = [this](const std::string &src) {
    SQFunctionProto *p = compile(src, &bindings);
    EXPECT_NE(p, nullptr) << error.message;
    if (!p)
      return std::vector<std::string>();
    // Each function holds just one other, so taking the first nested prototype three times leads
    // from main to f2, where x is declared.
    for (int i = 0; i < 3; i++)
      p = _funcproto(p->_functions[0]);
    return sqtest::code_lines(p);
  };
  // 3 * 250 = 750 steps are too many to follow, while 3 * 100 = 300 still lead back to the literal
  // 1 and make the check needless.
  EXPECT_TRUE(has_line(innermost(chain(250)), "_OP_CHECK_TYPE"));
  EXPECT_FALSE(has_line(innermost(chain(100)), "_OP_CHECK_TYPE"));
}

TEST_F(CodegenConst, ReassignedPureLocalIsNotRunAtCompileTime)
{
  // A call of a `local` that first held a pure function is neither memoised nor folded.
  const std::vector<std::string> lines = codeWith(
    "local function f() { local pf = function [pure] (z) { return z }\n pf = @(z) z + 1\n return pf(1) }", 0);
  EXPECT_FALSE(has_line(lines, "_OP_SAVE_STATIC_MEMO")) << joined(lines);
  // The second function is the one called, giving 1 + 1 = 2. Folding or storing the call on the
  // strength of the first function would give 1.
  EXPECT_EQ(runWith("local pf = function [pure] (z) { return z }\npf = @(z) z + 1\nlocal function f() { return pf(1) }\nreturn f()"),
    "2");
}

TEST_F(CodegenConst, RedundantAwaitAndAsyncReturnFutureWarn)
{
  // g declares that it returns int, so there is no Future to wait for. Nothing declares what pn
  // returns, and awaiting its result below therefore passes without a warning.
  ASSERT_NE(compile("function g(): int { return 1 }\nasync function h() {\n  return await g()\n}", &bindings), nullptr)
    << error.message;
  EXPECT_TRUE(has_warning(warnings, "redundant-await@3")) << joined(warnings);
  warnings.clear();
  ASSERT_NE(compile("async function h() {\n  return await pn(1)\n}", &bindings), nullptr);
  EXPECT_TRUE(warnings.empty()) << joined(warnings);
  warnings.clear();
  ASSERT_NE(compile("async function af(): int { return 1 }\nasync function h() {\n  return af()\n}", &bindings), nullptr);
  EXPECT_TRUE(has_warning(warnings, "async-return-future@3")) << joined(warnings);
  warnings.clear();
  ASSERT_NE(compile("async function af(): int { return 1 }\nasync function h() {\n  return await af()\n}", &bindings),
    nullptr);
  EXPECT_TRUE(warnings.empty()) << joined(warnings);
}

TEST_F(CodegenConst, AKeptTreeCompiledAgainInfersAnew)
{
  const char *src = "local x: int = G\nreturn x";
  SQCompilation::SqASTData *ast =
    SQCompilation::ParseToAST(SQCompilation::compiler_vm_of(v), src, strlen(src), "kept.nut", false, true);
  ASSERT_NE(ast, nullptr);
  // Each run gets a new arena, context and visitor over the same tree, so whatever carries over
  // from one run to the next can only sit in the tree's nodes. The visitor's scope ends before the
  // arena it uses is released.
  auto generate = [&]() {
    Arena arena(ctx, "Codegen");
    SQCompilation::SQCompilationContext cc(v, &arena, "kept.nut", src, strlen(src), nullptr, true);
    SQObjectPtr out;
    bool ok;
    {
      SQCompilation::CodeGenVisitor gen(&arena, nullptr, v, "kept.nut", cc);
      error = sqtest::CompileError();
      ok = gen.generate(ast->root, out);
    }
    arena.release();
    return ok;
  };
  _table(ss->_consts)->NewSlot(str("G"), SQObjectPtr(SQInteger(1)));
  EXPECT_TRUE(generate()) << error.message;
  // G changes from an integer to a string between the runs. If the type inferred for the node in
  // the first run were kept, the second would accept the assignment to an int.
  _table(ss->_consts)->NewSlot(str("G"), str("text"));
  EXPECT_FALSE(generate());
  EXPECT_EQ(error.message, "expression of type 'string' cannot be assigned to type 'int'");
  SQCompilation::releaseASTData(ctx, ast);
}

// ---- the capture scan of loop bodies

TEST_F(CodegenConst, CaptureScanFindsNamesOnlyInsideFunctionLiterals)
{
  // Uses outside a function literal don't count, a literal nested in another does, and names must
  // match whole: kk and vv are not k and v.
  const struct
  {
    const char *source;
    bool found;
  } cases[] = {
    {"k + v", false},
    {"local f = function() { return v }", true},
    {"local f = @() @() k", true},
    {"local f = function() { return kk + vv }", false},
    {"local f = function() { return w }", false},
  };
  for (const auto &c : cases)
  {
    SQCompilation::SqASTData *ast = SQCompilation::ParseToAST(SQCompilation::compiler_vm_of(v), c.source,
      strlen(c.source), "scan.nut", false, false);
    ASSERT_NE(ast, nullptr) << c.source;
    // One scan looks for both loop variables and reports a hit for either.
    SQCompilation::CaptureScanVisitor scan("k", "v");
    ast->root->visit(&scan);
    EXPECT_EQ(scan.found, c.found) << c.source;
    SQCompilation::releaseASTData(ctx, ast);
  }
}

// ---- listing goldens of the memo code

struct MemoGolden
{
  // Serves both as the golden's file name, "const_" + name + ".txt", and as the test's suffix. It
  // must therefore be unique within the list and, for GoogleTest, made of letters, digits and
  // underscores only.
  const char *name;
  const char *source;
};

class ConstGolden : public CodegenConst, public ::testing::WithParamInterface<MemoGolden>
{};

TEST_P(ConstGolden, BytecodeGoldenOfSource)
{
  SQFunctionProto *p = compile(GetParam().source, &bindings);
  ASSERT_NE(p, nullptr) << error.message;
  EXPECT_TRUE(sqtest::matches_golden(std::string("const_") + GetParam().name + ".txt", sqtest::dump_text(p)));
}

// The first two pin the code around a memo, once found by the optimizer and once asked for with
// static. The other two pin what is left out: the arithmetic on a constant, and the checks on
// declared types that inference has settled.
const MemoGolden memoGoldens[] = {
  {"auto_memo", "local function f(x) {\n  return x + pn(3)\n}"},
  {"explicit_memo", "local function f() {\n  return static (pn(2) * 3)\n}"},
  {"inline_const", "const H = 60\nlocal function f(x) {\n  local m = H * 60\n  return m + x\n}"},
  {"typed_no_check", "local function f(a: int, b: int) {\n  local x: int = a * b\n  local y: int = b\n  return x + y\n}"},
};

INSTANTIATE_TEST_SUITE_P(Codegen, ConstGolden, ::testing::ValuesIn(memoGoldens),
  [](const ::testing::TestParamInfo<MemoGolden> &i) { return std::string(i.param.name); });
} // namespace
