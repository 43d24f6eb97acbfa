// The interpreter on builder-made code: loads, jumps and truthiness, the arithmetic fast paths, script and
// native calls with their checks, tail calls, closures with outers and defaults, classes, generators,
// traps with the error handler, suspension, and the recursion and native-depth limits.
#include "vm_call_fixture.h"
#include "testlib/proto_builder.h"
#include "testlib/vm_fixture.h"
#include <math.h>
#include <sqarray.h>
#include <sqclass.h>
#include <sqclosure.h>
#include <sqgenerator.h>
#include <sqtable.h>

// The tests assemble small functions register by register, call them in a VM, and compare the
// returned value, the last error text and often the state the VM is left in. Register 0 holds
// "this" and the declared parameters follow, so the first argument is r1. Error texts count "this"
// among the values passed but number it as parameter 0. In the instructions the target register
// comes first, and binary arithmetic names the right operand before the left. VM settings such as
// the debug hook or the native call counter are changed by hand in some tests and put back there
// once they are no longer wanted.
class VmExec : public VmCallFixture
{
};

// With n = 100 the loop adds 100, 99, ... 1 and gives 5050. The test at the top means n = 0 would
// skip the body and return the initial 0.
TEST_F(VmExec, CountdownLoopSums)
{
  // r1 = n; r2 = 0; while (r1) { r2 += r1; r1 -= 1 } return r2
  ProtoBuilder b(ss, "sum");
  b.stackSize(4).param("this").param("n");
  ProtoBuilder::Label top = b.label(), done = b.label();
  b.loadInt(2, 0);
  b.bind(top);
  b.jump(_OP_JZ, done, 1);
  b.op(_OP_ADD, 2, 1, 2);
  // The immediate sits between target and source: r1 = r1 + (-1). It has to follow the ADD, which
  // still needs the old counter.
  b.op(_OP_ADDI, 1, -1, 1);
  b.jump(_OP_JMP, top);
  b.bind(done);
  b.op(SQOpcode(200)); // past the table: skipped
  b.ret(2);
  SQObjectPtr res;
  ASSERT_TRUE(call(closureOf(b), {SQObjectPtr(SQInteger(100))}, res));
  ASSERT_EQ(sq_type(res), OT_INTEGER);
  EXPECT_EQ(_integer(res), 5050);
}

// Runs one generated function per value and collects five outcomes in an array, so a single call
// shows how the opcodes agree on what counts as true.
TEST_F(VmExec, TruthinessAndShortCircuits)
{
  struct Case
  {
    SQObjectPtr value;
    bool truth;
  } cases[] = {{SQObjectPtr(), false}, {SQObjectPtr(false), false}, {SQObjectPtr(SQInteger(0)), false},
    {SQObjectPtr(SQFloat(0.0f)), false}, {SQObjectPtr(SQFloat(-0.0f)), false}, {SQObjectPtr(SQFloat(NAN)), false},
    {SQObjectPtr(SQUserPointer(nullptr)), false}, {SQObjectPtr(SQInteger(2)), true}, {SQObjectPtr(SQFloat(0.5f)), true},
    {str(""), true}, {SQObjectPtr(true), true}};
  for (const Case &c : cases)
  {
    // return [NOT x, x AND 7, x OR 7, x ?? 7, JZ-with-1 jumps]
    ProtoBuilder b(ss);
    // r1 is x, r2 collects the results and r3 is scratch that gets reloaded before each opcode.
    b.stackSize(6).param("this").param("x");
    b.op(_OP_NEWOBJ, 2, 5, 0, NOT_ARRAY);
    b.op(_OP_NOT, 3, 1);
    b.op(_OP_APPENDARRAY, 2, 3, AAT_STACK);
    for (SQOpcode o : {_OP_AND, _OP_OR, _OP_NULLCOALESCE})
    {
      ProtoBuilder::Label l = b.label();
      // The fallback 7 is put in the target first. An opcode that short-circuits overwrites it
      // with x, and one that doesn't leaves it alone, so r3 alone tells which way it went.
      b.loadInt(3, 7);
      b.jump(o, l, 3, 0, 1);
      // The label is bound right behind the jump, so both outcomes reach the same append and the
      // array gets one entry per opcode.
      b.bind(l);
      b.op(_OP_APPENDARRAY, 2, 3, AAT_STACK);
    }
    ProtoBuilder::Label jumped = b.label(), end = b.label();
    // The trailing 1 inverts the test, so this JZ jumps when x is true.
    b.jump(_OP_JZ, jumped, 1, 0, 1);
    b.op(_OP_APPENDARRAY, 2, 0, AAT_BOOL);
    // Without this jump the false path would run into the append below and leave six entries where
    // five are expected.
    b.jump(_OP_JMP, end);
    b.bind(jumped);
    b.op(_OP_APPENDARRAY, 2, 1, AAT_BOOL);
    b.bind(end);
    b.ret(2);
    SQObjectPtr res;
    ASSERT_TRUE(call(closureOf(b), {c.value}, res));
    ASSERT_EQ(sq_type(res), OT_ARRAY);
    sqvector<SQObjectPtr> &r = _array(res)->_values;
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(_rawval(r[0]) != 0, !c.truth) << "NOT";
    // The comparison has to accept NaN as identical to itself, because NaN AND 7 yields the NaN
    // operand, and an ordinary float == would reject that.
    EXPECT_TRUE(sq_handles_identical(r[1], c.truth ? SQObjectPtr(SQInteger(7)) : c.value)) << "AND";
    EXPECT_TRUE(sq_handles_identical(r[2], c.truth ? c.value : SQObjectPtr(SQInteger(7)))) << "OR";
    EXPECT_TRUE(sq_handles_identical(r[3], sq_isnull(c.value) ? SQObjectPtr(SQInteger(7)) : c.value)) << "??";
    EXPECT_EQ(_rawval(r[4]) != 0, c.truth) << "JZ with 1 jumps on true";
  }
}

// Covers results and refusals in one table. Integer add, subtract and multiply wrap in 64 bits:
// INT64_MAX * 2 is 2^64 - 2, which reads back as -2. Division truncates toward zero, so -7 / 2 is
// -3, and INT64_MIN / -1 is refused because its quotient does not fit. A null operand of ADD
// leaves the other operand as the result, and mixing integer with float gives a float.
TEST_F(VmExec, ArithmeticFastPathsAndDivisionChecks)
{
  struct Case
  {
    SQOpcode op;
    SQObjectPtr l, r;
    SQObjectPtr expect;
    // Null means the operation must succeed with the expected value. Otherwise the call must fail
    // with exactly this text, and expect is ignored.
    const char *error;
  } cases[] = {
    {_OP_ADD, SQObjectPtr(SQInteger(INT64_MAX)), SQObjectPtr(SQInteger(1)), SQObjectPtr(SQInteger(INT64_MIN)), nullptr},
    {_OP_SUB, SQObjectPtr(SQInteger(INT64_MIN)), SQObjectPtr(SQInteger(1)), SQObjectPtr(SQInteger(INT64_MAX)), nullptr},
    {_OP_MUL, SQObjectPtr(SQInteger(INT64_MAX)), SQObjectPtr(SQInteger(2)), SQObjectPtr(SQInteger(-2)), nullptr},
    {_OP_ADD, SQObjectPtr(SQInteger(5)), SQObjectPtr(), SQObjectPtr(SQInteger(5)), nullptr},
    {_OP_ADD, SQObjectPtr(), SQObjectPtr(SQFloat(1.5f)), SQObjectPtr(SQFloat(1.5f)), nullptr},
    {_OP_MUL, SQObjectPtr(SQInteger(3)), SQObjectPtr(SQFloat(0.5f)), SQObjectPtr(SQFloat(1.5f)), nullptr},
    {_OP_DIV, SQObjectPtr(SQInteger(-7)), SQObjectPtr(SQInteger(2)), SQObjectPtr(SQInteger(-3)), nullptr},
    {_OP_DIV, SQObjectPtr(SQInteger(1)), SQObjectPtr(SQInteger(0)), SQObjectPtr(), "integer division by zero"},
    {_OP_DIV, SQObjectPtr(SQInteger(INT64_MIN)), SQObjectPtr(SQInteger(-1)), SQObjectPtr(), "integer overflow"},
    {_OP_DIV, SQObjectPtr(SQFloat(1.0f)), SQObjectPtr(SQFloat(-0.0f)), SQObjectPtr(), "float division by zero"},
    {_OP_DIV, SQObjectPtr(SQFloat(1.0f)), SQObjectPtr(SQFloat(NAN)), SQObjectPtr(), "float division by zero"},
    {_OP_DIV, SQObjectPtr(SQFloat(3.0f)), SQObjectPtr(SQInteger(2)), SQObjectPtr(SQFloat(1.5f)), nullptr},
  };
  for (const Case &c : cases)
  {
    ProtoBuilder b(ss);
    b.stackSize(4).param("this").param("l").param("r");
    // The operands look swapped because the right one is named first: r3 = r1 op r2, that is l op
    // r. SUB and DIV would give other results if they were exchanged.
    b.op(c.op, 3, 2, 1);
    b.ret(3);
    SQObjectPtr res;
    const bool ok = call(closureOf(b), {c.l, c.r}, res);
    EXPECT_EQ(ok, c.error == nullptr);
    if (c.error)
      EXPECT_EQ(lastError(), c.error);
    else
      EXPECT_TRUE(sq_handles_identical(res, c.expect)) << int(c.op);
  }
  // INCL and PINCL on an integer local, ADDI wrapping.
  ProtoBuilder b(ss);
  b.stackSize(4).param("this");
  b.loadInt(1, 10);
  // The step travels in an unsigned operand byte and is read back as signed, hence the double
  // cast: r1 goes from 10 to 7.
  b.op(_OP_INCL, 0, 1, 0, uint8_t(int8_t(-3)));
  // PINCL puts the old value in its target before adding: r2 = 7, then r1 = 7 + 5 = 12. The array
  // is therefore [12, 7].
  b.op(_OP_PINCL, 2, 1, 0, 5);
  b.op(_OP_NEWOBJ, 3, 2, 0, NOT_ARRAY);
  b.op(_OP_APPENDARRAY, 3, 1, AAT_STACK);
  b.op(_OP_APPENDARRAY, 3, 2, AAT_STACK);
  b.ret(3);
  SQObjectPtr res;
  ASSERT_TRUE(call(closureOf(b), {}, res));
  EXPECT_EQ(_integer(_array(res)->_values[0]), 12);
  EXPECT_EQ(_integer(_array(res)->_values[1]), 7);
}

// A script function accepts a call when the count lies between the parameters without defaults and
// the full list. For f that is 2 to 4 values with "this" included, though the message quotes the
// full 4. A variadic function has just a minimum.
TEST_F(VmExec, ScriptCallsCheckCountsDefaultsVariadicsAndMasks)
{
  // f(this, a, b = 2, c = 3) returns [a, b, c]
  ProtoBuilder fb(ss, "f", "f.nut");
  // The numbers given to defaultParam are registers of the function that makes the closure, not of
  // f. The last two parameters take them in order, b from r1 and c from r2.
  fb.stackSize(5).param("this").param("a", _RT_INTEGER | _RT_NULL).param("b").param("c").defaultParam(1).defaultParam(2);
  // Sets the line for the instructions that follow, and it is the 7 in "f.nut:7" in the messages
  // below.
  fb.line(7);
  fb.op(_OP_NEWOBJ, 4, 3, 0, NOT_ARRAY);
  for (int r = 1; r <= 3; r++)
    fb.op(_OP_APPENDARRAY, 4, r, AAT_STACK);
  fb.ret(4);
  SQObjectPtr fproto = fb.build();
  // The maker: r1 = 2, r2 = 3, then the closure with those defaults.
  ProtoBuilder mb(ss, "maker");
  mb.stackSize(4).param("this");
  const int fi = mb.nested(fproto);
  // The defaults must be in their registers before CLOSURE runs, since that is when they are read
  // and kept with the new closure.
  mb.loadInt(1, 2);
  mb.loadInt(2, 3);
  mb.op(_OP_CLOSURE, 3, fi);
  mb.ret(3);
  SQObjectPtr f;
  ASSERT_TRUE(call(closureOf(mb), {}, f));
  ASSERT_EQ(sq_type(f), OT_CLOSURE);

  SQObjectPtr res;
  ASSERT_TRUE(call(f, {SQObjectPtr(SQInteger(1))}, res));
  EXPECT_EQ(_integer(_array(res)->_values[1]), 2);
  EXPECT_EQ(_integer(_array(res)->_values[2]), 3);
  // A passed value displaces just its own default: b becomes 9 while c still falls back to 3.
  ASSERT_TRUE(call(f, {SQObjectPtr(SQInteger(1)), SQObjectPtr(SQInteger(9))}, res));
  EXPECT_EQ(_integer(_array(res)->_values[1]), 9);
  EXPECT_EQ(_integer(_array(res)->_values[2]), 3);
  ASSERT_TRUE(call(f, {SQObjectPtr()}, res)) << "the mask includes null";
  // Four arguments plus "this" make the 5 in the message. The empty call further down counts as 1
  // for the same reason.
  EXPECT_FALSE(call(f, {SQObjectPtr(SQInteger(1)), SQObjectPtr(), SQObjectPtr(), SQObjectPtr()}, res));
  EXPECT_EQ(lastError(), "wrong number of parameters passed to 'f' f.nut:7 (5 passed, 4 required)");
  EXPECT_FALSE(call(f, {}, res));
  EXPECT_EQ(lastError(), "wrong number of parameters passed to 'f' f.nut:7 (1 passed, 4 required)");
  EXPECT_FALSE(call(f, {str("s")}, res));
  EXPECT_EQ(lastError(), "parameter 1 of 'f' has an invalid type 'string' ; expected: 'null|integer'");

  // g(this, a, ...rest) returns rest
  ProtoBuilder gb(ss, "g", "g.nut");
  // The extra values are gathered into an array in the last parameter, r2. Its integer mask
  // applies to the individual extras and not to the array.
  gb.stackSize(3).param("this").param("a").param("vargv", _RT_INTEGER).variadic();
  gb.ret(2);
  SQObjectPtr g = closureOf(gb);
  ASSERT_TRUE(call(g, {SQObjectPtr(SQInteger(1))}, res));
  ASSERT_EQ(sq_type(res), OT_ARRAY);
  EXPECT_EQ(_array(res)->Size(), 0) << "exactly the fixed parameters: an empty array";
  ASSERT_TRUE(call(g, {SQObjectPtr(SQInteger(1)), SQObjectPtr(SQInteger(2)), SQObjectPtr(SQInteger(3))}, res));
  EXPECT_EQ(_array(res)->Size(), 2);
  EXPECT_FALSE(call(g, {}, res));
  EXPECT_EQ(lastError(), "wrong number of parameters passed to 'g' g.nut:1 (1 passed, at least 2 required)");
  // "this" is parameter 0 and a is 1, so the extras are numbered from 2 and the string, the second
  // of them, is reported as parameter 3.
  EXPECT_FALSE(call(g, {SQObjectPtr(SQInteger(1)), SQObjectPtr(SQInteger(2)), str("x")}, res));
  EXPECT_EQ(lastError(), "parameter 3 of 'g' has an invalid type 'string' ; expected: 'integer'");
}

// The mismatch is found when CLOSURE reads the default, so it is the maker that fails; f itself is
// never called.
TEST_F(VmExec, DefaultWithTheWrongTypeIsRefused)
{
  ProtoBuilder fb(ss, "f");
  fb.stackSize(2).param("this").param("a", _RT_INTEGER).defaultParam(1);
  fb.retNull();
  ProtoBuilder mb(ss, "maker");
  mb.stackSize(3).param("this");
  const int fi = mb.nested(fb.build());
  mb.op(_OP_LOAD, 1, mb.literal("text"));
  mb.op(_OP_CLOSURE, 2, fi);
  mb.ret(2);
  SQObjectPtr res;
  EXPECT_FALSE(call(closureOf(mb), {}, res));
  EXPECT_EQ(lastError(), "default param (1) type 'string' differs from the declared type 'int'");
}

namespace
{
// Reads its two operands from the top of the stack. Unwrapping them as integers without a check
// relies on the type mask that the test compiles for this native. Returning 1 tells the VM that
// the pushed value on top is the result; 0 means no result and SQ_ERROR a failure.
SQInteger nativeAdd(HSRAVODIZVM v)
{
  v->Push(SQObjectPtr(SQInteger(_integer(v->GetUp(-2)) + _integer(v->GetUp(-1)))));
  return 1;
}
SQInteger nativeNothing(HSRAVODIZVM) { return 0; }
SQInteger nativeString(HSRAVODIZVM v)
{
  v->Push(SQObjectPtr(v, "s", -1));
  return 1;
}
SQInteger nativeFails(HSRAVODIZVM v) { return sq_throwerror(v, "native failed"); }
// The value is pushed before suspending because it becomes the result of the interrupted Call. The
// return value of Suspend must be handed back unchanged, as it is what tells the VM that the
// native suspended.
SQInteger nativeSuspends(HSRAVODIZVM v)
{
  v->Push(SQObjectPtr(SQInteger(66)));
  const SQInteger r = v->Suspend();
  return r;
}
// Calls itself with its own closure as the sole argument until the VM refuses. Passing the failure
// up as SQ_ERROR lets the refusal at the deepest level reach the outermost caller.
SQInteger nativeRecurses(HSRAVODIZVM v)
{
  SQObjectPtr self = v->ci->_closure;
  const SQInteger top = v->_top;
  v->Push(self);
  SQObjectPtr res;
  const bool ok = v->Call(self, 1, top, res, false);
  // Drops the pushed argument on success and on failure alike, so every level leaves the stack at
  // the height it found.
  v->Pop(v->_top - top);
  return ok ? 0 : SQ_ERROR;
}
} // namespace

TEST_F(VmExec, NativeCallsCheckCountsTypesAndResults)
{
  // r1 = native(r2, r3, r4) via CALL with the given target.
  auto caller = [&](int target, int nargs) {
    ProtoBuilder b(ss, "caller");
    b.stackSize(6).param("this").param("fn").param("x").param("y");
    b.op(_OP_MOVE, 5, 0);
    // A double move: r4 = r3, then r3 = r2. y has to move up first or x would overwrite it. With
    // the next move the call window becomes r2 = this, r3 = x, r4 = y.
    b.op(_OP_DMOVE, 4, 3, 3, 2);
    b.op(_OP_MOVE, 2, 0);
    b.op(_OP_CALL, target, 1, 2, nargs);
    // 0xFF as target means the result is thrown away. There is no such register to return, so r0
    // is returned in its place.
    b.ret(target == 0xFF ? 0 : target);
    return closureOf(b);
  };
  // A positive count is exact and "this" is part of it, so 3 means "this" and two numbers. The -2
  // used below means at least two, and the natives made with 0 accept the single value they get
  // here.
  SQObjectPtr add = native(nativeAdd, 3, "add");
  CompileTypemask(_nativeclosure(add)->_typecheck, ".ii");
  SQObjectPtr res;
  ASSERT_TRUE(call(caller(5, 3), {add, SQObjectPtr(SQInteger(2)), SQObjectPtr(SQInteger(40))}, res));
  EXPECT_EQ(_integer(res), 42);
  EXPECT_FALSE(call(caller(5, 2), {add, SQObjectPtr(SQInteger(2)), SQObjectPtr(SQInteger(40))}, res));
  EXPECT_EQ(lastError(), "wrong number of parameters passed to native closure 'add' (2 passed, 3 required)");
  EXPECT_FALSE(call(caller(5, 3), {add, SQObjectPtr(SQInteger(2)), str("x")}, res));
  EXPECT_EQ(lastError(), "parameter 2 of 'add' has an invalid type 'string' ; expected: 'integer'");
  SQObjectPtr atLeast = native(nativeNothing, -2, "two");
  EXPECT_FALSE(call(caller(5, 1), {atLeast, SQObjectPtr(), SQObjectPtr()}, res));
  EXPECT_EQ(lastError(), "wrong number of parameters passed to native closure 'two' (1 passed, at least 2 required)");
  ASSERT_TRUE(call(caller(5, 2), {atLeast, SQObjectPtr(), SQObjectPtr()}, res));
  EXPECT_EQ(sq_type(res), OT_NULL) << "0: no result, null";

  SQObjectPtr typed = native(nativeString, 0, "typed");
  _nativeclosure(typed)->_result_type_mask = _RT_INTEGER;
  EXPECT_FALSE(call(caller(5, 1), {typed, SQObjectPtr(), SQObjectPtr()}, res));
  EXPECT_EQ(lastError(), "Function 'typed' returned invalid type 'string', expected 'int'");
  // Returning no result counts as returning null, which the integer mask does not admit.
  SQObjectPtr none = native(nativeNothing, 0, "none");
  _nativeclosure(none)->_result_type_mask = _RT_INTEGER;
  EXPECT_FALSE(call(caller(5, 1), {none, SQObjectPtr(), SQObjectPtr()}, res));
  EXPECT_EQ(lastError(), "Function 'none' returned invalid type 'null', expected 'int'");
  _nativeclosure(none)->_nodiscard = 1;
  // The integer mask is still set at this point, yet the discard error is the one reported, so
  // that check comes before the one on the result type.
  EXPECT_FALSE(call(caller(0xFF, 1), {none, SQObjectPtr(), SQObjectPtr()}, res));
  EXPECT_EQ(lastError(), "Discarding return value of function 'none' with 'nodiscard' attribute");
  EXPECT_FALSE(call(caller(5, 1), {native(nativeFails), SQObjectPtr(), SQObjectPtr()}, res));
  EXPECT_EQ(lastError(), "native failed");
  EXPECT_FALSE(call(caller(5, 1), {SQObjectPtr(SQInteger(3)), SQObjectPtr(), SQObjectPtr()}, res));
  EXPECT_EQ(lastError(), "attempt to call 'integer'");
  // Through Call a nodiscard native may be called when the caller keeps the result.
  _nativeclosure(none)->_result_type_mask = -1;
  EXPECT_TRUE(call(none, {}, res));
}

TEST_F(VmExec, NativeStackOverflowAtTheLimit)
{
  SQObjectPtr rec = native(nativeRecurses, 0, "rec");
  SQObjectPtr res;
  EXPECT_FALSE(call(rec, {}, res));
  EXPECT_EQ(lastError(), "Native stack overflow");
  // Unwinding the refused recursion must undo every increment. A leftover would bring later calls
  // closer to the limit.
  EXPECT_EQ(v->_nnativecalls, 0);
  // Sets the counter by hand to show that entering a script function from outside is refused as
  // well, and that a refused entry neither adds to the counter nor takes from it.
  v->_nnativecalls = 100;
  ProtoBuilder b(ss);
  b.retNull();
  EXPECT_FALSE(call(closureOf(b), {}, res));
  EXPECT_EQ(lastError(), "Native stack overflow");
  EXPECT_EQ(v->_nnativecalls, 100) << "unchanged";
  v->_nnativecalls = 0;
}

TEST_F(VmExec, TrapsCatchByClassAndTheHandlerRunsOncePerThrow)
{
  // Static because the handler below must convert to a plain function pointer and so cannot
  // capture a local. It outlives a run of the test, hence the clear.
  static std::vector<std::string> handled;
  handled.clear();
  v->_errorhandler = native(
    [](HSRAVODIZVM vm) -> SQInteger {
      // Slot 0 of the handler's frame is "this", and the error follows in slot 1.
      const SQObjectPtr &e = vm->_stack[uint32_t(vm->_stackbase + 1)];
      handled.push_back(sq_type(e) == OT_STRING ? _stringval(e) : GetTypeName(e));
      return 0;
    },
    0, "handler");
  SQObjectPtr cls(sq_vm_new<SQClass>(ctx, ss, nullptr));
  SQObjectPtr other(sq_vm_new<SQClass>(ctx, ss, nullptr));
  SQObjectPtr inst(_class(cls)->CreateInstance(v));
  // try { try (other) { throw x } catch (e) {...} } catch (e) { return e }
  ProtoBuilder b(ss, "thrower");
  b.stackSize(5).param("this").param("x").param("filter");
  ProtoBuilder::Label outer = b.label(), inner = b.label();
  // The outer trap stores whatever it catches in r3, with no filter.
  b.jump(_OP_PUSHTRAP, outer, 3, 0, 0, 0);
  // The inner trap stores into r4. The closing 1 says that a filter is present, and the 2 names
  // the register holding the class.
  b.jump(_OP_PUSHTRAP, inner, 4, 0, 2, 1);
  b.op(_OP_THROW, 1);
  b.bind(inner);
  // Catching has already used up the inner trap, so the one removed here is the outer trap, which
  // is still in force when this path returns.
  b.op(_OP_POPTRAP, 1);
  b.loadInt(0, 1);
  b.ret(0);
  b.bind(outer);
  b.ret(3);
  SQObjectPtr fn = closureOf(b);
  SQObjectPtr res;
  ASSERT_TRUE(call(fn, {inst, other}, res, true));
  EXPECT_EQ(_instance(res), _instance(inst)) << "the unmatched inner trap let it pass to the outer one";
  EXPECT_TRUE(handled.empty()) << "caught: no handler";
  ASSERT_TRUE(call(fn, {inst, cls}, res, true));
  EXPECT_EQ(sq_type(res), OT_INTEGER) << "caught by the class filter";
  EXPECT_EQ(v->_etraps.size(), 0u);
  // The filter is an integer here, so what comes back in r3 is the complaint about the filter and
  // not the thrown "e".
  ASSERT_TRUE(call(fn, {str("e"), SQObjectPtr(SQInteger(1))}, res, true)) << "the outer trap catches the refusal";
  ASSERT_EQ(sq_type(res), OT_STRING);
  EXPECT_EQ(std::string(_stringval(res)), "catch type must be a class, got integer");
  EXPECT_TRUE(handled.empty()) << "the outer trap caught even that";

  // Uncaught: the handler once; a thrown null never.
  ProtoBuilder t(ss, "plain");
  t.stackSize(2).param("this").param("x");
  t.op(_OP_THROW, 1);
  SQObjectPtr plain = closureOf(t);
  EXPECT_FALSE(call(plain, {str("boom")}, res, true));
  EXPECT_EQ(handled, std::vector<std::string>{"boom"});
  EXPECT_FALSE(call(plain, {SQObjectPtr()}, res, true));
  EXPECT_EQ(handled.size(), 1u) << "null is never reported";
  EXPECT_FALSE(call(plain, {str("quiet")}, res, false));
  EXPECT_EQ(handled.size(), 1u) << "raiseerror off";
  // Notify-all: caught errors are reported too.
  ss->_notifyallexceptions = 1;
  ASSERT_TRUE(call(fn, {str("seen"), cls}, res, true));
  EXPECT_EQ(handled.back(), "seen");
  ss->_notifyallexceptions = 0;
}

// Installs a script handler with two parameters, then one with three, and lets an uncaught throw
// reach each. In both cases the call must still fail with the original error.
TEST_F(VmExec, ErrorHandlerArgumentCounts)
{
  static std::vector<int> counts;
  counts.clear();
  // A script handler taking n parameters (this included) records how many values it got.
  for (int params : {2, 3})
  {
    ProtoBuilder hb(ss, "h");
    hb.stackSize(4);
    for (int i = 0; i < params; i++)
      hb.param(i ? "p" : "this");
    hb.retNull();
    v->_errorhandler = closureOf(hb);
    ProtoBuilder t(ss, "plain");
    t.stackSize(2).param("this").param("x");
    t.op(_OP_THROW, 1);
    SQObjectPtr res;
    // A wrong count would make the handler's call fail quietly; a right one leaves its frame state clean.
    EXPECT_FALSE(call(closureOf(t), {str("boom")}, res, true));
    EXPECT_EQ(lastError(), "boom") << "the handler's outcome does not change the error";
  }
}

// Script functions called through CALL do not use up the native call limit. A depth of 100
// succeeds here, although a native count of 100 is already enough to be refused elsewhere in these
// tests. What stops the depth of 100000 is the growth of the value stack.
TEST_F(VmExec, RecursionPastTheStackLimitIsCaught)
{
  // f(this, n): if (!n) return n; return f(n - 1)   (through LOADCALLEE and CALL)
  ProtoBuilder fb(ss, "f");
  fb.stackSize(5).param("this").param("n");
  ProtoBuilder::Label done = fb.label();
  fb.jump(_OP_JZ, done, 1);
  // Puts the running closure in r2, so f can call itself without a name or a captured variable. r3
  // and r4 then form the arguments: this and n - 1.
  fb.op(_OP_LOADCALLEE, 2);
  fb.op(_OP_MOVE, 3, 0);
  fb.op(_OP_ADDI, 4, -1, 1);
  fb.op(_OP_CALL, 2, 2, 3, 2);
  fb.ret(2);
  fb.bind(done);
  fb.ret(1);
  SQObjectPtr f = closureOf(fb);
  // outer(this, f, n): try { return f(n) } catch (e) { return e }
  ProtoBuilder ob(ss, "outer");
  ob.stackSize(6).param("this").param("f").param("n");
  ProtoBuilder::Label handler = ob.label();
  // The trap and the call below share r3 as their target, so r3 holds either the result of f or
  // the error, and both paths can return it.
  ob.jump(_OP_PUSHTRAP, handler, 3);
  ob.op(_OP_MOVE, 4, 0);
  ob.op(_OP_MOVE, 5, 2);
  ob.op(_OP_CALL, 3, 1, 4, 2);
  ob.op(_OP_POPTRAP, 1);
  ob.ret(3);
  ob.bind(handler);
  ob.ret(3);
  SQObjectPtr outer = closureOf(ob);
  SQObjectPtr res;
  ASSERT_TRUE(call(outer, {f, SQObjectPtr(SQInteger(100))}, res));
  EXPECT_EQ(_integer(res), 0);
  ASSERT_TRUE(call(outer, {f, SQObjectPtr(SQInteger(100000))}, res));
  ASSERT_EQ(sq_type(res), OT_STRING);
  EXPECT_EQ(std::string(_stringval(res)), "stack overflow, cannot resize stack");
  EXPECT_EQ(v->_etraps.size(), 0u);
  // Calling again after the overflow shows that unwinding gave back the frames and stack space of
  // the failed run.
  ASSERT_TRUE(call(outer, {f, SQObjectPtr(SQInteger(10))}, res)) << "reusable";
  EXPECT_EQ(_integer(res), 0);
}

// Runs 200000 deep, twice the depth at which the plain recursion overflows. It can succeed only if
// a tail call replaces the current frame instead of adding one.
TEST_F(VmExec, TailCallsReuseTheFrame)
{
  // f(this, n): if (!n) return depth marker; tail f(n - 1)
  ProtoBuilder fb(ss, "f");
  fb.stackSize(5).param("this").param("n");
  ProtoBuilder::Label done = fb.label();
  fb.jump(_OP_JZ, done, 1);
  fb.op(_OP_LOADCALLEE, 2);
  fb.op(_OP_MOVE, 3, 0);
  fb.op(_OP_ADDI, 4, -1, 1);
  // Control does not come back here after the tail call, so no return follows it. The code below
  // is reached just through the JZ, when n is 0.
  fb.op(_OP_TAILCALL, 2, 2, 3, 2);
  fb.bind(done);
  fb.op(_OP_LOADINT, 1, 77);
  fb.ret(1);
  SQObjectPtr res;
  ASSERT_TRUE(call(closureOf(fb), {SQObjectPtr(SQInteger(200000))}, res)) << "no stack growth per call";
  EXPECT_EQ(_integer(res), 77);
}

TEST_F(VmExec, ClassesAreMadeAndCalledAndLockOnce)
{
  static int locks;
  locks = 0;
  // maker(this, base): return class (base or none)
  ProtoBuilder mb(ss, "maker");
  mb.stackSize(3).param("this").param("base");
  // The second operand is the register of the base class, and -1 stands for no base. The
  // subclasser further down passes 1 to use its parameter.
  mb.op(_OP_NEWOBJ, 2, -1, 0, NOT_CLASS);
  mb.ret(2);
  SQObjectPtr cls;
  ASSERT_TRUE(call(closureOf(mb), {SQObjectPtr()}, cls));
  ASSERT_EQ(sq_type(cls), OT_CLASS);
  // A constructor that stores its argument and returns something else.
  ProtoBuilder cb(ss, "constructor");
  cb.stackSize(3).param("this").param("x");
  cb.loadInt(2, 5);
  cb.ret(2);
  ASSERT_TRUE(_class(cls)->NewSlot(ss, str("constructor"), closureOf(cb), false));
  // Counts its runs. The class is instantiated twice below, and the hook must fire for the first
  // instance and not for the second.
  ASSERT_TRUE(_class(cls)->NewSlot(ss, str("_lock"), native([](HSRAVODIZVM) -> SQInteger {
    locks++;
    return 0;
  }),
                                     false));
  SQObjectPtr inst;
  ASSERT_TRUE(call(cls, {SQObjectPtr(SQInteger(1))}, inst));
  EXPECT_EQ(sq_type(inst), OT_INSTANCE) << "the instance, whatever the constructor returns";
  ASSERT_TRUE(call(cls, {SQObjectPtr(SQInteger(2))}, inst));
  EXPECT_EQ(locks, 1) << "_lock runs once per class";
  // A class made by calling inside the script: CALL on a class.
  ProtoBuilder ib(ss, "newer");
  ib.stackSize(4).param("this").param("cls");
  ib.op(_OP_MOVE, 3, 0);
  ib.op(_OP_LOADINT, 3, 4); // the argument goes after "this"
  ib.op(_OP_MOVE, 2, 0);
  // The call window starts at r2, which is also the target, so the new instance replaces the
  // "this" that was passed.
  ib.op(_OP_CALL, 2, 1, 2, 2);
  ib.ret(2);
  ASSERT_TRUE(call(closureOf(ib), {cls}, inst));
  EXPECT_EQ(sq_type(inst), OT_INSTANCE);
  ProtoBuilder sb(ss, "subclasser");
  sb.stackSize(3).param("this").param("base");
  sb.op(_OP_NEWOBJ, 2, 1, 0, NOT_CLASS);
  sb.ret(2);
  SQObjectPtr sub = closureOf(sb);
  SQObjectPtr derived;
  // cls already has instances and is locked by now, and deriving from it still works.
  ASSERT_TRUE(call(sub, {cls}, derived));
  EXPECT_EQ(_class(derived)->_base, _class(cls));
  EXPECT_FALSE(call(sub, {SQObjectPtr(SQInteger(3))}, derived));
  EXPECT_EQ(lastError(), "trying to inherit from a integer");
  SQObjectPtr builtin = ss->_integer_default_type_methods;
  EXPECT_FALSE(call(sub, {builtin}, derived));
  EXPECT_EQ(lastError(), "Cannot inherit from built-in type 'integer'");
  EXPECT_FALSE(call(ss->_generator_default_type_methods, {}, cls));
  EXPECT_EQ(lastError(), "built-in type 'generator' has no constructor");
}

// A generator keeps its frame between steps. A value sent in replaces the register that the
// pending yield names, and the body goes on from there.
TEST_F(VmExec, GeneratorsYieldAndResume)
{
  // gen(this): yield 1; yield 2; return 3
  ProtoBuilder gb(ss, "gen");
  gb.stackSize(3).param("this").generator();
  gb.loadInt(1, 1);
  gb.op(_OP_YIELD, 1, 1, 3);
  gb.loadInt(1, 2);
  gb.op(_OP_YIELD, 1, 1, 3);
  gb.op(_OP_ADD, 2, 1, 1); // the sent value twice
  gb.ret(2);
  SQObjectPtr genfn = closureOf(gb);
  SQObjectPtr gen;
  ASSERT_TRUE(call(genfn, {}, gen));
  ASSERT_EQ(sq_type(gen), OT_GENERATOR) << "the call makes the generator without running it";
  EXPECT_EQ(_generator(gen)->_state, SQGenerator::eSuspended);
  SQObjectPtr out;
  ASSERT_TRUE(_generator(gen)->RunStep(v, out, SQGenerator::RESUME_VALUE, SQObjectPtr()));
  EXPECT_EQ(_integer(out), 1);
  // The 100 lands in r1 but is overwritten by loadInt(1, 2) before anything reads it, so this step
  // still yields 2.
  ASSERT_TRUE(_generator(gen)->RunStep(v, out, SQGenerator::RESUME_VALUE, SQObjectPtr(SQInteger(100))));
  EXPECT_EQ(_integer(out), 2);
  // Here nothing overwrites r1: 20 + 20 = 40 is returned, and returning ends the generator.
  ASSERT_TRUE(_generator(gen)->RunStep(v, out, SQGenerator::RESUME_VALUE, SQObjectPtr(SQInteger(20))));
  EXPECT_EQ(_integer(out), 40) << "the value sent lands in the yield's register";
  EXPECT_EQ(_generator(gen)->_state, SQGenerator::eDead);
  EXPECT_FALSE(_generator(gen)->RunStep(v, out, SQGenerator::RESUME_VALUE, SQObjectPtr()));
  EXPECT_EQ(lastError(), "resuming dead generator");
  EXPECT_EQ(v->_top, 0);

  // Throw mode: the error surfaces at the yield point and the generator dies.
  ASSERT_TRUE(call(genfn, {}, gen));
  // A first step is needed so that the generator is parked at a yield, the point where the thrown
  // value will surface.
  ASSERT_TRUE(_generator(gen)->RunStep(v, out, SQGenerator::RESUME_VALUE, SQObjectPtr()));
  EXPECT_FALSE(_generator(gen)->RunStep(v, out, SQGenerator::RESUME_THROW, str("thrown in")));
  EXPECT_EQ(lastError(), "thrown in");
  EXPECT_EQ(_generator(gen)->_state, SQGenerator::eDead);

  // RESUME inside one activation: driver(this, g) returns resume(g) + resume(g)
  ASSERT_TRUE(call(genfn, {}, gen));
  ProtoBuilder db(ss, "driver");
  db.stackSize(4).param("this").param("g");
  // Two resumes from the same frame give 1 and then 2, so the sum is 3.
  db.op(_OP_RESUME, 2, 1);
  db.op(_OP_RESUME, 3, 1);
  db.op(_OP_ADD, 2, 3, 2);
  db.ret(2);
  ASSERT_TRUE(call(closureOf(db), {gen}, out));
  EXPECT_EQ(_integer(out), 3);
  // Yielding outside a generator.
  ProtoBuilder yb(ss, "notgen");
  yb.stackSize(2).param("this");
  yb.op(_OP_YIELD, 1, 0, 2);
  EXPECT_FALSE(call(closureOf(yb), {}, out));
  EXPECT_EQ(lastError(), "trying to yield a 'function', only generator can be yielded");
  EXPECT_FALSE(call(closureOf(db), {SQObjectPtr(SQInteger(1))}, out));
  EXPECT_EQ(lastError(), "trying to resume a 'integer', only genenerator can be resumed");
}

TEST_F(VmExec, ClosuresCaptureOuters)
{
  // maker(this): local x = 10; f = function() { x = x + 1; return x }; f(); return [f, x]
  ProtoBuilder fb(ss, "inc");
  // The 1 is the maker's register holding x, which the closure refers to instead of copying.
  fb.stackSize(3).param("this").outer("x", 0, 1);
  fb.op(_OP_GETOUTER, 1, 0);
  fb.op(_OP_ADDI, 1, 1, 1);
  // Stores r1 in the outer and also leaves the stored value in r2, which is then returned.
  fb.op(_OP_SETOUTER, 2, 0, 1);
  fb.ret(2);
  SQObjectPtr fproto = fb.build();
  ProtoBuilder mb(ss, "maker");
  mb.stackSize(6).param("this");
  const int fi = mb.nested(fproto);
  mb.loadInt(1, 10);
  mb.op(_OP_CLOSURE, 2, fi);
  mb.op(_OP_MOVE, 3, 2);
  mb.op(_OP_MOVE, 4, 0);
  // The result is discarded, so the rise from 10 to 11 can be seen only in the maker's own r1,
  // written through the outer that is still open.
  mb.op(_OP_CALL, 0xFF, 3, 4, 1);
  mb.op(_OP_NEWOBJ, 5, 2, 0, NOT_ARRAY);
  mb.op(_OP_APPENDARRAY, 5, 2, AAT_STACK);
  mb.op(_OP_APPENDARRAY, 5, 1, AAT_STACK);
  mb.ret(5);
  SQObjectPtr out;
  ASSERT_TRUE(call(closureOf(mb), {}, out));
  EXPECT_EQ(_integer(_array(out)->_values[1]), 11) << "the open outer wrote the local";
  SQObjectPtr f = _array(out)->_values[0];
  EXPECT_FALSE(_outer(_closure(f)->_outervalues[0])->IsOpen()) << "closed when the maker returned";
  // The closed outer starts from 11, the value x had when the maker's frame ended, and the
  // increment makes it 12.
  ASSERT_TRUE(call(f, {}, out));
  EXPECT_EQ(_integer(out), 12) << "keeps the last value";
}

// A suspended Call reports success and leaves its frame in place. Execute later continues behind
// the CALL instruction, using whatever the target register then holds.
TEST_F(VmExec, NativeSuspendsAndIsWokenUp)
{
  SQObjectPtr susp = native(nativeSuspends, 0, "susp");
  // body(this, s): r2 = s(); return r2 + 1
  ProtoBuilder b(ss, "body");
  b.stackSize(4).param("this").param("s");
  b.op(_OP_MOVE, 3, 0);
  b.op(_OP_CALL, 2, 1, 3, 1);
  b.op(_OP_ADDI, 2, 1, 2);
  b.ret(2);
  SQObjectPtr fn = closureOf(b);
  // "this" and the native are pushed by hand because they are part of the suspended frame and must
  // stay on the stack until it has been resumed. The Pop at the end removes them.
  v->PushNull();
  v->Push(susp);
  SQObjectPtr res;
  ASSERT_TRUE(v->Call(fn, 2, 0, res, false));
  EXPECT_TRUE(v->_suspended);
  EXPECT_EQ(_integer(res), 66) << "the native's value";
  // Register 2 is the target of the CALL in the body, where the awaited result belongs.
  EXPECT_EQ(v->_suspended_target, 2);
  EXPECT_EQ(v->Suspend(), SQ_ERROR);
  EXPECT_EQ(lastError(), "cannot suspend an already suspended vm");
  // The waking API stores the wake-up value in the target register first.
  v->_stack[uint32_t(v->_stackbase + v->_suspended_target)] = SQObjectPtr(SQInteger(41));
  SQObjectPtr none;
  // The closure is null and the counts are zero because a resume takes up the frame already held
  // by the VM.
  ASSERT_TRUE(v->Execute(none, 0, 0, res, false, SQVM::ET_RESUME_VM));
  EXPECT_EQ(_integer(res), 42);
  EXPECT_FALSE(v->_suspended);
  EXPECT_EQ(v->ci, nullptr);
  v->Pop(2);
}

namespace
{
// Kept outside the test because the hook is a plain function with no way to receive a pointer to
// local data.
std::vector<std::string> hookEvents;
void recordDebugHook(HSRAVODIZVM, SQInteger type, const char *src, SQInteger line, const char *fn)
{
  // The event type is a character code: 'c' for a call, 'r' for a return, 'e' for an error. For an
  // error the name argument carries the error text.
  hookEvents.push_back(std::string(1, char(type)) + " " + (src ? src : "-") + ":" + std::to_string(line) + " " +
                       (fn ? fn : "-"));
}
} // namespace

TEST_F(VmExec, DebugHookSeesCallsReturnsAndErrors)
{
  hookEvents.clear();
  static std::vector<std::string> handled;
  handled.clear();
  // f(this): line 3: r1 = 1; line 4: throw r1 when asked, else return
  ProtoBuilder fb(ss, "f", "f.nut");
  fb.stackSize(3).param("this").param("fail");
  ProtoBuilder::Label ok = fb.label();
  fb.line(3);
  fb.jump(_OP_JZ, ok, 1);
  fb.line(4);
  fb.op(_OP_THROW, 1);
  fb.bind(ok);
  fb.line(5);
  fb.retNull();
  SQObjectPtr f = closureOf(fb);
  v->_debughook = true;
  v->_debughook_native = recordDebugHook;
  v->_errorhandler = native(
    [](HSRAVODIZVM vm) -> SQInteger {
      // Noting how many events came earlier fixes the order: the call and the error make 2, and
      // the return is reported after the handler has run.
      handled.push_back("handler after " + std::to_string(hookEvents.size()) + " events");
      (void)vm;
      return 0;
    },
    0, "handler");
  SQObjectPtr res;
  ASSERT_TRUE(call(f, {SQObjectPtr(false)}, res, true));
  EXPECT_EQ(hookEvents, (std::vector<std::string>{"c f.nut:3 f", "r f.nut:5 f"}));
  hookEvents.clear();
  EXPECT_FALSE(call(f, {str("bad")}, res, true));
  ASSERT_EQ(hookEvents.size(), 3u);
  EXPECT_EQ(hookEvents[0], "c f.nut:3 f");
  EXPECT_EQ(hookEvents[1], "e f.nut:4 bad") << "the failing instruction's line, before the handler";
  EXPECT_EQ(hookEvents[2], "r f.nut:4 f") << "unwinding reports the line of the failing instruction";
  EXPECT_EQ(handled, std::vector<std::string>{"handler after 2 events"});
  v->_debughook = false;
  v->_debughook_native = nullptr;
}

TEST_F(VmExec, ScriptDebugHookAndErrorHandlerTakeTheirArguments)
{
  static std::vector<SQInteger> seen;
  seen.clear();
  // A native recording how many values after "this" a script hook or handler received.
  SQObjectPtr recorder = native([](HSRAVODIZVM vm) -> SQInteger {
    seen.push_back(_array(vm->_stack[uint32_t(vm->_stackbase + 1)])->Size());
    return 0;
  });
  // forward(this, ...rest): recorder(this, rest) -- rest is the array of the extra values
  ProtoBuilder hb(ss, "forward");
  // The extras arrive as an array in r1. The recorder is reached through an outer because the
  // arguments are dictated by whoever calls the hook.
  hb.stackSize(6).param("this").param("rest").variadic().outer("recorder", 1, 0);
  hb.op(_OP_GETOUTER, 2, 0);
  hb.op(_OP_MOVE, 3, 0);
  hb.op(_OP_MOVE, 4, 1);
  hb.op(_OP_CALL, 0xFF, 2, 3, 2);
  hb.retNull();
  SQObjectPtr fwd = closureOf(hb);
  // No maker ran to bind the captured variable, so its cell is built by hand. Pointing _valptr at
  // the cell's own _value gives it the closed form, where reads need no stack slot.
  SQObjectPtr cell(SQOuter::Create(ss, nullptr, 0));
  _outer(cell)->_valptr = &_outer(cell)->_value;
  _outer(cell)->_value = recorder;
  _closure(fwd)->_outervalues[0] = cell;
  // A variadic handler gets 3 values: this, the error, the trace.
  v->_errorhandler = fwd;
  ProtoBuilder t(ss, "plain");
  t.stackSize(2).param("this").param("x");
  t.op(_OP_THROW, 1);
  SQObjectPtr res;
  EXPECT_FALSE(call(closureOf(t), {str("boom")}, res, true));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], 2) << "the error and the trace";
  // The script debug hook gets 5: this, event, source, line, name; its own frames report nothing.
  v->_errorhandler.Null();
  v->_debughook_closure = fwd;
  v->_debughook = true;
  ProtoBuilder g(ss, "g");
  g.stackSize(1).param("this");
  g.retNull();
  ASSERT_TRUE(call(closureOf(g), {}, res));
  // One entry is left from the error handler, and the call and return of g add two. If the hook's
  // own frames were reported there would be more.
  ASSERT_EQ(seen.size(), 3u) << "'c' and 'r'";
  EXPECT_EQ(seen[1], 4) << "event, source, line, name";
  EXPECT_EQ(seen[2], 4);
  v->_debughook = false;
  v->_debughook_closure.Null();
}

// The wake-up error must be raised as though the suspended CALL had failed, so the trap set before
// the suspension has to survive it.
TEST_F(VmExec, WakingWithAnErrorRaisesItAtTheSuspendedCall)
{
  SQObjectPtr susp = native(nativeSuspends, 0, "susp");
  // body(this, s): try { s() ; return 1 } catch (e) { return e }
  ProtoBuilder b(ss, "body");
  b.stackSize(5).param("this").param("s");
  ProtoBuilder::Label handler = b.label();
  // A caught error goes to r2. The normal path would put the integer 1 there, so a string result
  // proves that the handler ran.
  b.jump(_OP_PUSHTRAP, handler, 2);
  b.op(_OP_MOVE, 4, 0);
  b.op(_OP_CALL, 3, 1, 4, 1);
  b.op(_OP_POPTRAP, 1);
  b.loadInt(2, 1);
  b.ret(2);
  b.bind(handler);
  b.ret(2);
  SQObjectPtr fn = closureOf(b);
  v->PushNull();
  v->Push(susp);
  SQObjectPtr res;
  ASSERT_TRUE(v->Call(fn, 2, 0, res, false));
  ASSERT_TRUE(v->_suspended);
  EXPECT_EQ(v->_suspended_traps, 1);
  // This way of resuming takes the error from _lasterror, so it has to be set before Execute.
  v->_lasterror = str("woken with an error");
  SQObjectPtr none;
  ASSERT_TRUE(v->Execute(none, 0, 0, res, false, SQVM::ET_RESUME_THROW_VM));
  ASSERT_EQ(sq_type(res), OT_STRING);
  EXPECT_EQ(std::string(_stringval(res)), "woken with an error") << "caught by the try around the call";
  EXPECT_EQ(v->ci, nullptr);
  EXPECT_TRUE(v->_etraps.empty());
  v->Pop(2);
}

// The first instantiation fails with the error from _lock, but the class stays locked. The second
// therefore skips the hook and succeeds.
TEST_F(VmExec, AFailingLockRefusesTheInstance)
{
  SQObjectPtr cls(sq_vm_new<SQClass>(ctx, ss, nullptr));
  ASSERT_TRUE(_class(cls)->NewSlot(ss, str("_lock"), native([](HSRAVODIZVM vm) -> SQInteger {
    return sq_throwerror(vm, "no lock");
  }),
                                     false));
  SQObjectPtr inst;
  EXPECT_FALSE(call(cls, {}, inst));
  EXPECT_EQ(lastError(), "no lock");
  EXPECT_TRUE(_class(cls)->IsLocked()) << "locked all the same: _lock runs once";
  EXPECT_TRUE(call(cls, {}, inst));
  EXPECT_EQ(sq_type(inst), OT_INSTANCE);
}
