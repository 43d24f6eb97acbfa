// Error traces: frame tables with function, source, line, captured variables and locals (with their limits),
// and the trace the throw path keeps for errors leaving an async function.
#include "testlib/proto_builder.h"
#include "testlib/vm_fixture.h"
#include <sqarray.h>
#include <sqclosure.h>
#include <sqgenerator.h>
#include <sqtable.h>
#include <sqtrace.h>

// The tests build function prototypes by hand, run or stage them on the VM, and read back the
// array of frame tables, innermost frame first. Two tests fake the call stack: EnterFrame opens a
// frame, then its closure, instruction pointer and root mark are filled in before
// sq_capture_error_trace walks it, and LeaveFrame undoes it. The last test runs real bytecode that
// throws and reads what the VM left in _lasterrortrace.
class VmTrace : public VmFixture
{
protected:
  // The result of Get is dropped and v starts null, so an OT_NULL check cannot tell a missing key
  // from a stored null.
  SQObjectPtr field(const SQObjectPtr &table, const char *key)
  {
    SQObjectPtr v;
    _table(table)->Get(str(key), v);
    return v;
  }
  // The placeholder makes a value of the wrong type fail the comparison instead of being read as a
  // string.
  std::string text(const SQObjectPtr &v) { return sq_type(v) == OT_STRING ? _stringval(v) : "<not a string>"; }
};

TEST_F(VmTrace, FramesListTheirLocalsUpToTheLimits)
{
  // 20 live locals in slots 1..20 and 10 captured values: 8 captured and 16 locals listed, 6 left out.
  ProtoBuilder b(ss, "busy", "busy.nut");
  // Slot 0 holds `this`, which takes no place in the list or in the count of omitted locals.
  b.stackSize(22).param("this");
  for (int i = 1; i <= 20; i++)
    b.local(("l" + std::to_string(i)).c_str(), i, 0, 5);
  for (int i = 0; i < 10; i++)
    b.outer(("c" + std::to_string(i)).c_str(), 1, i);
  b.line(12);
  b.op(_OP_DATA_NOP);
  b.line(13);
  b.retNull();
  SQObjectPtr cl(SQClosure::Create(ss, _funcproto(b.build())));
  for (int i = 0; i < 10; i++)
    _closure(cl)->_outervalues[i] = SQObjectPtr(SQInteger(100 + i));
  ASSERT_TRUE(v->EnterFrame(0, 22, false));
  v->ci->_closure = cl;
  v->ci->_root = SQTrue;
  v->ci->_ip = _closure(cl)->_function->_instructions + 2; // after the instruction on line 13
  // The frame base is 0, so these stack indexes are the slots of l1, l2 and l3.
  v->_stack[1] = str(std::string(121, 'x').c_str());
  v->_stack[2] = SQObjectPtr(SQArray::Create(ss, 3));
  v->_stack[3] = cl;
  SQObjectPtr trace = sq_capture_error_trace(v);
  ASSERT_EQ(_array(trace)->Size(), 1);
  SQObjectPtr frame = _array(trace)->_values[0];
  EXPECT_EQ(text(field(frame, "func")), "busy");
  EXPECT_EQ(text(field(frame, "source")), "busy.nut");
  EXPECT_EQ(_integer(field(frame, "line")), 13);
  EXPECT_EQ(sq_type(field(frame, "awaited")), OT_NULL);
  SQObjectPtr locals = field(frame, "locals");
  ASSERT_EQ(sq_type(locals), OT_ARRAY);
  ASSERT_EQ(_array(locals)->Size(), 8 + 16);
  EXPECT_EQ(_integer(field(frame, "localsMore")), 2 + 4);
  SQObjectPtr c0 = _array(locals)->_values[0];
  EXPECT_EQ(text(field(c0, "name")), "c0");
  EXPECT_TRUE(sq_type(field(c0, "captured")) == OT_BOOL && _rawval(field(c0, "captured")));
  EXPECT_EQ(_integer(field(c0, "value")), 100);
  // Captured values come first and fill indexes 0 to 7, so the locals start at 8.
  SQObjectPtr l1 = _array(locals)->_values[8], l2 = _array(locals)->_values[9], l3 = _array(locals)->_values[10];
  EXPECT_EQ(text(field(l1, "name")), "l1");
  EXPECT_EQ(text(field(l1, "type")), "string");
  EXPECT_EQ(text(field(l1, "value")).size(), 121u);
  EXPECT_EQ(_integer(field(l2, "count")), 3);
  EXPECT_EQ(text(field(l3, "type")), "function");
  EXPECT_EQ(text(field(l3, "func")), "busy");
  EXPECT_EQ(_integer(field(l3, "line")), 12);
  v->LeaveFrame();
}

TEST_F(VmTrace, NativeFramesAndTheWalkToTheRoot)
{
  SQObjectPtr nc(SQNativeClosure::Create(ss, [](HSRAVODIZVM) -> SQInteger { return 0; }, 0));
  _nativeclosure(nc)->_name = str("native_fn");
  ProtoBuilder b(ss, "script");
  b.stackSize(3).param("this");
  b.retNull();
  SQObjectPtr cl(SQClosure::Create(ss, _funcproto(b.build())));
  ASSERT_TRUE(v->EnterFrame(0, 3, false));
  v->ci->_closure = cl;
  v->ci->_ip = _closure(cl)->_function->_instructions + 1;
  ASSERT_TRUE(v->EnterFrame(0, 3, false)); // an outer activation's frame: the walk stops before it
  v->ci->_closure = cl;
  // The walk includes the root frame and ends there: of three frames entered, the trace holds two.
  v->ci->_root = SQTrue;
  v->ci->_ip = _closure(cl)->_function->_instructions + 1;
  ASSERT_TRUE(v->EnterFrame(2, 5, false));
  v->ci->_closure = nc;
  SQObjectPtr trace = sq_capture_error_trace(v);
  ASSERT_EQ(_array(trace)->Size(), 2);
  SQObjectPtr inner = _array(trace)->_values[0];
  EXPECT_EQ(text(field(inner, "func")), "native_fn");
  EXPECT_EQ(text(field(inner, "source")), "NATIVE");
  EXPECT_EQ(_integer(field(inner, "line")), -1);
  EXPECT_EQ(sq_type(field(inner, "locals")), OT_NULL);
  EXPECT_EQ(text(field(_array(trace)->_values[1], "func")), "script");
  while (v->ci)
    v->LeaveFrame();
}

TEST_F(VmTrace, ErrorsLeavingAnAsyncFunctionKeepTheirTrace)
{
  // gen(this): throw "in async"
  ProtoBuilder b(ss, "task", "task.nut");
  b.stackSize(2).param("this").generator();
  b.op(_OP_LOAD, 1, b.literal("in async"));
  b.op(_OP_THROW, 1);
  SQObjectPtr proto = b.build();
  SQObjectPtr cl(SQClosure::Create(ss, _funcproto(proto)));
  v->PushNull();
  SQObjectPtr gen;
  // Calling a generator function only creates the generator; its body first runs in RunStep.
  ASSERT_TRUE(v->Call(cl, 1, 0, gen, false));
  v->Pop();
  ASSERT_EQ(sq_type(gen), OT_GENERATOR);
  _funcproto(proto)->_async = 1; // as the async runtime would drive it
  SQObjectPtr out;
  // The throw has no handler, so the step fails and the trace must outlive the function's frame.
  EXPECT_FALSE(_generator(gen)->RunStep(v, out, SQGenerator::RESUME_VALUE, SQObjectPtr()));
  ASSERT_EQ(sq_type(v->_lasterrortrace), OT_ARRAY);
  SQObjectPtr frame = _array(v->_lasterrortrace)->_values[0];
  EXPECT_EQ(text(field(frame, "func")), "task");
  EXPECT_EQ(_integer(field(frame, "line")), 1);
  // Cleared so that the null check at the end shows the plain throw stored nothing.
  v->_lasterrortrace.Null();
  // A plain function's errors keep none.
  _funcproto(proto)->_async = 0;
  ProtoBuilder p(ss, "plain");
  p.stackSize(2).param("this");
  p.op(_OP_THROW, 0);
  SQObjectPtr pl(SQClosure::Create(ss, _funcproto(p.build())));
  // This becomes `this` in slot 0, the value the plain function throws.
  v->Push(str("x"));
  EXPECT_FALSE(v->Call(pl, 1, 0, out, false));
  v->Pop();
  EXPECT_EQ(sq_type(v->_lasterrortrace), OT_NULL);
}
