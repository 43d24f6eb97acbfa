// Line events of the debug build on compiled scripts, with a native hook that records (event, line); the
// shapes the compiler does not emit yet (loops, caught errors, jumps into a line) from built prototypes.
#include "vm_call_fixture.h"
#include <cstring>
#include <sravodiz.h>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> events;
// When set, the hook removes itself at the line event with this number (1 = the first).
int removeAtLine = 0;
int lineEvents = 0;

void recordHook(HSRAVODIZVM v, SQInteger type, const char *, SQInteger line, const char *funcname)
{
  std::string e(1, char(type));
  if (type == 'l')
  {
    e += std::to_string(line);
    if (++lineEvents == removeAtLine)
      sq_setnativedebughook(v, nullptr);
  }
  else
    e += std::string(" ") + (funcname && *funcname ? funcname : "-") + ":" + std::to_string(line);
  events.push_back(e);
}

// Only the line events.
std::vector<std::string> linesOf(const std::vector<std::string> &all)
{
  std::vector<std::string> out;
  for (const std::string &e : all)
    if (e[0] == 'l')
      out.push_back(e);
  return out;
}

SQInteger natFails(HSRAVODIZVM v) { return sq_throwerror(v, "failed"); }

// record(type, line), called by a script hook: records 'l' events and grows the stack on the first one.
SQInteger natRecords(HSRAVODIZVM v)
{
  SQInteger type = 0, line = 0;
  sq_getinteger(v, 2, &type);
  sq_getinteger(v, 3, &line);
  if (type == 'l')
  {
    if (events.empty())
      sq_reservestack(v, 20000);
    events.push_back("l" + std::to_string(line));
  }
  return 0;
}
SQInteger natInstallsHook(HSRAVODIZVM v)
{
  sq_setnativedebughook(v, recordHook);
  return 0;
}

// A native closure set as the hook value (called as a script hook: this, type, source, line, name): records
// 'l' events with their source.
SQInteger natHookValue(HSRAVODIZVM v)
{
  SQInteger type = 0, line = 0;
  const char *source = "?";
  sq_getinteger(v, 2, &type);
  sq_getstring(v, 3, &source);
  sq_getinteger(v, 4, &line);
  if (type == 'l')
    events.push_back("l" + std::to_string(line) + " " + source);
  return 0;
}
// The native hook that hands over to that hook value at its second line event.
void swappingHook(HSRAVODIZVM v, SQInteger type, const char *source, SQInteger line, const char *funcname)
{
  recordHook(v, type, source, line, funcname);
  if (type == 'l' && lineEvents == 2)
  {
    sq_newclosure(v, natHookValue, 0);
    sq_setdebughook(v);
  }
}
} // namespace

class VmDebugLines : public VmCallFixture
{
protected:
  void SetUp() override
  {
    VmCallFixture::SetUp();
    events.clear();
    removeAtLine = 0;
    lineEvents = 0;
  }
  void compile(const char *src)
  {
    ASSERT_EQ(sq_compile(v, src, SQInteger(strlen(src)), "lines.nut", SQFalse, nullptr), SQ_OK) << lastError();
  }
  // Calls the closure on top with the root table; it stays on the stack.
  SQRESULT callTop()
  {
    sq_push(v, -1);
    sq_pushroottable(v);
    const SQRESULT r = sq_call(v, 1, SQFalse, SQFalse);
    sq_poptop(v);
    return r;
  }
  void rootNative(const char *name, SQFUNCTION f)
  {
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    sq_newclosure(v, f, 0);
    sq_setnativeclosurename(v, -1, name);
    sq_newslot(v, -3, SQFalse);
    sq_poptop(v);
  }
};

// The embedding example: compile a script, run it, record its lines.
TEST_F(VmDebugLines, EmbeddingExample)
{
  const char *src = "local a = 1\n"
                    "local b = a + 1\n"
                    "return a + b\n";
  ASSERT_EQ(sq_compile(v, src, SQInteger(strlen(src)), "example.nut", SQTrue, nullptr), SQ_OK);
  sq_setnativedebughook(v, recordHook);
  sq_pushroottable(v);
  ASSERT_EQ(sq_call(v, 1, SQTrue, SQTrue), SQ_OK);
  SQInteger result = 0;
  sq_getinteger(v, -1, &result);
  EXPECT_EQ(result, 3);
  // 'r' reports the line of the return instruction that ran.
  EXPECT_EQ(events, (std::vector<std::string>{"c __main__:1", "l1", "l2", "l3", "r __main__:3"}));
  sq_setnativedebughook(v, nullptr);
  sq_pop(v, 2);
}

TEST_F(VmDebugLines, OnlyStepPointsOnAnotherLineAreReported)
{
  // The array's second element gives line 3 a plain line entry, which is no step point.
  compile("local a = 1; local b = 2\n"
          "local c = [a,\n"
          "  b]\n"
          "return c\n");
  HSQOBJECT closure;
  sq_getstackobj(v, -1, &closure);
  const SQFunctionProto *p = _closure(closure)->_function;
  bool line3 = false;
  for (SQInteger i = 0; i < p->_ninstructions; i++)
  {
    bool step = true;
    if (p->GetLine(p->_instructions + i, nullptr, &step) == 3)
    {
      line3 = true;
      EXPECT_FALSE(step);
    }
  }
  EXPECT_TRUE(line3) << "the compiler recorded line 3 inside the array";

  sq_setnativedebughook(v, recordHook);
  ASSERT_EQ(callTop(), SQ_OK);
  EXPECT_EQ(linesOf(events), (std::vector<std::string>{"l1", "l2", "l4"}))
    << "two statements on one line report it once; line 3 is no step point";
  sq_setnativedebughook(v, nullptr);
  sq_poptop(v);
}

TEST_F(VmDebugLines, CalleeStartingOnTheCallersLineSendsNoLineEvent)
{
  compile("local function f() { return 1 }\n"
          "local x = f(); local y = (function() { return 2 })()\n"
          "return x + y\n");
  sq_setnativedebughook(v, recordHook);
  ASSERT_EQ(callTop(), SQ_OK);
  // f's line (1) differs from the caller's (2) and is reported; the lambda's line equals it and is not.
  EXPECT_EQ(linesOf(events), (std::vector<std::string>{"l1", "l2", "l1", "l2", "l3"}));
  int lambdaCalls = 0;
  for (const std::string &e : events)
    lambdaCalls += e.rfind("c (lines.nut:2)", 0) == 0;
  EXPECT_EQ(lambdaCalls, 1) << "the lambda ran";
  sq_setnativedebughook(v, nullptr);
  sq_poptop(v);
}

TEST_F(VmDebugLines, RecursionAndCallsInALoopOnOneLine)
{
  // The last line is shared by the frames of one activation: the recursive calls start on the line the
  // caller is at and report nothing; the return to the main function's line does.
  compile("local function f(n) {\n"
          "  return n < 1 ? 0 : f(n - 1)\n"
          "}\n"
          "local s = 0; for (local i = 0; i < 3; i++) s += f(i)\n"
          "return s\n");
  sq_setnativedebughook(v, recordHook);
  ASSERT_EQ(callTop(), SQ_OK);
  EXPECT_EQ(linesOf(events), (std::vector<std::string>{"l1", "l4", "l2", "l4", "l2", "l4", "l2", "l4", "l5"}));
  sq_setnativedebughook(v, nullptr);
  sq_poptop(v);
}

TEST_F(VmDebugLines, HookThatRemovesItselfSendsNoMoreEvents)
{
  compile("local a = 1\nlocal b = 2\nlocal c = 3\nreturn a + b + c\n");
  removeAtLine = 2;
  sq_setnativedebughook(v, recordHook);
  ASSERT_EQ(callTop(), SQ_OK);
  EXPECT_EQ(events, (std::vector<std::string>{"c __main__:1", "l1", "l2"}));
  EXPECT_FALSE(v->_debughook) << "removed stays removed";
  sq_poptop(v);
}

TEST_F(VmDebugLines, ReturnEventsWhileUnwinding)
{
  rootNative("fail", natFails);
  compile("local function f() {\n"
          "  ::fail()\n"
          "}\n"
          "return f()\n");
  sq_setnativedebughook(v, recordHook);
  ASSERT_EQ(callTop(), SQ_ERROR);
  // Each frame left reports 'r' with the line it is at: f's failing call (line 2), the main function's call
  // of f (line 4).
  EXPECT_EQ(events, (std::vector<std::string>{"c __main__:1", "l1", "l4", "c f:2", "l2", "r f:2", "r __main__:4"}));
  sq_setnativedebughook(v, nullptr);
  sq_reseterror(v);
  sq_poptop(v);
}

TEST_F(VmDebugLines, HookInstalledDuringAPlainActivationActsInTheNextOne)
{
  rootNative("install", natInstallsHook);
  compile("::install()\nlocal a = 1\nreturn a\n");
  ASSERT_EQ(callTop(), SQ_OK);
  EXPECT_TRUE(events.empty()) << "the plain activation keeps its build";
  ASSERT_EQ(callTop(), SQ_OK);
  EXPECT_EQ(linesOf(events), (std::vector<std::string>{"l1", "l2", "l3"}));
  sq_setnativedebughook(v, nullptr);
  sq_poptop(v);
}

TEST_F(VmDebugLines, ScriptHookThatMovesTheStack)
{
  rootNative("record", natRecords);
  compile("return function(type, source, line, name) { ::record(type, line) }");
  ASSERT_EQ(callTop(), SQ_OK);
  sq_pushroottable(v);
  ASSERT_EQ(sq_call(v, 1, SQTrue, SQFalse), SQ_OK);
  sq_remove(v, -2);
  sq_setdebughook(v); // pops the hook
  compile("local a = 1\nlocal b = [a, a]\nlocal c = b[0] + b[1]\nreturn c\n");
  sq_push(v, -1);
  sq_pushroottable(v);
  const SQInteger stackBefore = SQInteger(v->_stack.size());
  ASSERT_EQ(sq_call(v, 1, SQTrue, SQFalse), SQ_OK);
  EXPECT_GT(SQInteger(v->_stack.size()), stackBefore) << "the hook moved the stack";
  SQInteger r = 0;
  sq_getinteger(v, -1, &r);
  EXPECT_EQ(r, 2) << "the registers were found again after the move";
  EXPECT_EQ(events, (std::vector<std::string>{"l1", "l2", "l3", "l4"}));
  sq_pushnull(v);
  sq_setdebughook(v);
  sq_settop(v, 0);
}

TEST_F(VmDebugLines, NativeHookReplacedByAHookValueDuringALineEvent)
{
  compile("local a = 1\nlocal b = 2\nlocal c = 3\nreturn a + b + c\n");
  sq_setnativedebughook(v, swappingHook);
  ASSERT_EQ(callTop(), SQ_OK);
  // The native hook saw the call and lines 1-2; the hook value takes the lines from 3 on, with the frame.
  EXPECT_EQ(events, (std::vector<std::string>{"c __main__:1", "l1", "l2", "l3 lines.nut", "l4 lines.nut"}));
  EXPECT_TRUE(v->_debughook);
  sq_pushnull(v);
  sq_setdebughook(v);
  sq_poptop(v);
}

namespace
{
// Gives p and the functions inside it the ordered lookup where the compiler would (or the general one).
void setOrderedLookup(SQFunctionProto *p, bool on)
{
  p->_sortedlines = on && SQFunctionProto::IsSortedTable(p->_lineinfos, p->_nlineinfos);
  for (SQInt32 i = 0; i < p->_nfunctions; i++)
    setOrderedLookup(_funcproto(p->_functions[i]), on);
}
} // namespace

TEST_F(VmDebugLines, OrderedTablesReportWhatTheGeneralLookupReports)
{
  rootNative("fail", natFails);
  rootNative("install", natInstallsHook);
  struct Case
  {
    const char *src;
    bool exprLines; // line entries inside expressions
    int removeAt;   // the hook removes itself at this line event (::install() puts it back)
    SQRESULT result;
  } cases[] = {
    {"local function fib(n) {\n  return n < 2\n    ? n\n    : fib(n - 1) + fib(n - 2)\n}\nreturn fib(6)\n", true, 0,
      SQ_OK},
    {"local function f(n) {\n  return n < 1 ? 0 : f(n - 1)\n}\n"
     "local s = 0; for (local i = 0; i < 3; i++) s += f(i)\nreturn s\n",
      false, 0, SQ_OK},
    {"local function f(x) {\n  if (x > 1)\n    throw \"big\"\n  return x\n}\nlocal s = 0\n"
     "for (local i = 0; i < 4; i++) {\n  try {\n    s += f(i)\n  } catch (e) {\n    s -= 1\n  }\n}\nreturn s\n",
      false, 0, SQ_OK},
    {"function gen(n) {\n  for (local i = 1; i <= n; i++)\n    yield i\n}\nlocal s = 0\n"
     "foreach (v in gen.call(null, 3))\n  s += v\nreturn s\n",
      false, 0, SQ_OK},
    {"local function f(n) {\n  local a = n + 1\n  return a\n}\nlocal x = f(1)\n::install()\nlocal y = f(2)\n"
     "return x +\n  y\n",
      true, 2, SQ_OK},
    {"local function g() {\n  ::fail()\n}\nlocal function f() {\n  return g()\n}\nreturn f()\n", false, 0, SQ_ERROR},
  };
  for (const Case &c : cases)
  {
    sq_lineinfo_in_expressions(v, c.exprLines ? SQTrue : SQFalse);
    compile(c.src);
    sq_lineinfo_in_expressions(v, SQFalse);
    HSQOBJECT closure;
    sq_getstackobj(v, -1, &closure);
    SQFunctionProto *p = _closure(closure)->_function;
    EXPECT_TRUE(p->_sortedlines) << c.src << "the compiler's table is in instruction order";
    std::vector<std::string> runs[2];
    for (bool ordered : {true, false})
    {
      setOrderedLookup(p, ordered);
      events.clear();
      lineEvents = 0;
      removeAtLine = c.removeAt;
      sq_setnativedebughook(v, recordHook);
      EXPECT_EQ(callTop(), c.result) << c.src;
      sq_setnativedebughook(v, nullptr);
      sq_reseterror(v);
      runs[ordered] = events;
    }
    EXPECT_FALSE(runs[1].empty()) << c.src;
    EXPECT_EQ(runs[1], runs[0]) << c.src;
    sq_poptop(v);
  }
}

// Built prototypes: a caught error, a one-line loop, a jump into the middle of a line, a step on line 0.
TEST_F(VmDebugLines, CaughtErrorResetsTheLastLine)
{
  // 1: try {  2: throw 5  } catch (e) {  2: return e }  (the handler on the thrown line)
  ProtoBuilder b(ss, "caught");
  b.stackSize(4).param("this");
  ProtoBuilder::Label handler = b.label();
  b.line(1, true);
  b.jump(_OP_PUSHTRAP, handler, 2);
  b.line(2, true);
  b.loadInt(1, 5);
  b.op(_OP_THROW, 1);
  b.bind(handler);
  b.line(2, true);
  b.ret(2);
  SQObjectPtr fn = closureOf(b), res;
  sq_setnativedebughook(v, recordHook);
  ASSERT_TRUE(call(fn, {}, res));
  EXPECT_EQ(_integer(res), 5);
  EXPECT_EQ(linesOf(events), (std::vector<std::string>{"l1", "l2", "l2"}))
    << "the catch block's first line is reported although it equals the last one";
  sq_setnativedebughook(v, nullptr);
}

TEST_F(VmDebugLines, LoopsAndJumpsIntoALine)
{
  // 1: n = 3  2: while (n) n--  (one line)  3: jump into line 4's middle  4: ... 5: return
  ProtoBuilder b(ss, "loops");
  b.stackSize(4).param("this");
  ProtoBuilder::Label top = b.label(), done = b.label(), mid = b.label();
  b.line(1, true);
  b.loadInt(1, 3);
  b.bind(top);
  b.line(2, true);
  b.jump(_OP_JZ, done, 1);
  b.op(_OP_ADDI, 1, -1, 1);
  b.jump(_OP_JMP, top);
  b.bind(done);
  b.line(3, true);
  b.jump(_OP_JMP, mid);
  b.line(4, true);
  b.loadInt(2, 1);
  b.bind(mid);
  b.line(4, false);
  b.loadInt(2, 2);
  b.line(4, true);
  b.loadInt(2, 3);
  b.line(5, true);
  b.ret(2);
  SQObjectPtr fn = closureOf(b), res;
  sq_setnativedebughook(v, recordHook);
  ASSERT_TRUE(call(fn, {}, res));
  EXPECT_EQ(_integer(res), 3);
  EXPECT_EQ(linesOf(events), (std::vector<std::string>{"l1", "l2", "l3", "l5"}))
    << "a one-line loop reports its line once; after the jump into line 4 its step point sends nothing";
  sq_setnativedebughook(v, nullptr);
}

TEST_F(VmDebugLines, StepPointOnLineZero)
{
  ProtoBuilder b(ss, "zero");
  b.stackSize(4).param("this");
  b.line(0, true);
  b.loadInt(1, 1);
  b.line(1, true);
  b.ret(1);
  SQObjectPtr fn = closureOf(b), res;
  sq_setnativedebughook(v, recordHook);
  ASSERT_TRUE(call(fn, {}, res));
  EXPECT_EQ(events, (std::vector<std::string>{"c zero:0", "l0", "l1", "r zero:1"}));
  sq_setnativedebughook(v, nullptr);
}

namespace
{
// regrow(): moves the stack (it grows it past its size) and installs recordHook again.
SQInteger natRegrows(HSRAVODIZVM v)
{
  sq_reservestack(v, SQInteger(v->_stack.size()) - v->_top + 64);
  sq_setnativedebughook(v, recordHook);
  return 0;
}
// holder(): a userdata whose release, wherever the script drops it, moves the stack and installs recordHook.
SQInteger releaseRegrows(HSRAVODIZVM v, SQUserPointer, SQInteger)
{
  return natRegrows(v);
}
SQInteger natHolder(HSRAVODIZVM v)
{
  sq_newuserdata(v, 8);
  sq_setreleasehook(v, -1, releaseRegrows);
  return 1;
}
} // namespace

// The hook removes itself and is set again inside the same activation, the stack moved on the way: the
// events from the next fetch on, the registers found at their new place.
TEST_F(VmDebugLines, HookRemovedAndSetAgainInOneActivation)
{
  rootNative("fail", natFails);
  rootNative("regrow", natRegrows);
  rootNative("holder", natHolder);
  struct Case
  {
    const char *src;
    int removeAt;
    SQInteger result;
    std::vector<std::string> events;
  } cases[] = {
    // by a native function
    {"local a = 1\nlocal b = a + 1\n::regrow()\nlocal c = b * 2\nreturn a + b + c\n", 1, 7,
      {"c __main__:1", "l1", "l4", "l5", "r __main__:5"}},
    // by a release hook, at the handler that drops the value
    {"local a = 1\nlocal u = ::holder()\nlocal b = a + 1\nu = null\nlocal c = b * 2\nreturn a + b + c\n", 1, 7,
      {"c __main__:1", "l1", "l5", "l6", "r __main__:6"}},
    // inside a generator, between its yields
    {"function gen() {\n  yield 1\n  ::regrow()\n  yield 2\n}\nlocal s = 0\nforeach (v in gen.call(null))\n  s += v\n"
     "return s\n",
      2, 3, {"c __main__:1", "l1", "l6", "l4", "r gen:4", "l7", "l8", "c gen:4", "l5", "r gen:5", "l7", "l9",
        "r __main__:9"}},
    // in the handler of a caught error
    {"local s = 0\ntry {\n  ::fail()\n} catch (e) {\n  ::regrow()\n  s = 1\n}\nreturn s + 1\n", 1, 2,
      {"c __main__:1", "l1", "l6", "l8", "r __main__:8"}},
    // by a native function, after a call and a return made with no hook (the debug build's inline return)
    {"local function f(x) {\n  return x + 1\n}\nlocal a = f(1)\n::regrow()\nlocal b = f(a)\nreturn b\n", 1, 3,
      {"c __main__:1", "l1", "l6", "c f:2", "l2", "r f:2", "l7", "r __main__:7"}},
    // inside the callee, set again in its caller after the return
    {"local function f(x) {\n  return x + 1\n}\nlocal a = f(1)\n::regrow()\nreturn f(a) + a\n", 3, 5,
      {"c __main__:1", "l1", "l4", "c f:2", "l2", "l6", "c f:2", "l2", "r f:2", "l6", "r __main__:6"}},
    // in a function entered by a tail call
    {"local function g(x) {\n  ::regrow()\n  return x + 1\n}\nlocal function f(x) {\n  return g(x)\n}\nreturn f(1)\n",
      2, 2, {"c __main__:1", "l1", "l5", "l3", "r g:3", "r g:3", "l8", "r __main__:8"}},
  };
  for (const Case &c : cases)
  {
    compile(c.src);
    lineEvents = 0;
    removeAtLine = c.removeAt;
    sq_setnativedebughook(v, recordHook);
    sq_push(v, -1);
    sq_pushroottable(v);
    ASSERT_EQ(sq_call(v, 1, SQTrue, SQTrue), SQ_OK) << c.src << lastError();
    SQInteger r = 0;
    sq_getinteger(v, -1, &r);
    EXPECT_EQ(r, c.result) << c.src;
    sq_setnativedebughook(v, nullptr);
    EXPECT_EQ(events, c.events) << c.src;
    events.clear();
    sq_pop(v, 2);
  }
}
