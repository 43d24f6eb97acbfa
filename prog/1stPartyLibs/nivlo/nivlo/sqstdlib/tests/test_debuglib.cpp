// The debug library: stack and locals inspection, function signatures of every kind of function, documentation,
// the watchdog calls, garbage collection and the build facts.
#include "sqstd_test_fixture.h"
#include <gtest/gtest.h>
#include <perfMon/tmv_refClock.h>
#include <sqclosure.h>
#include <sqstdlib/sqstdaux.h>
#include <sqstdlib/sqstddebug.h>
#include <sqtable.h>

namespace
{
SQInteger native_nothing(HSRAVODIZVM) { return 0; }
SQInteger native_other(HSRAVODIZVM) { return 0; }

// setdoc(subject, text): attaches a docstring to a table, class or function.
SQInteger native_setdoc(HSRAVODIZVM v)
{
  HSQOBJECT o;
  const char *text = nullptr;
  sq_getstackobj(v, 2, &o);
  sq_getstring(v, 3, &text);
  return SQ_FAILED(sq_setobjectdocstring(v, &o, text)) ? SQ_ERROR : 0;
}

SQBool custom_hook(HSRAVODIZVM, SQBool) { return SQTrue; }
} // namespace

class SqStdDebugLib : public SqStdFixture
{
protected:
  void SetUp() override
  {
    SqStdFixture::SetUp();
    v->Push(bindings());
    sqstd_register_debuglib(v);
    v->Pop();
    bind("setdoc", &native_setdoc);
    // The collector must see the bindings as reachable: they are pinned like a host's handle.
    pinned = bindings();
    sq_addref_refcounted(v, &pinned);
  }
  void TearDown() override
  {
    sq_release_refcounted(v, &pinned);
    SqStdFixture::TearDown();
  }
  // A native closure of fn named `name` with the parameter check, bound as `name`.
  void bindChecked(const char *name, SQFUNCTION fn, SQInteger nparamscheck, const char *typemask)
  {
    sq_newclosure(v, fn, 0);
    sq_setnativeclosurename(v, -1, name);
    sq_setparamscheck(v, nparamscheck, typemask);
    _table(bindings())->NewSlot(str(name), v->Top());
    v->Pop();
  }
  std::string run(const std::string &src) { return runSource(src, "dbg.nut"); }

  HSQOBJECT pinned{};
};

TEST_F(SqStdDebugLib, BuildInfoHasExactlyItsFiveSlots)
{
  EXPECT_EQ(run("return getbuildinfo()"),
    "{\"charsize\": 1, \"floatsize\": 4, \"gc\": \"enabled\", \"intsize\": 8, \"version\": \"4.37.0\"}");
}

TEST_F(SqStdDebugLib, StackInfosDescribeEachFrameAndNothingBeyond)
{
  // A frame inside a call reports the line its next instruction is on, so each call is followed on its line.
  EXPECT_EQ(run("function f(a) {\n"
                "  local b = a + 1\n"
                "  let i = getstackinfos(1); return [i.func, i.src, i.line, i.locals.a, i.locals.b, \"this\" in i.locals, i.len()]\n"
                "}\n"
                "function g() {\n"
                "  return getstackinfos(2)\n"
                "}\n"
                "let outer = g(); return [f(4), outer.func, outer.line, \"g\" in outer.locals]\n"),
    "[[\"f\", \"dbg.nut\", 3, 4, 5, true, 4], \"__main__\", 8, true]");
  EXPECT_EQ(run("return getstackinfos(0)"),
    "{\"func\": \"getstackinfos\", \"line\": -1, \"locals\": {}, \"src\": \"NATIVE\"}");
  EXPECT_EQ(run("return [getstackinfos(2), getstackinfos(1000), getstackinfos(-1)]"), "[null, null, null]");
}

TEST_F(SqStdDebugLib, GetLocalsHidesInternalNamesUnlessAsked)
{
  EXPECT_EQ(run("function f(a, b) { local c = a + b\n return getlocals() }\nreturn f(1, 2)"),
    "{\"a\": 1, \"b\": 2, \"c\": 3}");
  EXPECT_EQ(run("function f(a, b) { return getlocals(1, true).keys().sort() }\nreturn f(1, 2)"),
    "[\"a\", \"b\", \"this\"]");
  EXPECT_EQ(run("function f(a, ...) { return [getlocals(), getlocals(1, true).vargv.len()] }\nreturn f(1, 2, 3)"),
    "[{\"a\": 1}, 2]");
  // Outer variables come first; a native frame and levels beyond the stack have none.
  EXPECT_EQ(run("local x = 7\nfunction f() { return [getlocals(), getlocals(0), getlocals(50), getlocals(-1)] ?? x }\n"
                "return f()"),
    "[{\"x\": 7}, {}, {}, {}]");
}

TEST_F(SqStdDebugLib, CallStackTextAndStackTop)
{
  const std::string text = run("function g() { return format_call_stack_string() }\nreturn g()");
  EXPECT_NE(text.find("CALLSTACK"), std::string::npos) << text;
  EXPECT_NE(text.find("*FUNCTION [g()] dbg.nut:1"), std::string::npos) << text;
  EXPECT_EQ(run("return get_stack_top()"), "1");
}

TEST_F(SqStdDebugLib, ScriptFunctionInfo)
{
  // `this` of a script function takes what a method's receiver may be.
  EXPECT_EQ(run("function f(a, b = 1) { return print(a) }\nreturn get_function_info_table(f)"),
    "{\"argNames\": [\"a\", \"b\"], \"argTypeMask\": [-1, -1], \"doc\": null, \"ellipsisArgTypeMask\": 0, "
    "\"fastcall\": false, \"functionName\": \"f\", \"native\": false, \"nodiscard\": false, \"objectTypeMask\": 49313, "
    "\"pure\": false, \"requiredArgs\": 1, \"returnTypeMask\": -1}");
  EXPECT_EQ(run("function [pure] g(x: int, y: string|null = null): int { return x }\n"
                "let t = get_function_info_table(g)\n"
                "return [t.argTypeMask, t.returnTypeMask, t.pure, t.requiredArgs, get_function_decl_string(g)]"),
    "[[2, 17], 2, true, 1, \"pure (table|userdata|instance|class|null).g(x: int, [y: string|null]): int\"]");
  // The variadic parameter is the ellipsis; the required count still counts it.
  EXPECT_EQ(run("function h(a, ...) {}\nlet t = get_function_info_table(h)\n"
                "return [t.argNames, t.ellipsisArgTypeMask, t.requiredArgs]"),
    "[[\"a\"], -1, 2]");
  EXPECT_EQ(run("return get_function_decl_string(@(p) print(p))"),
    "\"(table|userdata|instance|class|null).(dbg.nut:1)(p): any\"");
}

TEST_F(SqStdDebugLib, NativeFunctionInfo)
{
  // From its declaration: the parsed declaration, the stored text itself and the docstring.
  EXPECT_EQ(run("let t = get_function_info_table(type_mask_to_string)\n"
                "return [t.native, t.functionName, t.argNames, t.argTypeMask, t.returnTypeMask, t.requiredArgs, t.doc,"
                " get_function_decl_string(type_mask_to_string)]"),
    "[true, \"type_mask_to_string\", [\"mask\"], [2], 16, 1, \"Convert type mask to human-readable string\", "
    "\"type_mask_to_string(mask: int): string\"]");

  // Without one: names made with "arg%d", masks from the type-check list or any type beyond it.
  bindChecked("three", &native_nothing, 3, nullptr);
  bindChecked("atleast", &native_other, -2, ".sn");
  bindChecked("exact", &native_nothing, 2, "tss");
  EXPECT_EQ(run("let t = get_function_info_table(three)\n"
                "return [t.requiredArgs, t.argNames, t.argTypeMask, t.objectTypeMask, t.ellipsisArgTypeMask, "
                "t.returnTypeMask, t.doc, t.native]"),
    "[2, [\"arg1\", \"arg2\"], [-1, -1], 49313, 0, -1, null, true]");
  EXPECT_EQ(run("let t = get_function_info_table(atleast)\n"
                "return [t.requiredArgs, t.argNames, t.argTypeMask, t.objectTypeMask, t.ellipsisArgTypeMask]"),
    "[1, [\"arg1\", \"arg2\"], [16, 6], -1, -1]");
  // The information counts every type-checked argument; the text of an exact-count native only the required.
  EXPECT_EQ(run("return [get_function_info_table(exact).argNames, get_function_decl_string(exact), "
                "get_function_decl_string(atleast), get_function_decl_string(three)]"),
    "[[\"arg1\", \"arg2\"], \"table.exact(arg1: string): any\", \"atleast(arg1: string, [arg2: number], ...): any\", "
    "\"(table|userdata|instance|class|null).three(arg1, arg2): any\"]");
}

TEST_F(SqStdDebugLib, FunctionInfoOfWhatIsNoFunction)
{
  // The declarations let only functions through; a native without a name has no declaration text.
  EXPECT_NE(run("return get_function_info_table(5)").find("invalid type"), std::string::npos);
  EXPECT_NE(run("return get_function_decl_string({})").find("invalid type"), std::string::npos);
  sq_newclosure(v, &native_nothing, 0);
  _table(bindings())->NewSlot(str("anon"), v->Top());
  v->Pop();
  EXPECT_EQ(run("return [get_function_decl_string(anon), get_function_info_table(anon).functionName]"), "[null, null]");
}

TEST_F(SqStdDebugLib, DocOfEverySubjectKind)
{
  EXPECT_EQ(run("class C {}\nsetdoc(C, \"the class\")\n"
                "let t = {}\nsetdoc(t, \"the table\")\n"
                "function f() {}\nsetdoc(f, \"the function\")\n"
                "function g() {}\n"
                "return [doc(C), doc(C()), doc(t), doc(f), doc(g), doc({}), doc(class {}), doc(doc)]"),
    "[\"the class\", \"the class\", \"the table\", \"the function\", null, null, null, "
    "\"Returns a documentation string for a function, class, or table\"]");
  EXPECT_NE(run("return doc(5)").find("invalid type"), std::string::npos);
}

TEST_F(SqStdDebugLib, WatchdogCalls)
{
  EXPECT_EQ(run("return [set_script_watchdog_timeout_msec(100), set_script_watchdog_timeout_msec(-5), "
                "set_script_watchdog_timeout_msec(0)]"),
    "[0, 100, 0]");
  EXPECT_EQ(ss->_watchdog_timeout_msec, 0u);

  // A kick starts a new period; without one the hook expires only after the timeout, then starts anew.
  ss->_watchdog_last_kick_msec = 0;
  EXPECT_EQ(run("script_watchdog_kick()\nreturn 1"), "1");
  EXPECT_LE(uint32_t(get_time_msec()) - ss->_watchdog_last_kick_msec, 1000u);
  EXPECT_TRUE(default_nivlo_watchdog_hook(v, SQFalse)) << "a timeout of 0 never expires";
  ss->_watchdog_timeout_msec = 50;
  EXPECT_TRUE(default_nivlo_watchdog_hook(v, SQFalse));
  ss->_watchdog_last_kick_msec = uint32_t(get_time_msec()) - 1000;
  EXPECT_FALSE(default_nivlo_watchdog_hook(v, SQFalse));
  EXPECT_TRUE(default_nivlo_watchdog_hook(v, SQFalse)) << "the expiry started a new period";
  EXPECT_TRUE(default_nivlo_watchdog_hook(v, SQTrue));
  ss->_watchdog_timeout_msec = 0;

  // Registration keeps a hook the VM already has.
  sq_set_watchdog_hook(v, &custom_hook);
  sq_newtable(v);
  sqstd_register_debuglib(v);
  sq_pop(v, 1);
  EXPECT_EQ(sq_set_watchdog_hook(v, nullptr), &custom_hook);
}

TEST_F(SqStdDebugLib, HandlersHooksAndCollection)
{
  EXPECT_EQ(run("function h(e) {}\nseterrorhandler(h)\nsetdebughook(h)\nreturn 1"), "1");
  EXPECT_EQ(sq_type(sq_geterrorhandler(v)), OT_CLOSURE);
  EXPECT_EQ(sq_type(v->_debughook_closure), OT_CLOSURE);
  EXPECT_EQ(run("seterrorhandler(null)\nsetdebughook(null)\nreturn 1"), "1");
  EXPECT_EQ(sq_type(sq_geterrorhandler(v)), OT_NULL);
  EXPECT_EQ(sq_type(v->_debughook_closure), OT_NULL);
  EXPECT_NE(run("seterrorhandler(5)").find("invalid type"), std::string::npos);

  EXPECT_EQ(run("return [type_mask_to_string(6), type_mask_to_string(-1), type_mask_to_string(0x100000002)]"),
    "[\"number\", \"any\", \"int\"]");
  EXPECT_EQ(run("collectgarbage()\nreturn resurrectunreachable()"), "null");
  EXPECT_EQ(run("local a = {}\na.self <- a\na = null\nlet r = resurrectunreachable()\nreturn [r.len(), type(r[0])]"),
    "[1, \"table\"]");
  EXPECT_EQ(run("local b = []\nb.append(b)\nb = null\nreturn collectgarbage() > 0"), "true");
}
