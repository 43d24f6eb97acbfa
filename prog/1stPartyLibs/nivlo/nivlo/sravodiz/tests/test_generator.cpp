// Generators on a VM's frames: yielding saves the frame ("this" weakly) and its traps, resuming restores
// them at another stack depth, and the refusals of dead, running and suspended generators.
#include "testlib/proto_builder.h"
#include "testlib/vm_fixture.h"
#include <sqclass.h>
#include <sqclosure.h>
#include <sqgenerator.h>
#include <sqtable.h>

class VmGenerator : public VmFixture
{
protected:
  // A generator whose frame (base 0, 4 slots) runs on v: "this" is `self`, slots 1 and 2 hold 10 and 20.
  SQObjectPtr startFrame(const SQObjectPtr &self)
  {
    ProtoBuilder b(ss, "gen");
    b.stackSize(4).generator().param("this");
    b.retNull();
    SQObjectPtr proto = b.build();
    SQObjectPtr closure(SQClosure::Create(ss, _funcproto(proto)));
    SQObjectPtr gen(SQGenerator::Create(ss, closure));
    // EnterFrame has to come first: it makes v->ci the new frame that the lines below fill in with
    // closure, generator and instruction pointer. No bytecode runs; the tests call Yield and
    // Resume on this frame themselves.
    EXPECT_TRUE(v->EnterFrame(0, 4, false));
    v->ci->_closure = closure;
    v->ci->_generator = _generator(gen);
    v->ci->_ip = _funcproto(proto)->_instructions;
    v->_stack[0] = self;
    v->_stack[1] = SQObjectPtr(SQInteger(10));
    v->_stack[2] = SQObjectPtr(SQInteger(20));
    return gen;
  }
  std::string lastError() const
  {
    return sq_type(v->_lasterror) == OT_STRING ? std::string(_stringval(v->_lasterror)) : std::string("<not a string>");
  }
};

TEST_F(VmGenerator, YieldAndResumeAtAnotherDepth)
{
  SQObjectPtr self(SQTable::Create(ss, 0));
  SQObjectPtr gen = startFrame(self);
  SQGenerator *g = _generator(gen);
  // A try block of the frame: base and top are saved relative to it.
  v->_etraps.push_back(SQExceptionTrap{});
  // Yield stores these relative to the frame's base (0 here) and Resume adds the new base: 0 and 3
  // become 9 and 12 in the frame resumed at 9.
  v->_etraps.back().savedbase = 0;
  v->_etraps.back().savedtop = 3;
  v->_etraps.back().catchclass = SQObjectPtr(sq_vm_new<SQClass>(ctx, ss, nullptr));
  v->ci->_etraps = 1;
  ASSERT_TRUE(g->Yield(v, 2, 3));
  EXPECT_EQ(g->_state, SQGenerator::eSuspended);
  EXPECT_EQ(g->_resumetarget, 2);
  ASSERT_EQ(g->_stack.size(), 4u);
  EXPECT_EQ(sq_type(g->_stack[0]), OT_WEAKREF) << "\"this\" is held weakly";
  EXPECT_EQ(_integer(g->_stack[2]), 20);
  EXPECT_EQ(sq_type(g->_stack[3]), OT_NULL) << "only ncopy slots are kept";
  EXPECT_TRUE(v->_etraps.empty());
  ASSERT_EQ(g->_etraps.size(), 1u);
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(sq_type(v->_stack[i]), OT_NULL) << "the frame's slots are cleared";
  EXPECT_EQ(g->_ci._generator, nullptr);
  // Yield saves and clears the frame but does not take it off the call stack; the caller has to
  // leave it.
  v->LeaveFrame();

  // Resumed from a frame based at 5 whose top is 9.
  ASSERT_TRUE(v->EnterFrame(5, 9, false));
  const SQInteger frames = v->_callsstacksize;
  // The result slot is passed as a stack element and kept relative to the calling frame, whose
  // base is 5: hence target 3. The generator's four slots go on top of that frame, which gives
  // base 9 and top 13.
  ASSERT_TRUE(g->Resume(v, v->_stack[5 + 3]));
  EXPECT_EQ(v->_callsstacksize, frames + 1);
  EXPECT_EQ(v->_stackbase, 9);
  EXPECT_EQ(v->_top, 13);
  EXPECT_EQ(v->ci->_target, 3);
  EXPECT_EQ(v->ci->_generator, g);
  EXPECT_EQ(v->ci->_etraps, 1);
  EXPECT_EQ(_table(v->_stack[9]), _table(self));
  EXPECT_EQ(_integer(v->_stack[10]), 10);
  EXPECT_EQ(_integer(v->_stack[11]), 20);
  ASSERT_EQ(v->_etraps.size(), 1u);
  EXPECT_EQ(v->_etraps[0].savedbase, 9);
  EXPECT_EQ(v->_etraps[0].savedtop, 12);
  EXPECT_EQ(g->_state, SQGenerator::eRunning);

  EXPECT_FALSE(g->Resume(v, v->_stack[9]));
  EXPECT_EQ(lastError(), "resuming active generator");
  // The trap and the frame's count of traps are removed together, so that leaving the frame finds
  // the two in agreement.
  v->_etraps.pop_back();
  v->ci->_etraps = 0;
  g->Kill();
  EXPECT_EQ(g->_state, SQGenerator::eDead);
  EXPECT_EQ(sq_type(g->_closure), OT_NULL);
  EXPECT_FALSE(g->Resume(v, v->_stack[9]));
  EXPECT_EQ(lastError(), "resuming dead generator");
  EXPECT_FALSE(g->Yield(v, 255, 1));
  EXPECT_EQ(lastError(), "internal vm error, yielding a dead generator");
  v->LeaveFrame();
  v->LeaveFrame();
}

TEST_F(VmGenerator, ThisDiesWhileSuspended)
{
  SQObjectPtr self(SQTable::Create(ss, 0));
  SQObjectPtr gen = startFrame(self);
  SQGenerator *g = _generator(gen);
  ASSERT_TRUE(g->Yield(v, 255, 4));
  EXPECT_FALSE(g->Yield(v, 255, 4));
  EXPECT_EQ(lastError(), "internal vm error, yielding suspended generator");
  v->LeaveFrame();
  // Yield has cleared the frame's slot and the generator holds only a weak reference, so this was
  // the last owner and the table is freed here.
  self.Null();
  ASSERT_TRUE(g->Resume(v, v->_stack[0]));
  EXPECT_EQ(sq_type(v->_stack[0]), OT_NULL) << "the table went: \"this\" is null";
  g->Kill();
  v->LeaveFrame();
}

TEST_F(VmGenerator, ScalarThisIsKeptAsItIs)
{
  SQObjectPtr gen = startFrame(SQObjectPtr(SQInteger(99)));
  // An integer has no object behind it to refer to weakly, so slot 0 keeps the value itself.
  ASSERT_TRUE(_generator(gen)->Yield(v, 255, 2));
  EXPECT_EQ(sq_type(_generator(gen)->_stack[0]), OT_INTEGER);
  v->LeaveFrame();
}
