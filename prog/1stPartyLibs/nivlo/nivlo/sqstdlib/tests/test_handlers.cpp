// The standard error handlers, the error-trace and error-context texts, error values as text, printf-style
// errors and the command line for scripts.
#include "sqstd_test_fixture.h"
#include <gtest/gtest.h>
#include <sqstdlib/sqstdaux.h>
#include <sqstdlib/sqstdsystem.h>
#include <sqstring.h>
#include <sqtable.h>
#include <sqtrace.h>
#include <wchar.h>

namespace
{
// The trace is captured while the calling script's frames are still live, so the returned value
// can be rendered after they are gone.
SQInteger native_capture_trace(HSRAVODIZVM v)
{
  sq_pushobj(v, sq_capture_error_trace(v));
  return 1;
}

SQInteger native_context(HSRAVODIZVM v)
{
  HSQOBJECT trace{};
  sq_getstackobj(v, 2, &trace);
  if (SQ_FAILED(sqstd_formaterrorcontextstring(v, trace)))
    sq_pushstring(v, "<none>", -1);
  return 1;
}

// Builds the string from the reported size, so the text is not cut at an embedded zero byte. The
// value stays on the stack, and the caller pops it.
std::string top_text(HSRAVODIZVM v)
{
  const char *s = nullptr;
  SQInteger n = 0;
  if (SQ_FAILED(sq_getstringandsize(v, -1, &s, &n)))
    return "<not a string>";
  return std::string(s, size_t(n));
}
} // namespace

// Reaches the handlers in two ways: run raises errors inside a script, while callHandler invokes
// the installed handler with no script frame alive. Printed text collects in PrintRecord, so a
// test clears it before comparing a second output.
class SqStdHandlers : public SqStdFixture
{
protected:
  void SetUp() override
  {
    SqStdFixture::SetUp();
    sqstd_seterrorhandlers(v);
    bind("trace", &native_capture_trace);
    bind("context", &native_context);
  }
  // Compiles and runs src ("h.nut") with an empty table as `this`; false when it failed.
  bool run(const std::string &src, SQObjectPtr *result = nullptr)
  {
    const SQObjectPtr b = bindings();
    const SQInteger top = sq_gettop(v);
    if (SQ_FAILED(sq_compile(v, src.data(), SQInteger(src.size()), "h.nut", SQTrue, &b)))
      return false;
    sq_newtable(v);
    // Raising errors is switched on here, so a failing script goes through the installed error
    // handler, whose output the tests read.
    const bool ok = SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue));
    // The result has to be copied before the stack is cut back to `top`. After a failure `*result`
    // keeps its old value.
    if (ok && result)
      *result = v->Top();
    sq_settop(v, top);
    return ok;
  }
  // Calls the installed run-time handler from the host (no script frame) with an error and a trace.
  void callHandler(const SQObjectPtr &error, const SQObjectPtr &trace)
  {
    // The three call parameters are a null `this`, the error and the trace. Restoring `top` also
    // removes the handler closure that was pushed first.
    const SQInteger top = sq_gettop(v);
    sq_pushobj(v, sq_geterrorhandler(v));
    sq_pushnull(v);
    sq_pushobj(v, error);
    sq_pushobj(v, trace);
    EXPECT_EQ(sq_call(v, 3, SQFalse, SQFalse), SQ_OK);
    sq_settop(v, top);
  }
};

TEST_F(SqStdHandlers, RuntimeErrorPrintsTheMessageAndTheCallStack)
{
  // The throw happens in fail(4), so y is 4 * 2 = 8. Locals are listed from the innermost frame
  // out and, within a frame, from the latest declared back. `r` is absent because its initializer
  // never finished.
  EXPECT_FALSE(run("function fail(x) {\n"
                   "  local y = x * 2\n"
                   "  throw \"boom\"\n"
                   "}\n"
                   "local r = fail(4); return r\n"));
  EXPECT_EQ(PrintRecord::errorText(),
    "\nAN ERROR HAS OCCURRED [boom]\n"
    "\nCALLSTACK\n"
    "*FUNCTION [fail()] h.nut:3\n"
    "*FUNCTION [__main__()] h.nut:5\n"
    "\nLOCALS\n"
    "[y] 8\n"
    "[x] 4\n"
    "[this] TABLE={}\n"
    "[fail] CLOSURE=FN:fail\n"
    "[vargv] ARRAY=[]\n"
    "[this] TABLE={}\n");
  PrintRecord::clear();
  EXPECT_FALSE(run("throw 5"));
  // The prefix is exactly 34 characters long, which leaves the call stack after it out of the
  // comparison. An error that is not a string is shown with its type name.
  EXPECT_EQ(PrintRecord::errorText().substr(0, 34), "\nAN ERROR HAS OCCURRED [integer 5]");
}

// The overflow leaves no room on the stack; the handler still prints the message, every frame from the
// innermost out and the locals, and the VM runs scripts after it.
TEST_F(SqStdHandlers, AStackOverflowIsPrintedWithItsCallStack)
{
  // The addition after the recursive call keeps it from being a tail call, so each level holds its
  // own frame until the stack runs out.
  EXPECT_FALSE(run("function f(n) { return n == 0 ? 0 : 1 + f(n - 1) }\nreturn f(100000)\n"));
  const std::string text = PrintRecord::errorText();
  // rfind with position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(text.rfind("\nAN ERROR HAS OCCURRED [stack overflow, cannot resize stack]\n\nCALLSTACK\n"
                       "*FUNCTION [f()] h.nut:1\n*FUNCTION [f()] h.nut:1\n", 0), 0u) << text.substr(0, 300);
  EXPECT_NE(text.find("*FUNCTION [__main__()] h.nut:2\n\nLOCALS\n[n] "), std::string::npos) << text.substr(text.size() - 300);
  SQObjectPtr r;
  ASSERT_TRUE(run("return 7", &r));
  EXPECT_EQ(sq_type(r), OT_INTEGER);
}

TEST_F(SqStdHandlers, AfterTheStackUnwoundOnlyTheMessageOrTheTrace)
{
  // With a null trace and no script frame there is nothing to add to the message.
  callHandler(str("late"), SQObjectPtr());
  EXPECT_EQ(PrintRecord::errorText(), "\nAN ERROR HAS OCCURRED [late]\n");

  SQObjectPtr trace;
  // The trace outlives both functions. The local named secretKey checks that its name is rendered
  // but its value "k" is replaced by <hidden>.
  ASSERT_TRUE(run("function f() { local secretKey = \"k\"\n local t = trace(); return t }\nlocal r = f(); return r", &trace));
  ASSERT_EQ(sq_type(trace), OT_ARRAY);
  sqvector<char> rendered(ctx);
  ASSERT_TRUE(sq_append_error_trace(v, trace, rendered));
  const std::string traceText(rendered.begin(), rendered.size());
  EXPECT_NE(traceText.find("secretKey = <hidden>"), std::string::npos) << traceText;
  PrintRecord::clear();
  callHandler(SQObjectPtr(SQInteger(7)), trace);
  // The handler must print the same rendering that sq_append_error_trace gave, under its own
  // heading.
  EXPECT_EQ(PrintRecord::errorText(), "\nAN ERROR HAS OCCURRED [integer 7]\n\nERROR TRACE\n" + traceText);

  // The trace text alone; nothing for a value that is no trace.
  ASSERT_EQ(sqstd_formaterrortracestring(v, trace), SQ_OK);
  EXPECT_EQ(top_text(v), "\nERROR TRACE\n" + traceText);
  sq_pop(v, 1);
  const SQInteger top = sq_gettop(v);
  // An empty array has the type of a trace but no content, and is refused like a null. It stays on
  // the stack during the call because `empty` holds no reference of its own.
  sq_newarray(v, 0);
  HSQOBJECT empty{};
  sq_getstackobj(v, -1, &empty);
  EXPECT_EQ(sqstd_formaterrortracestring(v, empty), SQ_ERROR);
  EXPECT_EQ(sqstd_formaterrortracestring(v, HSQOBJECT{}), SQ_ERROR);
  sq_pop(v, 1);
  // A refused trace must leave nothing pushed.
  EXPECT_EQ(sq_gettop(v), top);
  // From the host the context is the trace, or nothing.
  EXPECT_EQ(sqstd_formaterrorcontextstring(v, trace), SQ_OK);
  EXPECT_EQ(top_text(v), "\nERROR TRACE\n" + traceText);
  sq_pop(v, 1);
  EXPECT_EQ(sqstd_formaterrorcontextstring(v, HSQOBJECT{}), SQ_ERROR);
  EXPECT_EQ(sq_gettop(v), top);
  // Inside a script the context is the call stack.
  SQObjectPtr ctxText;
  ASSERT_TRUE(run("local c = context(null); return c", &ctxText));
  // The first 45 characters end just inside the LOCALS heading, so the check covers the single
  // frame and the start of the next section.
  EXPECT_EQ(std::string(_stringval(ctxText)).substr(0, 45), "\nCALLSTACK\n*FUNCTION [__main__()] h.nut:1\n\nLO");
}

TEST_F(SqStdHandlers, WithoutPrintFunctionOrArgumentsNothingIsPrinted)
{
  // First case: the handler runs but has no function to print with. Printing is installed again
  // before the second case, so an empty record there shows that a call with only `this` prints
  // nothing.
  sq_setprintfunc(v, nullptr, nullptr);
  EXPECT_FALSE(run("throw \"quiet\""));
  PrintRecord::install(v);
  const SQInteger top = sq_gettop(v);
  sq_newclosure(v, &_sqstd_aux_printerror, 0);
  sq_pushnull(v);
  EXPECT_EQ(sq_call(v, 1, SQFalse, SQFalse), SQ_OK);
  sq_settop(v, top);
  EXPECT_EQ(PrintRecord::errorText(), "");
}

TEST_F(SqStdHandlers, CompilerMessagesGiveTheMessagePositionAndExcerpt)
{
  const std::string src = "local a = 1\nlocal b = )\n";
  EXPECT_EQ(sq_compile(v, src.data(), SQInteger(src.size()), "bad.nut", SQTrue, nullptr), SQ_ERROR);
  const std::string text = PrintRecord::errorText();
  // Cuts the text at the first mention of the source name, leaving only the message line.
  EXPECT_EQ(text.substr(0, text.find("bad.nut")), "ERROR: expected 'expression'\n");
  // Lines count from 1 and columns from 0: ten characters precede the `)` on the second line,
  // hence 2:10.
  EXPECT_NE(text.find("\nbad.nut:2:10\n"), std::string::npos) << text;
  EXPECT_NE(text.find("local b = )"), std::string::npos) << text;
  PrintRecord::clear();
  // Without extra text only the message and the position are printed, with no excerpt.
  _sqstd_compiler_message(v, SEV_WARNING, "w1 text", "f.nut", 3, 4, nullptr);
  EXPECT_EQ(PrintRecord::errorText(), "w1 text\nf.nut:3:4\n");
}

TEST_F(SqStdHandlers, ErrorValuesAsText)
{
  const SQInteger top = sq_gettop(v);
  sq_pushstring(v, "plain", -1);
  sq_pushinteger(v, 5);
  sq_newtable(v);
  sq_pushnull(v);
  const struct
  {
    // Negative indexes count from the top of the stack and positive ones from its base, so -4 and
    // top + 1 name the same string.
    SQInteger idx;
    const char *want;
  } rows[] = {{-4, "plain"}, {-3, "integer 5"}, {-2, "<table>"}, {-1, "null"}, {top + 1, "plain"}, {top + 2, "integer 5"}};
  for (const auto &r : rows)
  {
    sqstd_aux_error_to_string(v, r.idx);
    EXPECT_EQ(top_text(v), r.want) << r.idx;
    // Removing the text restores the four values' positions, which the next row's negative index
    // depends on.
    sq_pop(v, 1);
  }
  sq_settop(v, top);
}

TEST_F(SqStdHandlers, ThrowErrorfRaisesTheWholeText)
{
  // 255 characters and their terminator fill 256 bytes exactly, 256 characters need one byte more,
  // and 100000 is far past that. None may be truncated.
  for (size_t len : {size_t(255), size_t(256), size_t(100000)})
  {
    const std::string text(len, 'x');
    EXPECT_EQ(sqstd_throwerrorf(v, "%s", text.c_str()), SQ_ERROR);
    ASSERT_EQ(sq_type(v->_lasterror), OT_STRING);
    EXPECT_EQ(std::string(_stringval(v->_lasterror), size_t(_string(v->_lasterror)->_len)), text) << len;
  }
  // The "%s" inside the argument must survive as plain text, which shows that the formatted
  // message is not used as a format again.
  EXPECT_EQ(sqstd_throwerrorf(v, "Module '%s' is %d%%", "a%sb", 5), SQ_ERROR);
  EXPECT_STREQ(_stringval(v->_lasterror), "Module 'a%sb' is 5%");
  // A text that cannot be formatted: a wide character with no form in the "C" locale.
  EXPECT_EQ(sqstd_throwerrorf(v, "%ls", L"\u00e9"), SQ_ERROR);
  EXPECT_STREQ(_stringval(v->_lasterror), "@failed to generate formatted error message");
}

TEST_F(SqStdHandlers, CommandLineArgsInTheRootTable)
{
  const char *args[] = {"prog", "two words", ""};
  const SQInteger top = sq_gettop(v);
  EXPECT_EQ(sqstd_register_command_line_args(v, 3, args), 0);
  EXPECT_EQ(sq_gettop(v), top);
  SQObjectPtr argv;
  ASSERT_TRUE(_table(v->_roottable)->Get(str("__argv"), argv));
  EXPECT_EQ(render(argv), "[\"prog\", \"two words\", \"\"]");
  // A count of zero with a null array replaces the earlier `__argv` with an empty array instead of
  // keeping the old arguments.
  sqstd_register_command_line_args(v, 0, nullptr);
  ASSERT_TRUE(_table(v->_roottable)->Get(str("__argv"), argv));
  EXPECT_EQ(render(argv), "[]");
}
