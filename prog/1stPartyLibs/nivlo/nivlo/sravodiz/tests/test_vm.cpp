// VM threads: opening and closing a family, threads made with a friend, the value stack with its growth
// and limits, call frames, open outers, suspension requests and the order of Finalize.
#include "testlib/vm_fixture.h"
#include <sqarray.h>
#include <sqclosure.h>
#include <sqtable.h>

class VmThread : public VmFixture
{
protected:
  // A last error that is not a string gives a placeholder text, so a mismatch shows up as a failed
  // comparison and the value is never read as a string.
  std::string lastError() const
  {
    return sq_type(v->_lasterror) == OT_STRING ? std::string(_stringval(v->_lasterror)) : std::string("<not a string>");
  }
};

TEST_F(VmThread, OpenedVmIsIdleWithAnEmptyFrame)
{
  // Several sizes below are worked out from these 1536 slots, and the metamethod test has the
  // number in its expected message.
  EXPECT_EQ(v->_stack.size(), 1536u);
  EXPECT_EQ(v->_top, 0);
  EXPECT_EQ(v->_stackbase, 0);
  EXPECT_EQ(v->_alloccallsstacksize, 4);
  EXPECT_EQ(v->_callstackdata.size(), 4u);
  EXPECT_EQ(v->ci, nullptr);
  EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE);
  EXPECT_EQ(sq_type(v->_roottable), OT_TABLE);
  EXPECT_EQ(v->_current_thread, -1);
  EXPECT_EQ(v->_suspended_target, -1);
  EXPECT_EQ(v->_suspended_traps, -1);
  EXPECT_EQ(ss->RootVM(), v);
  EXPECT_EQ(v->GetType(), OT_THREAD);
}

TEST_F(VmThread, ThreadMadeWithAFriend)
{
  // Four fields of the friend get values a new thread would not have by itself. The checks below
  // then tell the copied ones (error handler, current thread) from those that start empty (last
  // error, foreign pointer).
  v->_errorhandler = str("handler");
  v->_lasterror = str("old error");
  v->_foreignptr = this;
  v->_current_thread = 7;
  HSRAVODIZVM t = sq_newthread(v, 100);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(v->_top, 1) << "the thread is pushed on its friend";
  EXPECT_EQ(sq_type(v->Top()), OT_THREAD);
  EXPECT_EQ(_thread(v->Top()), t);
  // The requested 100 slots plus 512 spare ones.
  EXPECT_EQ(t->_stack.size(), 612u);
  EXPECT_EQ(_table(t->_roottable), _table(v->_roottable)) << "the root table is shared";
  EXPECT_TRUE(sq_handles_identical(t->_errorhandler, v->_errorhandler));
  EXPECT_EQ(t->_current_thread, 7);
  EXPECT_EQ(sq_type(t->_lasterror), OT_NULL) << "the last error is not inherited";
  EXPECT_EQ(t->_foreignptr, nullptr);
  // The slot on v holds the counted reference, while t is a plain pointer. The pop therefore comes
  // after the last use of t.
  v->Pop();
}

TEST_F(VmThread, PushPopRemove)
{
  // Slots 0 to 4 hold 1 to 5. Remove(-1) drops the 5 and Remove(1) drops the 1, shifting 2, 3, 4
  // down to slots 0 to 2. That is why GetAt(0) is 2 and GetUp(-1) is 4.
  for (SQInteger i = 1; i <= 5; i++)
    v->Push(SQObjectPtr(i));
  v->Remove(-1); // the top slot
  EXPECT_EQ(v->_top, 4);
  EXPECT_EQ(sq_type(v->_stack[4]), OT_NULL);
  v->Remove(1); // the frame's first slot
  EXPECT_EQ(v->_top, 3);
  EXPECT_EQ(_integer(v->GetAt(0)), 2);
  EXPECT_EQ(_integer(v->GetUp(-1)), 4);
  EXPECT_EQ(_integer(v->PopGet()), 4);
  v->PushNull();
  EXPECT_EQ(sq_type(v->Top()), OT_NULL);
  v->Pop(3);
  EXPECT_EQ(v->_top, 0);
  // Slots above the top must be null, or a popped value would stay referenced by the stack.
  for (int i = 0; i < 5; i++)
    EXPECT_EQ(sq_type(v->_stack[i]), OT_NULL);
}

TEST_F(VmThread, FramesGrowTheirRecordsAndTheStack)
{
  // The four initial records double to 8 at the fifth frame and to 16 at the ninth. Growth may
  // move the array, so ci is compared with the record's current address on each turn.
  for (int i = 1; i <= 9; i++)
  {
    ASSERT_TRUE(v->EnterFrame(i * 10, i * 10 + 5, false));
    EXPECT_EQ(v->ci, &v->_callsstack[i - 1]);
  }
  EXPECT_EQ(v->_alloccallsstacksize, 16) << "doubled twice";
  // Both fields are distances, not absolute slots: the ninth frame is based at 90 and the eighth
  // at 80 with top 85, which gives 90 - 80 = 10 and 85 - 80 = 5.
  EXPECT_EQ(v->ci->_prevstkbase, 10);
  EXPECT_EQ(v->ci->_prevtop, 5);
  EXPECT_EQ(v->ci->_ncalls, 1);
  ASSERT_TRUE(v->EnterFrame(90, 100, true));
  EXPECT_EQ(v->_callsstacksize, 9) << "a tail call folds into the frame";
  EXPECT_EQ(v->ci->_ncalls, 2);
  // Within 511 slots of the end: grows to top + 1024.
  const SQInteger size = v->_stack.size();
  // With 1536 slots the new top is 1025, which leaves 511 spare, so the stack becomes 1025 + 1024
  // = 2049.
  ASSERT_TRUE(v->EnterFrame(1000, size - 511, false));
  EXPECT_EQ(SQInteger(v->_stack.size()), size - 511 + 1024);
  // The top is now 1536, and 2049 - 1536 = 513 spare slots are still enough.
  ASSERT_TRUE(v->EnterFrame(1001, size - 512 + 1024 - 512, false));
  EXPECT_EQ(SQInteger(v->_stack.size()), size - 511 + 1024) << "513 slots left: no growth";
  // Every frame gives back its stored distances, so unwinding all of them must end at base and top
  // 0.
  while (v->ci)
    v->LeaveFrame();
  EXPECT_EQ(v->_top, 0);
  EXPECT_EQ(v->_stackbase, 0);
}

TEST_F(VmThread, StackLimitRefusesAndUndoes)
{
  ASSERT_TRUE(v->EnterFrame(0, 10, false));
  // 98976 + 1024 = 100000 is allowed, one more is not.
  ASSERT_TRUE(v->EnterFrame(10, 100000 - 1024, false));
  EXPECT_EQ(v->_stack.size(), 100000u);
  // The first frame stays as the caller for both cases below, so there is a record to compare
  // after each refusal.
  v->LeaveFrame();
  struct Case
  {
    bool tail;
  } cases[] = {{false}, {true}};
  for (const Case &c : cases)
  {
    // The state is taken before the refused call and compared after it. A tail call reuses the
    // current record instead of adding one, so its call count must be restored too.
    SQVM::CallInfo *const ci = v->ci;
    const SQInteger frames = v->_callsstacksize, top = v->_top, base = v->_stackbase, ncalls = ci->_ncalls;
    // The growth would need 99500 + 1024 = 100524 slots, above the limit of 100000.
    EXPECT_FALSE(v->EnterFrame(10, 99500, c.tail)) << "99500 + 1024 is past the limit";
    EXPECT_EQ(lastError(), "stack overflow, cannot resize stack");
    EXPECT_EQ(v->ci, ci);
    EXPECT_EQ(v->_callsstacksize, frames);
    EXPECT_EQ(v->_top, top);
    EXPECT_EQ(v->_stackbase, base);
    EXPECT_EQ(v->ci->_ncalls, ncalls);
  }
  v->LeaveFrame();
  EXPECT_EQ(v->ci, nullptr);
  // A refused outermost frame leaves none behind.
  EXPECT_FALSE(v->EnterFrame(0, 200000, false));
  EXPECT_EQ(v->ci, nullptr);
  EXPECT_EQ(v->_callsstacksize, 0);
  EXPECT_EQ(v->_top, 0);
}

TEST_F(VmThread, MetamethodMarginNeverMovesTheStack)
{
  // The counter is raised by hand to put the VM in its metamethod state, where the stack may not
  // be reallocated. A call then needs only 15 spare slots, but is refused when they are missing.
  v->_nmetamethodscall = 1;
  const SQInteger size = v->_stack.size();
  SQObjectPtr *const slots = v->_stack.begin();
  ASSERT_TRUE(v->EnterFrame(0, size - 15, false)) << "15 spare slots are enough";
  EXPECT_EQ(v->_stack.begin(), slots);
  // One slot further, the top is 1522 and 1522 + 15 = 1537 slots are required, one more than the
  // stack has. The frame entered before must stay as it was.
  EXPECT_FALSE(v->EnterFrame(size - 15, size - 14, false));
  EXPECT_EQ(lastError(), "stack overflow, cannot resize stack while in a metamethod, stack.size = 1536, required = 1537");
  EXPECT_EQ(v->_callsstacksize, 1);
  EXPECT_EQ(v->_top, size - 15);
  EXPECT_EQ(SQInteger(v->_stack.size()), size);
  v->_nmetamethodscall = 0;
  v->LeaveFrame();
}

TEST_F(VmThread, OpenOutersFollowTheStackAndCloseWithTheirFrame)
{
  // The frames overlap: the first covers slots 0 to 3, the second is based at 2. Slot 1 thus
  // belongs to the outer frame alone, and slot 3 lies above the inner base.
  ASSERT_TRUE(v->EnterFrame(0, 4, false));
  v->_stack[1] = SQObjectPtr(SQInteger(11));
  ASSERT_TRUE(v->EnterFrame(2, 6, false));
  v->_stack[3] = SQObjectPtr(SQInteger(33));
  SQObjectPtr low, high, again;
  // The lower slot is captured first, so the descending order checked below comes from sorted
  // insertion and not from the order of the calls.
  v->FindOuter(low, &v->_stack[1]);
  v->FindOuter(high, &v->_stack[3]);
  v->FindOuter(again, &v->_stack[1]);
  EXPECT_EQ(_outer(again), _outer(low)) << "one cell per slot";
  EXPECT_EQ(v->_openouters, _outer(high)) << "descending addresses";
  EXPECT_EQ(v->_openouters->_nextopen, _outer(low));
  EXPECT_EQ(_outer(low)->_uiRef, 3u) << "two handles and the list";

  // The stack moves: the cells follow.
  ASSERT_TRUE(v->EnterFrame(6, SQInteger(v->_stack.size()), false));
  // The requested top was the whole old size with no spare slot, which forces a growth by 1024.
  EXPECT_EQ(v->_stack.size(), 1536u + 1024u);
  EXPECT_EQ(_outer(high)->_valptr, &v->_stack[3]);
  EXPECT_EQ(_outer(low)->_valptr, &v->_stack[1]);
  // With the pointer wiped, RelocateOuters can restore it only from the index kept in the cell,
  // not by shifting an old address.
  _outer(high)->_valptr = nullptr;
  v->RelocateOuters();
  EXPECT_EQ(_outer(high)->_valptr, &v->_stack[3]) << "repointed by its index";
  *_outer(high)->_valptr = SQObjectPtr(SQInteger(34));
  EXPECT_EQ(_integer(v->_stack[3]), 34) << "writes reach the current slot";
  v->LeaveFrame();

  // Leaving the frame based at 2 closes the cell of slot 3 only.
  v->LeaveFrame();
  // Slot 3 is at or above base 2 and is closed; slot 1 is below it and still belongs to the
  // remaining frame.
  EXPECT_FALSE(_outer(high)->IsOpen());
  EXPECT_EQ(_integer(*_outer(high)->_valptr), 34) << "keeps the last value";
  EXPECT_TRUE(_outer(low)->IsOpen());
  EXPECT_EQ(v->_openouters, _outer(low));
  v->LeaveFrame();
  EXPECT_FALSE(_outer(low)->IsOpen());
  EXPECT_EQ(_integer(_outer(low)->_value), 11);
  EXPECT_EQ(v->_openouters, nullptr);
  // The two left are the handles low and again.
  EXPECT_EQ(_outer(low)->_uiRef, 2u) << "the list's reference went";
}

TEST_F(VmThread, SuspendRequests)
{
  struct Case
  {
    bool suspended;
    SQInteger nativecalls;
    SQInteger result;
    const char *error;
  } cases[] = {
    {false, 2, SQ_SUSPEND_FLAG, nullptr},
    {true, 2, SQ_ERROR, "cannot suspend an already suspended vm"},
    {false, 3, SQ_ERROR, "cannot suspend through native calls/metamethods"},
    {false, 1, SQ_ERROR, "cannot suspend through native calls/metamethods"},
  };
  // Just two native calls pass. One fewer and one more are both refused, so the test is for
  // equality and not an upper bound.
  for (const Case &c : cases)
  {
    // Cleared for each row, or an accepted request would still show the error of an earlier one.
    v->_lasterror.Null();
    v->_suspended = c.suspended;
    v->_nnativecalls = c.nativecalls;
    EXPECT_EQ(v->Suspend(), c.result);
    if (c.error)
      EXPECT_EQ(lastError(), c.error);
    else
      EXPECT_EQ(sq_type(v->_lasterror), OT_NULL);
  }
  v->_suspended = SQFalse;
  EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE);
  v->_suspended = SQTrue;
  EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_SUSPENDED);
  v->_suspended = SQFalse;
  v->_nnativecalls = 0;
}

namespace
{
// Hooks are plain function pointers and cannot capture the fixture, so they record here. Each test
// that uses them clears the list first.
std::vector<std::string> events;
// The VM's state is written down at the moment of the call, which lets the tests see what had not
// been torn down yet.
SQInteger recordRelease(HSRAVODIZVM vm, SQUserPointer p, SQInteger size)
{
  events.push_back("release " + std::to_string(p != nullptr) + " " + std::to_string(size) + " open outers " +
                   std::to_string(vm->_openouters != nullptr) + " root " + std::to_string(sq_type(vm->_roottable) == OT_TABLE));
  return 0;
}
// A null text is recorded as (none), so it can be told from an empty one.
void recordHook(HSRAVODIZVM vm, SQInteger type, const char *src, SQInteger line, const char *fn)
{
  events.push_back(std::string("hook ") + char(type) + " '" + (src ? src : "(none)") + "' " + std::to_string(line) +
                   " '" + (fn ? fn : "(none)") + "' release hook set " + std::to_string(vm->_releasehook != nullptr));
}
} // namespace

TEST_F(VmThread, FinalizeInOrder)
{
  events.clear();
  HSRAVODIZVM t = sq_newthread(v, 16);
  t->_debughook = true;
  t->_debughook_native = recordHook;
  t->_releasehook = recordRelease;
  t->_foreignptr = this;
  t->Push(SQObjectPtr(SQInteger(5)));
  SQObjectPtr cell;
  // This open cell is what the release hook should still find open; closing must then move the 5
  // into the cell.
  t->FindOuter(cell, &t->_stack[0]);
  t->Finalize();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "hook x '' -1 '' release hook set 1") << "no frame: line -1, empty texts";
  EXPECT_EQ(events[1], "release 1 0 open outers 1 root 1") << "the hook runs before outers and references go";
  EXPECT_FALSE(_outer(cell)->IsOpen());
  EXPECT_EQ(_integer(_outer(cell)->_value), 5);
  EXPECT_EQ(sq_type(t->_roottable), OT_NULL);
  EXPECT_FALSE(t->_debughook);
  EXPECT_EQ(t->_debughook_native, nullptr);
  EXPECT_EQ(t->_releasehook, nullptr);
  EXPECT_EQ(sq_type(t->_stack[0]), OT_NULL);
  // The first call cleared both hooks, so a repeated one must add no event.
  t->Finalize();
  EXPECT_EQ(events.size(), 2u) << "hooks run once";
  v->Pop();
}

TEST_F(VmThread, CloseReleasesTheRootVmsHooks)
{
  events.clear();
  // Only the shared state gets a foreign pointer. The leading 0 or 1 in the events therefore tells
  // which of the two hooks ran.
  v->_releasehook = recordRelease;
  ss->_releasehook = recordRelease;
  ss->_foreignptr = this;
  sq_close(v);
  // Both objects are gone after sq_close, so the pointers are cleared before anything later can
  // use them.
  v = nullptr;
  ss = nullptr;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "release 0 0 open outers 0 root 1") << "the root VM first";
  EXPECT_EQ(events[1], "release 1 0 open outers 0 root 0") << "then the shared state's, with the root VM";
}

TEST_F(VmThread, FinalizedInANativeFrameReportsNoFrame)
{
  events.clear();
  HSRAVODIZVM t = sq_newthread(v, 16);
  ASSERT_TRUE(t->EnterFrame(0, 4, false));
  // The closure is put into the frame's record by hand and is never called. A native closure has
  // no source lines, so the hook should get the same empty texts and line -1 as without a frame.
  t->ci->_closure = SQObjectPtr(SQNativeClosure::Create(ss, [](HSRAVODIZVM) -> SQInteger { return 0; }, 0));
  t->_debughook = true;
  t->_debughook_native = recordHook;
  t->Finalize();
  // No release hook is set on this thread, so the debug hook's event is the only one.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], "hook x '' -1 '' release hook set 0");
  EXPECT_EQ(t->ci, nullptr) << "the frames went with it";
  EXPECT_EQ(t->_callsstacksize, 0);
  v->Pop();
}
