// Arrays, user data, closures, native closures, outers and generators: their blocks and sizes, what each
// keeps alive, marks, finalizes and releases.
#include "testlib/vm_fixture.h"
#include <nivlo/sqmemtrace.h>
#include <sqarray.h>
#include <sqclass.h>
#include <sqclosure.h>
#include <sqgenerator.h>
#include <squserdata.h>
#include <vector>

namespace
{
// Builds the VM's objects directly through their Create functions, with no script running, and
// checks them by reference counts, mark bits and the sqmemtrace byte counter. A size check reads
// the counter before and after one creation; a leak check reads it again once the objects made
// since then are released. Marking moves objects onto a chain headed by a local variable, so each
// test that marks calls unmarkAll before its objects go. The last test only ties a cycle and
// leaves the freeing to teardown.
SQObjectPtr I(SQInteger i) { return SQObjectPtr(i); }

// Only the three counts vary between tests. A closure takes the number of its value slots from the
// prototype: proto(ss, 2, 1) gives it two outers and one default, three slots in all.
SQFunctionProto *proto(SQSharedState *ss, SQInteger nouters, SQInteger ndefaults, SQInteger nmemos = 0)
{
  return SQFunctionProto::Create(ss, 0, 1, 0, 0, 0, nouters, 1, true, 0, ndefaults, nmemos);
}

// Unmarks what a test marked and puts it back into the shared chain, as the collector does.
void unmarkAll(SQSharedState *ss, SQCollectable *&chain)
{
  // The chain is passed by reference and its head is removed on each turn, so the loop ends with
  // the caller's pointer null and ready for another Mark. An object is taken off one chain before
  // it is added to the other because the links are its own.
  while (SQCollectable *c = chain)
  {
    SQCollectable::RemoveFromChain(&chain, c);
    c->UnMark();
    SQCollectable::AddToChain(&ss->_gc_chain, c);
  }
}

// Used for its address alone; no test here calls it.
SQInteger nativeFn(HSRAVODIZVM) { return 0; }

// A release hook is a plain function pointer and cannot carry state, so the calls go to a static
// list. It outlives a single test, which is why its user clears it first.
struct HookLog
{
  static inline std::vector<std::pair<SQUserPointer, SQInteger>> calls;
  static SQInteger hook(HSRAVODIZVM, SQUserPointer p, SQInteger size)
  {
    calls.push_back({p, size});
    return 0;
  }
};
} // namespace

class VmObjects : public VmFixture
{};

TEST_F(VmObjects, ArrayCreateExtendFinalize)
{
  SQObjectPtr a(SQArray::Create(ss, 3));
  SQArray *arr = _array(a);
  EXPECT_EQ(arr->GetType(), OT_ARRAY);
  ASSERT_EQ(arr->Size(), 3);
  for (SQObjectPtr &v : arr->_values)
    EXPECT_TRUE(sq_isnull(v));
  arr->_values[0] = I(1);
  arr->_values[1] = str("x");
  // Source and destination are the same array, so growing the storage must not spoil the values
  // still to be copied: [1, "x", null] becomes [1, "x", null, 1, "x", null].
  arr->Extend(arr);
  ASSERT_EQ(arr->Size(), 6);
  EXPECT_EQ(_integer(arr->_values[3]), 1);
  EXPECT_EQ(_string(arr->_values[4]), _string(arr->_values[1]));
  // The two array slots are the only holders, as the temporary from str is already gone.
  EXPECT_EQ(_string(arr->_values[1])->_uiRef, 2u);
  const auto capacity = arr->_values.capacity();
  arr->Finalize();
  EXPECT_EQ(arr->Size(), 0);
  EXPECT_EQ(arr->_values.capacity(), capacity) << "capacity kept";
}

// Equality here is stricter than comparing values: type and flags count too. So {1} differs from
// {1.0}, and from a {1} whose element carries the immutable flag, while two separate empty arrays
// are equal.
TEST_F(VmObjects, ArrayBinaryEquality)
{
  auto make = [&](std::vector<SQObjectPtr> vals) {
    SQObjectPtr a(SQArray::Create(ss, 0));
    for (SQObjectPtr &v : vals)
      _array(a)->_values.push_back(v);
    return a;
  };
  SQObjectPtr e1 = make({}), e2 = make({});
  SQObjectPtr i1 = make({I(1)}), i1b = make({I(1)}), f1 = make({SQObjectPtr(SQFloat(1.0f))});
  SQObjectPtr i12 = make({I(1), I(2)});
  SQObjectPtr frozen = make({I(1)});
  _array(frozen)->_values[0]._flags = SQOBJ_FLAG_IMMUTABLE;
  struct Case
  {
    const SQObjectPtr &a, &b;
    bool equal;
  } cases[] = {{e1, e1, true}, {e1, e2, true}, {i1, i1b, true}, {i1, f1, false}, {i1, i12, false},
    {i1, frozen, false}, {i12, i12, true}};
  for (const Case &c : cases)
    EXPECT_EQ(_array(c.a)->IsBinaryEqual(_array(c.b)), c.equal);
  // A float's upper half holds no value.
  SQObjectPtr fa = make({SQObjectPtr(SQFloat(2.5f))}), fb = make({SQObjectPtr(SQFloat(2.5f))});
  // Sets bits above the low 32 only, so the float still reads 2.5 while the raw words of the two
  // arrays differ. Comparing raw words would fail the next check.
  _array(fb)->_values[0]._unVal.raw |= 0xABCD00000000ull;
  EXPECT_TRUE(_array(fa)->IsBinaryEqual(_array(fb)));
}

TEST_F(VmObjects, ArrayMarkAndCycleAtTeardown)
{
  SQObjectPtr a(SQArray::Create(ss, 1)), t(SQTable::Create(ss, 0));
  _array(a)->_values[0] = t;
  _table(t)->NewSlot(I(0), a); // a cycle the state's teardown breaks
  SQCollectable *chain = nullptr;
  // Marking goes from the array to the table and meets the array again as the table's value; the
  // mark already set is what stops the recursion.
  _array(a)->Mark(&chain);
  EXPECT_TRUE(_array(a)->IsMarked() && _table(t)->IsMarked());
  // Puts both objects back on the shared chain, where teardown looks for what the cycle keeps
  // alive.
  unmarkAll(ss, chain);
}

TEST_F(VmObjects, UserDataPayloadAndHook)
{
  HookLog::calls.clear();
  const uint32_t bytes = sqmemtrace::mem_used.load();
  SQObjectPtr u(SQUserData::Create(ss, 24));
  SQUserData *ud = _userdata(u);
  EXPECT_EQ(ud->GetType(), OT_USERDATA);
  EXPECT_EQ(size_t(ud->Payload()) % 8, 0u);
  EXPECT_GE(static_cast<char *>(ud->Payload()), reinterpret_cast<char *>(ud) + sizeof(SQUserData));
  EXPECT_EQ(sqmemtrace::mem_used.load() - bytes, SQUserData::PayloadOffset() + 24);
  for (int i = 0; i < 24; i++)
    EXPECT_EQ(static_cast<uint8_t *>(ud->Payload())[i], 0);
  SQObjectPtr d(SQTable::Create(ss, 0));
  ASSERT_TRUE(ud->SetDelegate(_table(d)));
  EXPECT_EQ(_table(d)->_uiRef, 2u);
  ud->_hook = HookLog::hook;
  // Saved now because ud must not be read after the release below.
  SQUserPointer payload = ud->Payload();
  // Drops the last reference, so the hook runs once, with the payload's address and the requested
  // 24 bytes, not the block's full size.
  u.Null();
  ASSERT_EQ(HookLog::calls.size(), 1u);
  EXPECT_EQ(HookLog::calls[0].first, payload);
  EXPECT_EQ(HookLog::calls[0].second, 24);
  EXPECT_EQ(_table(d)->_uiRef, 1u) << "the delegate is removed";
  // The delegate table was created after the first counter reading, so it must go before the
  // totals can match.
  d.Null();
  EXPECT_EQ(sqmemtrace::mem_used.load(), bytes);
}

TEST_F(VmObjects, ClosureBlockAndReferences)
{
  SQObjectPtr f(proto(ss, 2, 1));
  SQObjectPtr env(SQTable::Create(ss, 0));
  SQObjectPtr cls(sq_vm_new<SQClass>(ctx, ss, nullptr));
  SQWeakRef *envRef = _table(env)->GetWeakRef(ctx, OT_TABLE, 0);
  SQObjectPtr envRefHeld(envRef); // else it goes with the closure's reference
  // Read after the weak reference exists, so that the difference below covers the closure's block
  // alone.
  const uint32_t bytes = sqmemtrace::mem_used.load();
  SQObjectPtr c(SQClosure::Create(ss, _funcproto(f)));
  SQClosure *cl = _closure(c);
  EXPECT_EQ(cl->GetType(), OT_CLOSURE);
  EXPECT_EQ(sqmemtrace::mem_used.load() - bytes, sizeof(SQClosure) + 3 * sizeof(SQObjectPtr)) << "one block";
  EXPECT_EQ(_funcproto(f)->_uiRef, 2u);
  // The defaults follow the two outers directly in the same block.
  EXPECT_EQ(cl->_defaultparams, cl->_outervalues + 2);
  cl->SetEnv(envRef);
  cl->SetBase(_class(cls));
  cl->_outervalues[0] = str("o");
  cl->_defaultparams[0] = I(7);
  EXPECT_EQ(_table(env)->_uiRef, 1u) << "the environment is held weakly";
  EXPECT_EQ(_class(cls)->_uiRef, 2u);

  // The copy shares the prototype and the environment but has its own value slots, filled from the
  // original, and no base class.
  SQObjectPtr copy(cl->Clone(nullptr));
  EXPECT_EQ(_closure(copy)->_function, cl->_function);
  EXPECT_EQ(_closure(copy)->_env, cl->_env);
  EXPECT_EQ(_closure(copy)->_base, nullptr);
  EXPECT_EQ(_string(_closure(copy)->_outervalues[0]), _string(cl->_outervalues[0]));
  EXPECT_EQ(_integer(_closure(copy)->_defaultparams[0]), 7);
  copy.Null();

  // Finalize empties the slots while the closure is still alive; the release after it must not
  // drop the same references twice, which the counts of 1 below confirm.
  cl->Finalize();
  EXPECT_TRUE(sq_isnull(cl->_outervalues[0]) && sq_isnull(cl->_defaultparams[0]));
  c.Null();
  EXPECT_EQ(_funcproto(f)->_uiRef, 1u);
  EXPECT_EQ(_class(cls)->_uiRef, 1u);
  EXPECT_EQ(sqmemtrace::mem_used.load(), bytes);
}

// The memo is reachable only through the prototype, so its mark shows that marking a closure goes
// on into the prototype and its memos.
TEST_F(VmObjects, ClosureMarksPrototypeMemosAndValues)
{
  SQObjectPtr f(proto(ss, 1, 1, 1));
  SQObjectPtr memo(SQTable::Create(ss, 0)), outer(SQTable::Create(ss, 0)), def(SQArray::Create(ss, 0));
  _funcproto(f)->_staticmemos[0] = memo;
  SQObjectPtr c(SQClosure::Create(ss, _funcproto(f)));
  _closure(c)->_outervalues[0] = outer;
  _closure(c)->_defaultparams[0] = def;
  SQCollectable *chain = nullptr;
  _closure(c)->Mark(&chain);
  EXPECT_TRUE(_funcproto(f)->IsMarked());
  EXPECT_TRUE(_table(memo)->IsMarked()) << "the prototype's memos through its closure";
  EXPECT_TRUE(_table(outer)->IsMarked() && _array(def)->IsMarked());
  unmarkAll(ss, chain);
}

// With no prototype there are no counts to read, so the block is the bare SQClosure, and marking,
// finalizing and releasing must all cope with the null pointer.
TEST_F(VmObjects, ClosureWithoutPrototype)
{
  const uint32_t bytes = sqmemtrace::mem_used.load();
  SQObjectPtr c(SQClosure::Create(ss, nullptr));
  EXPECT_EQ(sqmemtrace::mem_used.load() - bytes, sizeof(SQClosure));
  SQCollectable *chain = nullptr;
  _closure(c)->Mark(&chain);
  unmarkAll(ss, chain);
  _closure(c)->Finalize();
  c.Null();
  EXPECT_EQ(sqmemtrace::mem_used.load(), bytes);
}

TEST_F(VmObjects, NativeClosure)
{
  const uint32_t bytes = sqmemtrace::mem_used.load();
  SQObjectPtr n(SQNativeClosure::Create(ss, nativeFn, 2));
  SQNativeClosure *nc = _nativeclosure(n);
  EXPECT_EQ(nc->GetType(), OT_NATIVECLOSURE);
  EXPECT_EQ(sqmemtrace::mem_used.load() - bytes, sizeof(SQNativeClosure) + 2 * sizeof(SQObjectPtr));
  EXPECT_EQ(nc->_result_type_mask, -1);
  EXPECT_EQ(nc->_nparamscheck, 0);
  EXPECT_EQ(nc->_function, &nativeFn);
  SQObjectPtr free1(SQTable::Create(ss, 0)), env(SQTable::Create(ss, 0));
  // Slot 0 stays null, so Mark also passes over an empty slot.
  nc->_outervalues[1] = free1;
  nc->_name = str("fn");
  nc->SetEnv(_table(env)->GetWeakRef(ctx, OT_TABLE, 0));
  ASSERT_TRUE(CompileTypemask(nc->_typecheck, "t|a s"));
  SQCollectable *chain = nullptr;
  nc->Mark(&chain);
  EXPECT_TRUE(_table(free1)->IsMarked());
  EXPECT_FALSE(_table(env)->IsMarked()) << "the environment is weak";
  unmarkAll(ss, chain);
  nc->Finalize();
  EXPECT_TRUE(sq_isnull(nc->_outervalues[1]));
  EXPECT_EQ(_table(free1)->_uiRef, 1u);
  // Refills a slot after Finalize so that the destructor has a reference of its own to release;
  // the count returning to 1 shows that it does.
  nc->_outervalues[0] = free1;
  n.Null();
  EXPECT_EQ(_table(free1)->_uiRef, 1u);
  free1.Null();
  env.Null();
  EXPECT_EQ(sqmemtrace::mem_used.load(), bytes);
}

TEST_F(VmObjects, OuterOpenAndClosed)
{
  SQObjectPtr slot(SQTable::Create(ss, 0));
  // The local slot plays the part of a stack slot: the open outer only points at it, and Close
  // copies the value into the outer.
  SQObjectPtr o(SQOuter::Create(ss, &slot, 7));
  SQOuter *out = _outer(o);
  EXPECT_EQ(out->GetType(), OT_OUTER);
  EXPECT_TRUE(out->IsOpen());
  EXPECT_EQ(out->_idx, 7);
  EXPECT_EQ(out->_valptr, &slot);
  SQCollectable *chain = nullptr;
  out->Mark(&chain);
  EXPECT_FALSE(_table(slot)->IsMarked()) << "an open outer's value is the stack's";
  unmarkAll(ss, chain);
  out->Close();
  EXPECT_FALSE(out->IsOpen());
  EXPECT_EQ(_table(out->_value), _table(slot));
  slot.Null();
  EXPECT_EQ(_table(out->_value)->_uiRef, 1u) << "the closed cell holds its own value";
  out->Mark(&chain);
  EXPECT_TRUE(_table(out->_value)->IsMarked());
  unmarkAll(ss, chain);
  out->Finalize();
  EXPECT_TRUE(sq_isnull(out->_value));
}

TEST_F(VmObjects, GeneratorStateAndReferences)
{
  SQObjectPtr f(proto(ss, 0, 0));
  SQObjectPtr c(SQClosure::Create(ss, _funcproto(f)));
  SQObjectPtr g(SQGenerator::Create(ss, c));
  SQGenerator *gen = _generator(g);
  EXPECT_EQ(gen->GetType(), OT_GENERATOR);
  EXPECT_EQ(gen->_state, SQGenerator::eRunning);
  EXPECT_EQ(gen->_resumetarget, 255);
  // One reference is c, the other the generator's.
  EXPECT_EQ(_closure(c)->_uiRef, 2u);
  // What a suspended generator keeps: slots, its call record's closure and its traps' filters.
  SQObjectPtr slotVal(SQTable::Create(ss, 0)), filter(sq_vm_new<SQClass>(ctx, ss, nullptr));
  gen->_stack.resize(3);
  gen->_stack[2] = slotVal;
  gen->_ci._closure = c;
  gen->_etraps.push_back(SQExceptionTrap());
  gen->_etraps.back().catchclass = filter;
  gen->_state = SQGenerator::eSuspended;
  SQCollectable *chain = nullptr;
  gen->Mark(&chain);
  EXPECT_TRUE(_table(slotVal)->IsMarked() && _closure(c)->IsMarked() && _class(filter)->IsMarked());
  unmarkAll(ss, chain);
  // Must release the closure twice over, from the generator and from its call record, along with
  // the stack value and the trap's class.
  g.Null();
  EXPECT_EQ(_closure(c)->_uiRef, 1u);
  EXPECT_EQ(_table(slotVal)->_uiRef, 1u);
  EXPECT_EQ(_class(filter)->_uiRef, 1u);

  SQObjectPtr g2(SQGenerator::Create(ss, c));
  // Two slots hold slotVal, raising its count to 3; Finalize has to bring it back to 1 while the
  // generator itself lives on.
  _generator(g2)->_stack.resize(2, slotVal);
  _generator(g2)->Finalize();
  EXPECT_TRUE(_generator(g2)->_stack.empty());
  EXPECT_TRUE(sq_isnull(_generator(g2)->_closure));
  EXPECT_EQ(_table(slotVal)->_uiRef, 1u);
}

// The ring runs closure, outer, array, generator, native closure, user data, delegate table and
// back to the closure. When the locals go, each member still has a reference from its neighbour,
// so counting alone frees none of them.
TEST_F(VmObjects, CyclesThroughEveryKindLeftAtTeardown)
{
  // Nothing outside holds these; the state's teardown must free them all.
  SQObjectPtr f(proto(ss, 1, 1, 1));
  SQObjectPtr c(SQClosure::Create(ss, _funcproto(f)));
  SQObjectPtr a(SQArray::Create(ss, 1));
  SQObjectPtr g(SQGenerator::Create(ss, c));
  SQObjectPtr n(SQNativeClosure::Create(ss, nativeFn, 1));
  SQObjectPtr slot;
  SQObjectPtr o(SQOuter::Create(ss, &slot));
  // Closed before it gets its value, since an open outer does not mark what it points at.
  _outer(o)->Close();
  SQObjectPtr u(SQUserData::Create(ss, 8));
  SQObjectPtr d(SQTable::Create(ss, 0));
  _closure(c)->_outervalues[0] = o;
  _outer(o)->_value = a;
  _array(a)->_values[0] = g;
  _generator(g)->_stack.push_back(n);
  _nativeclosure(n)->_outervalues[0] = u;
  ASSERT_TRUE(_userdata(u)->SetDelegate(_table(d)));
  _table(d)->NewSlot(I(1), c);
  // Adds a second, shorter loop: the closure holds the prototype, whose memo holds the closure.
  _funcproto(f)->_staticmemos[0] = c;
}
