// The cycle collector: unreachable cycles freed, reachable objects kept and unmarked, deep structures
// marked without recursion, and objects a release hook keeps alive left in the chain.
#include "testlib/vm_fixture.h"
#include <sqarray.h>
#include <sqclass.h>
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
  const int n = 300000;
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
  const int n = 300000;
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
