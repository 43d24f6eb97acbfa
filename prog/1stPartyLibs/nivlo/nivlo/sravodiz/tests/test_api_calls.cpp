// The embedding API's calls, errors, debug hooks and frame information through sq_* calls; the natives the
// scripts call use only sq_* calls too.
#include "testlib/proto_builder.h"
#include "testlib/vm_fixture.h"
#include <sqclosure.h>
#include <sravodiz.h>
#include <string>
#include <vector>

namespace
{
// What the natives saw, for the test to check afterwards.
struct Seen
{
  SQInteger state = -1;
  SQRESULT callee = 0;
  SQObjectType calleeType = OT_NULL;
  SQStackInfos infos[3] = {};
  std::string names[3], sources[3]; // copies: the texts live as long as their strings
  // One entry for each level natInspects asks about, 0 to 2. A level that is refused keeps its
  // empty name and source.
  SQRESULT infoResults[3] = {};
  SQRESULT fiNative = 0, fiScript = 0;
  SQFunctionInfo fi = {};
  std::string fiName;
  std::string local0, local1;
  std::vector<std::string> events;
} seen;

SQInteger natAdd(HSRAVODIZVM v)
{
  // Slot 1 holds "this", so the two numbers are at 2 and 3. Returning 1 tells the VM that the
  // value on top is the result.
  SQInteger a = 0, b = 0;
  sq_getinteger(v, 2, &a);
  sq_getinteger(v, 3, &b);
  sq_pushinteger(v, a + b);
  return 1;
}

// sq_throwerror stores the text as the last error and answers SQ_ERROR, which as the native's own
// return value makes the call fail.
SQInteger natFails(HSRAVODIZVM v) { return sq_throwerror(v, "native failed"); }

// Looks at the frames it runs in, then answers 5.
SQInteger natInspects(HSRAVODIZVM v)
{
  seen.state = sq_getvmstate(v);
  // On success the calling closure is pushed, so its type is read from the top and the value
  // popped before anything else uses the stack.
  seen.callee = sq_getcallee(v);
  seen.calleeType = sq_gettype(v, -1);
  sq_poptop(v);
  // Level 0 is this native and level 1 the script that called it. Level 2 lies outside the frames
  // when the test calls that script directly.
  for (int level = 0; level < 3; level++)
  {
    seen.infoResults[level] = sq_stackinfos(v, level, &seen.infos[level]);
    // Texts are copied only on success: after a refusal the pointers may still be null, and a
    // std::string cannot be assigned from null.
    if (seen.infoResults[level] == SQ_OK)
    {
      seen.names[level] = seen.infos[level].funcname;
      seen.sources[level] = seen.infos[level].source;
    }
  }
  // Both queries write to the same record. The native frame is refused, so what stays in it
  // describes the script frame at level 1.
  seen.fiNative = sq_getfunctioninfo(v, 0, &seen.fi);
  seen.fiScript = sq_getfunctioninfo(v, 1, &seen.fi);
  seen.fiName = seen.fi.funcName;
  // sq_getlocal answers the local's name and pushes its value, or answers null and pushes nothing.
  // The pop must therefore depend on the name, or it would take one of the native's own values.
  const char *n0 = sq_getlocal(v, 1, 0);
  seen.local0 = n0 ? n0 : "<none>";
  if (n0)
    sq_poptop(v);
  // Index 2 is the third local of pushCaller's function: "this", "fn", "x".
  const char *n1 = sq_getlocal(v, 1, 2);
  seen.local1 = n1 ? n1 : "<none>";
  if (n1)
    sq_poptop(v);
  // Level 5 is deeper than the call stack here. Nothing is pushed, so there is nothing to pop.
  EXPECT_EQ(sq_getlocal(v, 5, 0), nullptr);
  sq_pushinteger(v, 5);
  return 1;
}

// The result of sq_suspendvm has to be handed straight back as the native's return value: that is
// how the VM learns that it must stop here.
SQInteger natSuspends(HSRAVODIZVM v) { return sq_suspendvm(v); }

// Tail-calls its second argument with its own "this".
SQInteger natTailCalls(HSRAVODIZVM v)
{
  // The order is function, "this", arguments. The count 2 covers "this" and 30 but not the
  // function, and the result must be returned directly for the tail call to happen.
  sq_push(v, 2);
  sq_push(v, 1);
  sq_pushinteger(v, 30);
  return sq_tailcall(v, 2);
}

// Renders an event as "c calls.nut:7 caller": the type is a character code, and a null text is
// shown as "-".
void hookRecorder(HSRAVODIZVM, SQInteger type, const char *src, SQInteger line, const char *fn)
{
  seen.events.push_back(std::string(1, char(type)) + " " + (src ? src : "-") + ":" + std::to_string(line) + " " +
                        (fn ? fn : "-"));
}

// A script-level debug hook made from a native: (this, event, source, line, name).
SQInteger natScriptHook(HSRAVODIZVM v)
{
  // An argument of another type leaves its default in place, so the event can still be rendered,
  // in the same form hookRecorder uses.
  SQInteger event = 0, line = 0;
  const char *src = "-", *fn = "-";
  sq_getinteger(v, 2, &event);
  sq_getstring(v, 3, &src);
  sq_getinteger(v, 4, &line);
  sq_getstring(v, 5, &fn);
  seen.events.push_back(std::string(1, char(event)) + " " + src + ":" + std::to_string(line) + " " + fn);
  return 0;
}

// The error handler receives the error in slot 2, after "this", and returns no value. The debug
// hook test also installs it as a hook, but runs no script while it is set.
SQInteger natHandler(HSRAVODIZVM v)
{
  const char *s = "?";
  sq_getstring(v, 2, &s);
  seen.events.push_back(std::string("handler ") + s);
  return 0;
}
} // namespace

// Gives each test an empty record of what the natives saw, and helpers that push the functions
// under test onto the stack.
class VmApiCalls : public VmFixture
{
protected:
  void SetUp() override
  {
    VmFixture::SetUp();
    // The record is global: without this, events and results of an earlier test in the same
    // process would show up in the next one.
    seen = Seen();
  }
  std::string lastError()
  {
    // The error is pushed, copied and popped again, so the stack height is unchanged and the
    // helper can be used between checks of sq_gettop. The copy comes before the pop because the
    // text belongs to the string on the stack.
    sq_getlasterror(v);
    const char *s = "<not a string>";
    sq_getstring(v, -1, &s);
    std::string r = s;
    sq_poptop(v);
    return r;
  }
  void pushNative(SQFUNCTION f, const char *name)
  {
    // The closure is made with no free variables and must be on top when it is named. The name is
    // what sq_stackinfos later reports.
    sq_newclosure(v, f, 0);
    sq_setnativeclosurename(v, -1, name);
  }
  // script(this, fn, x): return fn(this, x), at line 7 of "calls.nut".
  void pushCaller()
  {
    // Registers 0 to 2 are the parameters, 3 takes the result, and 4 and 5 hold the arguments of
    // the inner call. That makes the stack size 6.
    ProtoBuilder b(ss, "caller", "calls.nut");
    b.stackSize(6).param("this").param("fn").param("x");
    // The range 0 to 10 spans the whole short body, so all three locals are visible to sq_getlocal
    // while the call is in progress.
    b.local("this", 0, 0, 10).local("fn", 1, 0, 10).local("x", 2, 0, 10);
    b.line(7);
    b.op(_OP_MOVE, 4, 0);
    b.op(_OP_MOVE, 5, 2);
    // Calls the value in register 1 with the two arguments starting at register 4, and puts the
    // result in register 3.
    b.op(_OP_CALL, 3, 1, 4, 2);
    // The return gets a line of its own, so the tests can tell a normal return (8) from a frame
    // left or inspected during the call (7).
    b.line(8);
    b.ret(3);
    sq_pushobj(v, SQObjectPtr(SQClosure::Create(ss, _funcproto(b.build()))));
  }
  SQInteger topInteger()
  {
    // The unlikely start value makes a top value that is not an integer show up as a failed
    // comparison.
    SQInteger n = -999;
    sq_getinteger(v, -1, &n);
    return n;
  }
};

TEST_F(VmApiCalls, CallTable)
{
  struct Case
  {
    const char *name;
    SQFUNCTION f;
    SQBool retval;
    SQRESULT result;
    // A top of 2 is the called closure with the result above it; 1 is the closure alone, when the
    // result is dropped or the call fails.
    SQInteger top;
    const char *error;
  } cases[] = {{"result kept", natAdd, SQTrue, SQ_OK, 2, ""}, {"result dropped", natAdd, SQFalse, SQ_OK, 1, ""},
    {"failure", natFails, SQTrue, SQ_ERROR, 1, "native failed"}};
  for (const Case &c : cases)
  {
    // Sets a known last error first, so that the rows that succeed show that a good call leaves it
    // as it was.
    sq_throwerror(v, "");
    pushNative(c.f, "f");
    sq_pushnull(v);
    sq_pushinteger(v, 40);
    sq_pushinteger(v, 2);
    // The count 3 includes "this": null, 40 and 2, which natAdd turns into 42. The call pops these
    // three whether it succeeds or fails.
    EXPECT_EQ(sq_call(v, 3, c.retval, SQFalse), c.result) << c.name;
    EXPECT_EQ(sq_gettop(v), c.top) << c.name;
    EXPECT_EQ(sq_gettype(v, 1), OT_NATIVECLOSURE) << "the called value stays";
    if (c.top == 2)
    {
      EXPECT_EQ(topInteger(), 42);
    }
    EXPECT_EQ(lastError(), c.error) << c.name;
    sq_settop(v, 0);
  }
  // A value that cannot be called fails in the same way: the one parameter is popped and the
  // integer stays, hence a top of 1.
  sq_pushinteger(v, 1);
  sq_pushnull(v);
  EXPECT_EQ(sq_call(v, 1, SQTrue, SQFalse), SQ_ERROR);
  EXPECT_EQ(lastError(), "attempt to call 'integer'");
  EXPECT_EQ(sq_gettop(v), 1);
  sq_settop(v, 0);
}

TEST_F(VmApiCalls, NativeCalledByAScriptSeesItsFrames)
{
  pushCaller();
  sq_pushnull(v);
  pushNative(natInspects, "inspect");
  sq_pushinteger(v, 3);
  ASSERT_EQ(sq_call(v, 3, SQTrue, SQFalse), SQ_OK) << lastError();
  // The 5 is natInspects' answer, passed on by the calling script's return.
  EXPECT_EQ(topInteger(), 5);
  EXPECT_EQ(seen.state, SQ_VMSTATE_RUNNING);
  EXPECT_EQ(seen.callee, SQ_OK);
  EXPECT_EQ(seen.calleeType, OT_CLOSURE) << "the calling script";
  EXPECT_EQ(seen.infoResults[0], SQ_OK);
  EXPECT_EQ(seen.names[0], "inspect");
  EXPECT_EQ(seen.sources[0], "NATIVE");
  EXPECT_EQ(seen.infos[0].line, -1);
  EXPECT_EQ(seen.infoResults[1], SQ_OK);
  EXPECT_EQ(seen.names[1], "caller");
  EXPECT_EQ(seen.sources[1], "calls.nut");
  EXPECT_EQ(seen.infos[1].line, 7) << "a frame inside a call is at the call's line";
  EXPECT_EQ(seen.infoResults[2], SQ_ERROR) << "outside the frames";
  EXPECT_EQ(seen.fiNative, SQ_ERROR) << "a native frame";
  EXPECT_EQ(seen.fiScript, SQ_OK);
  EXPECT_EQ(seen.fiName, "caller");
  EXPECT_EQ(seen.fi.line, 7);
  EXPECT_EQ(seen.local0, "this");
  EXPECT_EQ(seen.local1, "x");
  // The same query answered "running" from inside the native; once the outermost call is over the
  // VM is idle again.
  EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE);
  sq_settop(v, 0);

  SQStackInfos si;
  EXPECT_EQ(sq_stackinfos(v, 0, &si), SQ_ERROR) << "no frame";
  EXPECT_EQ(sq_getlocal(v, 0, 0), nullptr);
  SQFunctionInfo fi;
  EXPECT_EQ(sq_getfunctioninfo(v, 0, &fi), SQ_ERROR);
  EXPECT_EQ(lastError(), "the object is not a closure");
  EXPECT_EQ(sq_getcallee(v), SQ_ERROR);
  EXPECT_EQ(lastError(), "no closure in the calls stack");
}

TEST_F(VmApiCalls, SuspendedVmIsWokenUp)
{
  EXPECT_EQ(sq_wakeupvm(v, SQFalse, SQFalse, SQFalse, SQFalse), SQ_ERROR);
  EXPECT_EQ(lastError(), "cannot resume a vm that is not running any code");
  EXPECT_EQ(sq_suspendvm(v), SQ_ERROR) << "no native frame of the outermost execution";
  EXPECT_EQ(lastError(), "cannot suspend through native calls/metamethods");

  // body(this, s): return s()
  ProtoBuilder b(ss, "body");
  // Register 3 receives "this" as the only argument, and the result of s() goes through register 2
  // to the return.
  b.stackSize(4).param("this").param("s");
  b.op(_OP_MOVE, 3, 0);
  b.op(_OP_CALL, 2, 1, 3, 1);
  b.ret(2);
  struct Case
  {
    // The first flag takes the top value as the result of the suspended call; the second makes the
    // stored error be raised at that point instead.
    SQBool wakeupret, throwerror;
    SQRESULT result;
    const char *outcome;
  } cases[] = {{SQTrue, SQFalse, SQ_OK, "41"}, {SQFalse, SQFalse, SQ_OK, "n"}, {SQTrue, SQTrue, SQ_ERROR, "thrown"}};
  SQObjectPtr body(SQClosure::Create(ss, _funcproto(b.build())));
  for (const Case &c : cases)
  {
    sq_pushobj(v, body);
    sq_pushnull(v);
    pushNative(natSuspends, "susp");
    // A suspended call reports success although body has not finished; only the VM's state tells
    // the difference.
    ASSERT_EQ(sq_call(v, 2, SQTrue, SQFalse), SQ_OK);
    EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_SUSPENDED);
    EXPECT_EQ(sq_suspendvm(v), SQ_ERROR);
    EXPECT_EQ(lastError(), "cannot suspend an already suspended vm");
    sq_pushinteger(v, 41); // on the suspended script frame

    if (c.throwerror)
      sq_throwerror(v, "thrown");
    // Execution goes on inside body, just after s(). The error must be set before this call, since
    // waking with the throw flag raises whatever the last error is.
    EXPECT_EQ(sq_wakeupvm(v, c.wakeupret, SQTrue, SQFalse, c.throwerror), c.result);
    EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE);
    if (c.result == SQ_OK)
    {
      // The suspended call's arguments stayed; the final result is pushed above them.
      EXPECT_EQ(sq_gettop(v), 4);
      // With wakeupret the pushed 41 becomes the value of s() and so of body; without it s() gives
      // null and the 41 is not used.
      if (c.wakeupret)
        EXPECT_EQ(topInteger(), 41);
      else
        EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
    }
    else
    {
      EXPECT_EQ(lastError(), "thrown");
    }
    sq_settop(v, 0);
  }
}

TEST_F(VmApiCalls, GeneratorsResumeAndTailCalls)
{
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_resume(v, SQTrue, SQFalse), SQ_ERROR);
  EXPECT_EQ(lastError(), "only generators can be resumed");
  EXPECT_EQ(sq_gettop(v), 1) << "nothing pushed";
  sq_settop(v, 0);

  // gen(this): yield 1; return 2
  ProtoBuilder gb(ss, "gen");
  // Marked as a generator, the function does not run when called: the call answers a generator
  // object, and each resume runs it to the next yield or return.
  gb.stackSize(3).param("this").generator();
  gb.loadInt(1, 1);
  gb.op(_OP_YIELD, 1, 1, 3);
  gb.loadInt(1, 2);
  gb.ret(1);
  SQObjectPtr genfn(SQClosure::Create(ss, _funcproto(gb.build())));
  sq_pushobj(v, genfn);
  sq_pushnull(v);
  ASSERT_EQ(sq_call(v, 1, SQTrue, SQFalse), SQ_OK);
  ASSERT_EQ(sq_gettype(v, -1), OT_GENERATOR);
  ASSERT_EQ(sq_resume(v, SQTrue, SQFalse), SQ_OK);
  EXPECT_EQ(topInteger(), 1);
  // The generator must be on top for the next resume, so the yielded 1 above it is removed first.
  sq_poptop(v);
  // This resume runs to "return 2" and ends the generator, which is why the next one is refused as
  // dead.
  ASSERT_EQ(sq_resume(v, SQFalse, SQFalse), SQ_OK);
  EXPECT_EQ(sq_gettype(v, -1), OT_GENERATOR) << "retval false: the result slot is popped";
  EXPECT_EQ(sq_resume(v, SQTrue, SQFalse), SQ_ERROR);
  EXPECT_EQ(lastError(), "resuming dead generator");
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL) << "the result slot stays after a failure";
  sq_settop(v, 0);

  // A native replaced by the script it tail-calls: caller(this, tail, add) -> add(this, 30) with x = 30.
  ProtoBuilder ab(ss, "addten");
  ab.stackSize(3).param("this").param("x");
  // Adds the constant 10 to register 1 and stores the sum in register 2: x = 30 gives 40.
  ab.op(_OP_ADDI, 2, 10, 1);
  ab.ret(2);
  SQObjectPtr addten(SQClosure::Create(ss, _funcproto(ab.build())));
  pushCaller();
  sq_pushnull(v);
  pushNative(natTailCalls, "tail");
  // The caller passes its x on as the native's argument, so addten arrives in slot 2 of
  // natTailCalls.
  sq_pushobj(v, addten);
  ASSERT_EQ(sq_call(v, 3, SQTrue, SQFalse), SQ_OK) << lastError();
  EXPECT_EQ(topInteger(), 40);
  sq_settop(v, 0);
  struct Refusal
  {
    SQObjectPtr callee;
    const char *error;
  } refusals[] = {{genfn, "generators cannot be tail called"}, {SQObjectPtr(SQInteger(3)), "only closure can be tail called"}};
  // A refused tail call is an ordinary native failure: it passes through the calling script and
  // fails the outer sq_call.
  for (const Refusal &r : refusals)
  {
    pushCaller();
    sq_pushnull(v);
    pushNative(natTailCalls, "tail");
    sq_pushobj(v, r.callee);
    EXPECT_EQ(sq_call(v, 3, SQTrue, SQFalse), SQ_ERROR);
    EXPECT_EQ(lastError(), r.error);
    sq_settop(v, 0);
  }
}

TEST_F(VmApiCalls, ErrorsTable)
{
  sq_newtable(v);
  HSQOBJECT t;
  sq_getstackobj(v, -1, &t);
  // The thrown value is popped and becomes the last error itself; the pointers below show that it
  // is the same table.
  EXPECT_EQ(sq_throwobject(v), SQ_ERROR);
  EXPECT_EQ(sq_gettop(v), 0);
  sq_getlasterror(v);
  HSQOBJECT e;
  sq_getstackobj(v, -1, &e);
  EXPECT_EQ(e._unVal.pTable, t._unVal.pTable);
  sq_poptop(v);
  sq_reseterror(v);
  sq_getlasterror(v);
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
  sq_poptop(v);
  // The first mask lists the accepted types, the second the type found. With no native running,
  // the function's name is "<unknown>".
  sq_throwparamtypeerror(v, 2, 0x6, 0x10);
  EXPECT_EQ(lastError(), "parameter 2 of '<unknown>' has an invalid type 'string' ; expected: 'integer|float'");
  // The text is taken as it is, not as a format: "%d" reaches the error unchanged.
  EXPECT_EQ(sq_throwerror(v, "%d verbatim"), SQ_ERROR);
  EXPECT_EQ(lastError(), "%d verbatim");

  // The handler: only closures, native closures and null are taken.
  sq_pushinteger(v, 1);
  sq_seterrorhandler(v);
  EXPECT_EQ(sq_gettop(v), 1) << "left on the stack";
  EXPECT_EQ(sq_geterrorhandler(v)._type, OT_NULL);
  // A refused value is not popped, so the test removes it itself; an accepted handler is taken off
  // the stack.
  sq_poptop(v);
  pushNative(natHandler, "handler");
  sq_seterrorhandler(v);
  EXPECT_EQ(sq_gettop(v), 0);
  EXPECT_EQ(sq_geterrorhandler(v)._type, OT_NATIVECLOSURE);
  struct Case
  {
    // The call fails either way; this flag decides whether the handler hears of the error.
    SQBool raise;
    size_t handled;
  } cases[] = {{SQFalse, 0}, {SQTrue, 1}};
  for (const Case &c : cases)
  {
    // Cleared for each row, so the size counts this row's calls of the handler alone.
    seen.events.clear();
    pushCaller();
    sq_pushnull(v);
    pushNative(natFails, "fails");
    sq_pushnull(v);
    EXPECT_EQ(sq_call(v, 3, SQTrue, c.raise), SQ_ERROR);
    ASSERT_EQ(seen.events.size(), c.handled);
    if (c.handled)
    {
      EXPECT_EQ(seen.events[0], "handler native failed");
    }
    sq_settop(v, 0);
  }
}

TEST_F(VmApiCalls, DebugHooksSeeCallsReturnsAndErrors)
{
  sq_pushinteger(v, 1);
  sq_setdebughook(v);
  EXPECT_EQ(sq_gettop(v), 1) << "an integer is left";
  EXPECT_FALSE(v->_debughook);
  sq_poptop(v);
  sq_setnativedebughook(v, hookRecorder);
  EXPECT_TRUE(v->_debughook);
  pushCaller();
  sq_pushnull(v);
  pushNative(natFails, "fails");
  sq_pushnull(v);
  EXPECT_EQ(sq_call(v, 3, SQTrue, SQTrue), SQ_ERROR);
  const std::vector<std::string> want = {"c calls.nut:7 caller", "e calls.nut:7 native failed", "r calls.nut:7 caller"};
  EXPECT_EQ(seen.events, want) << "'r' while unwinding: the line of the failing call";
  sq_settop(v, 0);
  sq_setnativedebughook(v, nullptr);
  EXPECT_FALSE(v->_debughook);
  pushNative(natHandler, "scripthook");
  sq_setdebughook(v);
  EXPECT_TRUE(v->_debughook);
  // A closure used as a hook turns hooking on but leaves the native hook pointer null: the two
  // kinds are stored apart.
  EXPECT_EQ(v->_debughook_native, nullptr);
  // Null is accepted here and takes the hook away, unlike the integer above.
  sq_pushnull(v);
  sq_setdebughook(v);
  EXPECT_FALSE(v->_debughook);
  SQCOMPILELINEHOOK lh = [](HSRAVODIZVM, const char *, SQInteger) {};
  // The setter answers the hook it replaces: null first, then lh when it is taken off.
  EXPECT_EQ(sq_set_compile_line_hook(v, lh), nullptr);
  EXPECT_EQ(sq_set_compile_line_hook(v, nullptr), lh);
}

TEST_F(VmApiCalls, ScriptHookAndThreadsInheritTheHooks)
{
  pushNative(natScriptHook, "hook");
  sq_setdebughook(v);
  pushCaller();
  sq_pushnull(v);
  pushNative(natAdd, "add");
  sq_pushinteger(v, 1);
  ASSERT_EQ(sq_call(v, 3, SQTrue, SQFalse), SQ_OK);
  const std::vector<std::string> want = {"c calls.nut:7 caller", "r calls.nut:8 caller"};
  EXPECT_EQ(seen.events, want);
  sq_settop(v, 0);

  pushNative(natHandler, "handler");
  sq_seterrorhandler(v);
  // The new thread is also pushed on v's stack, which keeps it alive while t is used. The
  // sq_settop below lets it go.
  HSRAVODIZVM t = sq_newthread(v, 64);
  EXPECT_TRUE(t->_debughook);
  EXPECT_EQ(sq_type(t->_debughook_closure), OT_NATIVECLOSURE);
  // The handler is shared, not copied: both VMs refer to the same native closure.
  EXPECT_EQ(sq_geterrorhandler(t)._unVal.pNativeClosure, sq_geterrorhandler(v)._unVal.pNativeClosure);
  sq_settop(v, 0);
  sq_setnativedebughook(v, hookRecorder);
  // Hooks are taken over when a thread is made, so a second thread is needed to see the native
  // one.
  t = sq_newthread(v, 64);
  EXPECT_EQ(t->_debughook_native, hookRecorder);
  EXPECT_EQ(sq_getvmstate(t), SQ_VMSTATE_IDLE);
  sq_settop(v, 0);
  sq_setnativedebughook(v, nullptr);
}

TEST_F(VmApiCalls, VariableTracingIsNotBuiltIn)
{
  // Seven characters and the terminator fill the buffer, so the message is cut to "vartrac" and
  // still ends with a zero.
  char buf[8] = "xxxxxxx";
  HSQOBJECT none{};
  EXPECT_EQ(sq_tracevar(v, &none, &none, buf, 8), 0);
  EXPECT_STREQ(buf, "vartrac");
  EXPECT_EQ(sq_isvartracesupported(), SQFalse);
  sq_enablevartrace(v, SQTrue);
  // The switch is recorded in the shared state even though tracing is not built in; the message
  // below stays the same.
  EXPECT_EQ(ss->_varTraceEnabled, 1);
  char big[128];
  EXPECT_EQ(sq_tracevar(v, &none, &none, big, sizeof(big)), 0);
  EXPECT_STREQ(big, "vartrace is disabled - use build with SQ_VAR_TRACE_ENABLED=1 option set");
}

using VmApiCallsDeathTest = VmApiCalls;

TEST_F(VmApiCallsDeathTest, CallParamsMustLieInsideTheFrame)
{
  // This style runs the test program anew for each death check instead of going on in a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  pushNative(natAdd, "f");
  sq_pushnull(v);
  // The stack holds two values, one of them the function, so at most one parameter is possible.
  // Two would leave no place for the called value.
  EXPECT_DEATH(sq_call(v, 2, SQTrue, SQFalse), "sq_call: params exceed stack");
  EXPECT_DEATH(sq_call(v, -1, SQTrue, SQFalse), "sq_call: params exceed stack");
  // The aborted calls ran in child processes, so this process still has its two values to remove.
  sq_settop(v, 0);
}
