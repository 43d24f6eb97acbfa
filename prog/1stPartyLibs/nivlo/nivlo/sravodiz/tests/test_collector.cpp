// The cycle collector: unreachable cycles freed, reachable objects kept and unmarked, deep structures
// marked without recursion, and objects a release hook keeps alive left in the chain.
#include "testlib/vm_fixture.h"
#include <sqarray.h>
#include <sqclass.h>
#include <sqclosure.h>
#include <squserdata.h>
#include <sqtable.h>

namespace
{
SQInteger chainLength(const SQSharedState *ss)
{
  SQInteger n = 0;
  for (const SQCollectable *c = ss->_gc_chain; c; c = c->_next)
  {
    EXPECT_FALSE(c->IsMarked());
    if (c->_next)
    {
      EXPECT_EQ(c->_next->_prev, c) << "links in both directions";
    }
    n++;
  }
  return n;
}
} // namespace

class VmCollector : public VmFixture
{};

TEST_F(VmCollector, TwoArraysInACycle)
{
  const SQInteger before = chainLength(ss);
  const int64_t blocks = liveBlocks();
  {
    SQObjectPtr a(SQArray::Create(ss, 1)), b(SQArray::Create(ss, 1));
    _array(a)->_values[0] = b;
    _array(b)->_values[0] = a;
  }
  EXPECT_GT(liveBlocks(), blocks) << "counting alone keeps the cycle";
  // Finalizing the first frees the second before the walk reaches it.
  EXPECT_EQ(ss->CollectGarbage(nullptr), 1);
  EXPECT_EQ(liveBlocks(), blocks);
  EXPECT_EQ(chainLength(ss), before);
  EXPECT_EQ(ss->CollectGarbage(nullptr), 0) << "nothing left to collect";
}

TEST_F(VmCollector, ReachableObjectsStay)
{
  SQObjectPtr root(SQTable::Create(ss, 0));
  _table(root)->NewSlot(SQObjectPtr(SQInteger(0)), root); // a cycle, but pinned
  SQObjectPtr arr(SQArray::Create(ss, 1));
  _table(root)->NewSlot(SQObjectPtr(SQInteger(1)), arr);
  ss->_refs_table.AddRef(root);
  const HSQOBJECT pinned = root;
  const SQInteger before = chainLength(ss);
  root.Null();
  arr.Null();
  EXPECT_EQ(ss->CollectGarbage(nullptr), 0);
  EXPECT_EQ(chainLength(ss), before) << "every reachable object is back in the chain, unmarked";
  EXPECT_TRUE(ss->_refs_table.Release(pinned));
  // The array is finalized first (it is newer), then the table, which frees it.
  EXPECT_EQ(ss->CollectGarbage(nullptr), 2) << "unpinned, the cycle goes";
  EXPECT_EQ(chainLength(ss), before - 2);
}

TEST_F(VmCollector, DeepChainIsMarkedWithoutRecursion)
{
  // Each table holds the next through a slot: tracing it recursively would need a frame per table.
  const int n = 1000000;
  std::vector<SQObjectPtr> tables;
  tables.reserve(n);
  for (int i = 0; i < n; i++)
  {
    tables.push_back(SQObjectPtr(SQTable::Create(ss, 1)));
    if (i > 0)
      _table(tables[i - 1])->NewSlot(SQObjectPtr(SQInteger(0)), tables[i]);
  }
  ss->_refs_table.AddRef(tables[0]);
  EXPECT_EQ(ss->CollectGarbage(nullptr), 0);
  for (int i : {0, n / 2, n - 1})
    EXPECT_FALSE(_table(tables[i])->IsMarked());
  EXPECT_TRUE(ss->_refs_table.Release(tables[0]));
  // Dropped head first, so that no release nests.
  for (SQObjectPtr &t : tables)
    t.Null();
}

TEST_F(VmCollector, ObjectKeptByAReleaseHookStaysChained)
{
  static SQObjectPtr *store;
  static SQInstance *target;
  SQObjectPtr keeper(SQTable::Create(ss, 0));
  ss->_refs_table.AddRef(keeper);
  store = &keeper;
  // Values held only by native variables are not roots: the class is pinned as well.
  SQObjectPtr cls(sq_vm_new<SQClass>(ctx, ss, nullptr));
  ss->_refs_table.AddRef(cls);
  ASSERT_TRUE(_class(cls)->NewSlot(ss, SQObjectPtr(ss, "self", -1), SQObjectPtr(), false));
  SQObjectPtr inst(_class(cls)->CreateInstance(nullptr));
  target = _instance(inst);
  _instance(inst)->_values[0] = inst; // unreachable once the test lets go
  _instance(inst)->_hook = [](HSRAVODIZVM, SQUserPointer, SQInteger) -> SQInteger {
    if (target)
      _table(*store)->NewSlot(SQObjectPtr(SQInteger(1)), SQObjectPtr(target));
    target = nullptr;
    return 0;
  };
  inst.Null();
  const SQInteger before = chainLength(ss);
  EXPECT_EQ(ss->CollectGarbage(nullptr), 1);
  EXPECT_EQ(chainLength(ss), before) << "the kept instance is still chained";
  SQObjectPtr kept;
  ASSERT_TRUE(_table(keeper)->Get(SQObjectPtr(SQInteger(1)), kept));
  ASSERT_EQ(sq_type(kept), OT_INSTANCE);
  EXPECT_EQ(_instance(kept)->_class, nullptr) << "finalized, but alive";
  kept.Null();
  EXPECT_TRUE(ss->_refs_table.Release(keeper));
  EXPECT_TRUE(ss->_refs_table.Release(cls));
  keeper.Null();
  cls.Null();
}

TEST_F(VmCollector, LongChainsAreFreedWithoutRecursion)
{
  const int64_t blocks = liveBlocks();
  // Tables and arrays alternating, each holding the next: dropping the head frees them all.
  const int n = 1000000;
  {
    SQObjectPtr head(SQTable::Create(ss, 1));
    SQObjectPtr cur = head;
    for (int i = 1; i < n; i++)
    {
      SQObjectPtr next = (i % 2) ? SQObjectPtr(SQArray::Create(ss, 1)) : SQObjectPtr(SQTable::Create(ss, 1));
      if (sq_type(cur) == OT_TABLE)
        _table(cur)->NewSlot(SQObjectPtr(SQInteger(0)), next);
      else
        _array(cur)->_values[0] = next;
      cur = next;
    }
  }
  EXPECT_EQ(liveBlocks(), blocks);
}

TEST_F(VmCollector, EveryHookOfALongChainRunsOnce)
{
  static int hookCalls;
  hookCalls = 0;
  SQObjectPtr cls(sq_vm_new<SQClass>(ctx, ss, nullptr));
  ASSERT_TRUE(_class(cls)->NewSlot(ss, SQObjectPtr(ss, "next", -1), SQObjectPtr(), false));
  const int n = 5000;
  {
    SQObjectPtr head(_class(cls)->CreateInstance(nullptr));
    SQObjectPtr cur = head;
    for (int i = 0; i < n; i++)
    {
      _instance(cur)->_hook = [](HSRAVODIZVM, SQUserPointer, SQInteger) -> SQInteger {
        hookCalls++;
        return 0;
      };
      if (i + 1 < n)
      {
        SQObjectPtr next(_class(cls)->CreateInstance(nullptr));
        _instance(cur)->_values[0] = next;
        cur = next;
      }
    }
    // A weak reference to the last one, which is released deep in the chain (queued).
    SQObjectPtr weak(_instance(cur)->GetWeakRef(ctx, OT_INSTANCE, 0));
    cur.Null();
    head.Null();
    EXPECT_TRUE(sq_isnull(_weakref(weak)->_obj)) << "dead through its weak reference";
  }
  EXPECT_EQ(hookCalls, n);
  EXPECT_EQ(_class(cls)->_uiRef, 1u);
}

TEST_F(VmCollector, TheVmStackIsARoot)
{
  SQObjectPtr a(SQArray::Create(ss, 1)), b(SQArray::Create(ss, 1));
  _array(a)->_values[0] = b;
  _array(b)->_values[0] = a;
  v->Push(a);
  a.Null();
  b.Null();
  v->Pop();
  // Popped, the slot is null: even a slot above the top would have kept it.
  EXPECT_EQ(sq_collectgarbage(v), 1);
  SQObjectPtr c(SQArray::Create(ss, 1));
  _array(c)->_values[0] = c;
  v->_stack[100] = c; // above the top: still marked, the whole stack is
  c.Null();
  EXPECT_EQ(sq_collectgarbage(v), 0);
  v->_stack[100].Null();
  EXPECT_EQ(sq_collectgarbage(v), 1);
}

TEST_F(VmCollector, ResurrectUnreachableGathersACycle)
{
  const int64_t blocks = liveBlocks();
  EXPECT_EQ(sq_resurrectunreachable(v), SQ_OK);
  EXPECT_EQ(sq_type(v->Top()), OT_NULL) << "nothing unreachable: null";
  v->Pop();
  {
    SQObjectPtr a(SQArray::Create(ss, 1)), b(SQArray::Create(ss, 1));
    _array(a)->_values[0] = b;
    _array(b)->_values[0] = a;
  }
  const SQInteger before = chainLength(ss);
  EXPECT_EQ(ss->ResurrectUnreachable(v), 2);
  ASSERT_EQ(sq_type(v->Top()), OT_ARRAY);
  SQArray *found = _array(v->Top());
  ASSERT_EQ(found->Size(), 2);
  for (SQObjectPtr &e : found->_values)
    EXPECT_EQ(sq_type(e), OT_ARRAY);
  EXPECT_EQ(chainLength(ss), before + 1) << "everything stays chained, with the new array";
  EXPECT_EQ(ss->CollectGarbage(v), 0) << "the pair lives through the array";
  v->Pop();
  EXPECT_EQ(ss->CollectGarbage(v), 1);
  EXPECT_EQ(liveBlocks(), blocks);
}

TEST_F(VmCollector, ResurrectLeavesPrototypesAndOutersOut)
{
  SQObjectPtr o(SQOuter::Create(ss, nullptr, 0));
  _outer(o)->_valptr = &_outer(o)->_value;
  _outer(o)->_value = o; // a closed cell holding itself
  o.Null();
  EXPECT_EQ(ss->ResurrectUnreachable(v), 1) << "counted";
  ASSERT_EQ(sq_type(v->Top()), OT_ARRAY);
  EXPECT_EQ(_array(v->Top())->Size(), 0) << "but not listed";
  v->Pop();
  EXPECT_EQ(ss->CollectGarbage(v), 1);
}

TEST_F(VmCollector, AThreadInACycleIsCollected)
{
  HSRAVODIZVM t = sq_newthread(v, 16);
  SQObjectPtr table(SQTable::Create(ss, 1));
  _table(table)->NewSlot(str("thread"), v->Top());
  t->Push(table); // the thread's stack holds the table that holds the thread
  SQObjectPtr cell;
  t->FindOuter(cell, &t->_stack[0]);
  table.Null();
  cell.Null();
  v->Pop();
  EXPECT_GE(sq_collectgarbage(v), 2);
  EXPECT_EQ(sq_collectgarbage(v), 0);
}

namespace
{
int udHookCalls;
SQInteger countUserDataRelease(HSRAVODIZVM, SQUserPointer, SQInteger)
{
  udHookCalls++;
  return 0;
}
} // namespace

TEST_F(VmCollector, FamilyClosedWithCyclesPinsWeakReferencesAndHooks)
{
  // Everything here is left for sq_close; the fixture checks that every block went back, and
  // LeakSanitizer that nothing else leaked.
  udHookCalls = 0;
  {
    SQObjectPtr a(SQArray::Create(ss, 2)), t(SQTable::Create(ss, 2));
    _array(a)->_values[0] = t;
    _table(t)->NewSlot(str("a"), a);
    _array(a)->_values[1] = SQObjectPtr(_refcounted(t)->GetWeakRef(ctx, OT_TABLE, 0));
    ss->_refs_table.AddRef(a);
    ss->_refs_table.AddRef(a);
    SQObjectPtr ud(SQUserData::Create(ss, 16));
    _userdata(ud)->_hook = countUserDataRelease;
    _table(t)->NewSlot(str("ud"), ud);
    _table(t)->NewSlot(str("self"), t);
    HSRAVODIZVM th = sq_newthread(v, 8);
    th->Push(a);
    ASSERT_TRUE(th->EnterFrame(1, 4, false));
    SQObjectPtr cell;
    th->FindOuter(cell, &th->_stack[2]);
    _table(t)->NewSlot(str("cell"), cell);
    ss->_refs_table.AddRef(v->Top());
    v->Pop();
  }
  sq_close(v);
  v = nullptr;
  ss = nullptr;
  EXPECT_EQ(udHookCalls, 1);
}

// What an embedder paces the collector by: the family's own memory, read through any of its VMs, rising with
// a cycle that counting keeps and back where it was once the collector has freed it; another family's blocks
// are not in it.
TEST_F(VmCollector, AllocatedMemoryIsTheFamilysOwn)
{
  const SQUnsignedInteger start = sq_getallocatedmemory(v);
  EXPECT_GT(start, SQUnsignedInteger(sizeof(SQSharedState))) << "the state and the root VM are in it";
  HSRAVODIZVM t = sq_newthread(v, 16);
  const SQUnsignedInteger withThread = sq_getallocatedmemory(v);
  EXPECT_GT(withThread, start);
  EXPECT_EQ(sq_getallocatedmemory(t), withThread) << "one figure for the family";
  v->Pop();
  EXPECT_EQ(sq_getallocatedmemory(v), start) << "the thread is gone";
  {
    SQObjectPtr a(SQArray::Create(ss, 1000)), b(SQArray::Create(ss, 1));
    _array(a)->_values[0] = b;
    _array(b)->_values[0] = a;
  }
  const SQUnsignedInteger withCycle = sq_getallocatedmemory(v);
  EXPECT_GE(withCycle, start + 1000 * sizeof(SQObjectPtr)) << "counting alone keeps the cycle";
  HSRAVODIZVM other = sq_open(64);
  ASSERT_NE(other, nullptr);
  const SQUnsignedInteger otherStart = sq_getallocatedmemory(other);
  sq_pushinteger(other, 0);
  sq_newarray(other, 100000);
  EXPECT_GE(sq_getallocatedmemory(other), otherStart + 100000 * sizeof(SQObjectPtr));
  EXPECT_EQ(sq_getallocatedmemory(v), withCycle) << "another family's blocks";
  sq_close(other);
  EXPECT_EQ(sq_collectgarbage(v), 1);
  EXPECT_EQ(sq_getallocatedmemory(v), start);
}
