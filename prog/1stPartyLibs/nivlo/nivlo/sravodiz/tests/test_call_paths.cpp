// Script calls through the interpreter's inline call and return path and the edges where it hands over to the
// general one: defaults, variadic and typed parameters, bound environments, generators, native and class
// callees, calls that raise, tail calls, recursion deep enough to grow the stack, a frame whose closure dies
// at its exit and runs script code from a release hook, and a callee's load over values that die so.
#include "testlib/script_fixture.h"
#include <sqarray.h>
#include <sqtable.h>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> handledErrors;
SQInteger handledFrames = 0;

// An error handler that works as the standard one does: the error as text, every frame, and the locals of
// the ten innermost frames pushed one by one.
SQInteger native_report(HSRAVODIZVM v)
{
  const char *text = "<no text>";
  if (SQ_SUCCEEDED(sq_tostring(v, 2)))
    sq_getstring(v, -1, &text);
  handledErrors.push_back(text);
  SQStackInfos si;
  handledFrames = 0;
  while (SQ_SUCCEEDED(sq_stackinfos(v, handledFrames, &si)))
    handledFrames++;
  for (SQUnsignedInteger level = 0; level < 10; level++)
    for (SQUnsignedInteger idx = 0;; idx++)
    {
      const SQInteger top = sq_gettop(v);
      if (!sq_getlocal(v, level, idx))
        break;
      sq_settop(v, top);
    }
  return 0;
}

SQObjectPtr releaseCallback; // cleared before the fixture's VM goes
int releaseCallbackRuns = 0;

SQInteger release_runs_script(HSRAVODIZVM v, SQUserPointer, SQInteger)
{
  const SQInteger top = sq_gettop(v);
  sq_pushobj(v, releaseCallback);
  sq_pushroottable(v);
  if (SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue)))
    releaseCallbackRuns++;
  sq_settop(v, top);
  return 0;
}

// guard(cb): a user data that calls cb (with the root table as `this`) when it is released.
SQInteger native_guard(HSRAVODIZVM v)
{
  releaseCallback = v->_stack[uint32_t(v->_stackbase + 1)];
  sq_newuserdata(v, 8);
  sq_setreleasehook(v, -1, release_runs_script);
  return 1;
}

// lineguard(): a user data that notes, when it is released, the line its releaser's frame is at.
SQInteger droppedAtLine = 0;
SQInteger release_notes_line(HSRAVODIZVM v, SQUserPointer, SQInteger)
{
  SQStackInfos si;
  droppedAtLine = SQ_SUCCEEDED(sq_stackinfos(v, 0, &si)) ? si.line : -1;
  return 0;
}
SQInteger native_lineguard(HSRAVODIZVM v)
{
  sq_newuserdata(v, 8);
  sq_setreleasehook(v, -1, release_notes_line);
  return 1;
}
} // namespace

class VmCallPaths : public ScriptFixture
{
protected:
  void SetUp() override
  {
    ScriptFixture::SetUp();
    releaseCallbackRuns = 0;
    sq_newclosure(v, native_guard, 0);
    sq_setnativeclosurename(v, -1, "guard");
    sq_setparamscheck(v, 2, ".c");
    _table(bindings())->NewSlot(str("guard"), v->Top());
    v->Pop();
    sq_newclosure(v, native_lineguard, 0);
    sq_setnativeclosurename(v, -1, "lineguard");
    _table(bindings())->NewSlot(str("lineguard"), v->Top());
    v->Pop();
  }
  void TearDown() override
  {
    releaseCallback.Null();
    ScriptFixture::TearDown();
  }
};

TEST_F(VmCallPaths, Outcomes)
{
  struct Case
  {
    const char *name;
    const char *src;
    const char *outcome;
  } cases[] = {
    {"declared parameters passed", "local function f(a, b) { return a * 10 + b }\nreturn f(1, 2) + f(3, 4)", "46"},
    {"a default filled in", "local function f(a, b = 5) { return a * 10 + b }\nreturn [f(1), f(1, 2)]", "[15, 12]"},
    {"too few and too many arguments", "local function f(a, b) { return a }\n"
                                       "local r = []\n"
                                       "try { f(1) } catch (e) { r.append(e) }\n"
                                       "try { f(1, 2, 3) } catch (e) { r.append(e) }\n"
                                       "return r",
      "[\"wrong number of parameters passed to 'f' eval.nut:1 (2 passed, 3 required)\", "
      "\"wrong number of parameters passed to 'f' eval.nut:1 (4 passed, 3 required)\"]"},
    {"variadic", "local function f(a, ...) { return a + vargv.len() }\nreturn [f(1), f(1, 2, 3)]", "[1, 3]"},
    {"typed parameters, passed and refused",
      "local function f(a: int, b: string) { return b + a }\n"
      "local r = [f(1, \"x\")]\n"
      "try { f(\"1\", \"x\") } catch (e) { r.append(e) }\n"
      "return r",
      "[\"x1\", \"parameter 1 of 'f' has an invalid type 'string' ; expected: 'integer'\"]"},
    {"a bound environment", "local t = { k = 7 }\nlocal function f() { return this.k }\nlocal g = f.bindenv(t)\n"
                            "return g()",
      "7"},
    {"a generator", "local function g(n) { for (local i = 0; i < n; i++) yield i }\n"
                    "local r = []\nforeach (x in g(3)) r.append(x)\nreturn r",
      "[0, 1, 2]"},
    {"native and class callees", "class C { v = 0; constructor(x) { this.v = x } }\n"
                                 "return [C(4).v, [1, 2].len(), type(1)]",
      "[4, 2, \"integer\"]"},
    {"a result discarded", "local n = 0\nlocal function f() { n++\n return n }\nf()\nf()\nreturn n", "2"},
    {"a call that raises, caught two frames up",
      "local function a() { throw \"deep\" }\nlocal function b() { return a() + 1 }\n"
      "local function c() { try { return b() } catch (e) { return e } }\nreturn c()",
      "\"deep\""},
    // The callee's load writes the closure and then `this` over registers of the frame; a value dropped there
    // dies and runs script code deep enough to move the stack, so the second write must find it again. Before the
    // recursion cases, which leave the stack grown past these.
    {"a callee's load over a value that dies and moves the stack",
      "local n = 0\n"
      "local function deep(k) { return k == 0 ? 0 : 1 + deep(k - 1) }\n"
      "local function f(k) { if (k == 0) return 0\n { local g = guard(function() { n += deep(3000) }) }\n"
      "  return f(k - 1) + 1 }\n"
      "return [f(3), n]",
      "[3, 9000]"},
    {"a callee's load whose `this` write drops a value that dies and moves the stack",
      "local n = 0\n"
      "local function deep(k) { return k == 0 ? 0 : 1 + deep(k - 1) }\n"
      "local function f(k) { if (k == 0) return 0\n { local a = 1, g = guard(function() { n += deep(6000) }) }\n"
      "  return f(k - 1) + 1 }\n"
      "return [f(3), n]",
      "[3, 18000]"},
    // The exit nulls the frame's slots from the top down; one of them holds the last reference of a value whose
    // release runs script code deep enough to move the stack, with slots on both sides of it.
    {"a frame's exit over a value that dies and moves the stack",
      "::n <- 0\n"
      "::deep <- function(k) { return k == 0 ? 0 : 1 + ::deep(k - 1) }\n"
      "local function f() { local a = 1, b = 2, c = 3, d = 4\n local g = guard(function() { ::n += ::deep(3000) })\n"
      "  local h = 5, i = 6\n return a + b + c + d + h + i }\n"
      "local x = 0\n"
      "x = f()\n"
      "return [x, ::n]",
      "[21, 3000]"},
    {"a tail call", "local function f(n, acc) { if (n == 0) return acc\n return f(n - 1, acc + n) }\nreturn f(1000, 0)", "500500"},
    {"recursion growing the stack", "local function f(n) { return n == 0 ? 0 : 1 + f(n - 1) }\nreturn f(10000)", "10000"},
    {"recursion past the limit", "local function f(n) { return 1 + f(n + 1) }\n"
                                 "try { return f(0) } catch (e) { return e }",
      "\"stack overflow, cannot resize stack\""},
    {"a closure whose last reference is its frame's, running script code as it dies",
      "local n = 0\n"
      "local function mk() { local u = guard(function() { n += 100 })\n return function() { return u ? 1 : 2 } }\n"
      "local a = 10, b = 20\n"
      "local r = mk()()\n"
      "return [a, b, r, n]",
      "[10, 20, 1, 100]"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(runSource(c.src, "eval.nut"), c.outcome) << c.name;
}

// A value dropped by an instruction's write, or by a frame's exit, runs its release hook while the frames
// show the line of the instruction that dropped it (the calling line once the frame has left).
// The overflow leaves the stack at its limit; the handler still runs on it, native or script, and the stack
// is back within the limit after it.
TEST_F(VmCallPaths, AnUncaughtStackOverflowReachesTheErrorHandler)
{
  const SQObjectPtr overflow = evalSource("return function() {\n"
                                          "  local function f(n) { return n == 0 ? 0 : 1 + f(n - 1) }\n"
                                          "  return f(100000)\n"
                                          "}");
  const std::string message = "stack overflow, cannot resize stack";
  const auto runUncaught = [&] {
    sq_pushobj(v, overflow);
    sq_pushroottable(v);
    EXPECT_EQ(sq_call(v, 1, SQFalse, SQTrue), SQ_ERROR);
    sq_pop(v, 1);
    EXPECT_EQ(render(v->_lasterror), "\"" + message + "\"");
    EXPECT_LE(SQInteger(v->_stack.size()), SQ_STACK_LIMIT);
  };

  handledErrors.clear();
  sq_newclosure(v, native_report, 0);
  sq_seterrorhandler(v);
  runUncaught();
  EXPECT_EQ(handledErrors, std::vector<std::string>{message});
  EXPECT_GT(handledFrames, 10000) << "it sees the frames of the recursion";

  // A script handler with calls of its own.
  const SQObjectPtr pair = evalSource("local log = []\n"
                                      "local function depth(k) { return k == 0 ? 0 : 1 + depth(k - 1) }\n"
                                      "return [log, function(e) { log.append(e); log.append(depth(200)) }]");
  ASSERT_EQ(sq_type(pair), OT_ARRAY);
  sq_pushobj(v, _array(pair)->_values[1]);
  sq_seterrorhandler(v);
  runUncaught();
  EXPECT_EQ(render(_array(pair)->_values[0]), "[\"" + message + "\", 200]");
  sq_pushnull(v);
  sq_seterrorhandler(v);
  EXPECT_EQ(runSource("local function f(n) { return n == 0 ? 0 : 1 + f(n - 1) }\nreturn f(10000)", "again.nut"), "10000");
}

TEST_F(VmCallPaths, ReleaseHooksSeeTheDroppingLine)
{
  struct Case
  {
    const char *name;
    const char *src;
    SQInteger line;
  } cases[] = {
    // The array's write clears the slot where the native's call left a reference of its own.
    {"a move", "local u = lineguard()\nlocal x = 1\nlocal y = [x]\nu = x\nreturn [u, y]", 4},
    {"an integer load", "local u = lineguard()\nlocal x = 1\nlocal y = [x]\nu = 5\nreturn [u, y]", 4},
    {"an addition", "local u = lineguard()\nlocal x = 1\nlocal y = [x]\nu = x + x\nreturn [u, y]", 4},
    {"an add-immediate", "local u = lineguard()\nlocal x = 1\nlocal y = [x]\nu = x + 1\nreturn [u, y]", 4},
    {"a local at its frame's exit", "local function f() {\n  local g = lineguard()\n  return 1\n}\nlocal x = 0\nx = f()\nreturn x",
      6},
    {"a callee whose last reference is its frame's",
      "local function mk() {\n  local g = lineguard()\n  return function() { return g ? 1 : 2 }\n}\nlocal x = 0\n"
      "x = mk()()\nreturn x",
      6},
  };
  for (const Case &c : cases)
  {
    droppedAtLine = 0;
    runSource(c.src, "eval.nut");
    EXPECT_EQ(droppedAtLine, c.line) << c.name;
  }
}

