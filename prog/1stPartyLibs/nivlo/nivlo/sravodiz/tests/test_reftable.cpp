// The pinned-value table: pin counts, growth, release of unpinned values, and pins left at teardown.
#include "testlib/vm_fixture.h"
#include <sqarray.h>
#include <sqtable.h>
#include <cstring>

class VmRefTable : public VmFixture
{};

TEST_F(VmRefTable, PinCounts)
{
  RefTable &rt = ss->_refs_table;
  SQObjectPtr a(SQArray::Create(ss, 0));
  for (int i = 0; i < 3; i++)
    rt.AddRef(a);
  EXPECT_EQ(rt.GetRefCount(a), 3u);
  // One count belongs to the variable a and the other to the table, however often the value is
  // pinned.
  EXPECT_EQ(_array(a)->_uiRef, 2u) << "one reference for all pins";
  EXPECT_FALSE(rt.Release(a));
  EXPECT_FALSE(rt.Release(a));
  EXPECT_TRUE(rt.Release(a)) << "the third release drops the last pin";
  EXPECT_EQ(_array(a)->_uiRef, 1u);
  EXPECT_EQ(rt.GetRefCount(a), 0u);
  // Releasing an unpinned value returns false, as a release with pins remaining does; the recorded
  // assertion tells the two apart.
  EXPECT_FALSE(rt.Release(a));
  EXPECT_EQ(takeAsserts(), std::vector<std::string>{"releasing a value that is not pinned"});
  // Scalars pin by type and payload.
  rt.AddRef(SQObjectPtr(SQInteger(5)));
  EXPECT_EQ(rt.GetRefCount(SQObjectPtr(SQInteger(5))), 1u);
  EXPECT_EQ(rt.GetRefCount(SQObjectPtr(SQFloat(0.0f))), 0u);
  EXPECT_TRUE(rt.Release(SQObjectPtr(SQInteger(5))));
}

TEST_F(VmRefTable, GrowsOnTheFifthValue)
{
  RefTable &rt = ss->_refs_table;
  EXPECT_EQ(rt._numofslots, 4u);
  std::vector<SQObjectPtr> vals;
  // The capacity doubles when a new value finds all slots taken: the fifth (i = 4) takes it from 4
  // to 8 and the ninth (i = 8) to 16. Pinning the same value a second time raises its count and
  // uses no slot.
  for (SQInteger i = 0; i < 9; i++)
  {
    // The vector keeps its own reference, so the strings stay alive after their pins are gone and
    // can be pinned again below.
    vals.push_back(str(("v" + std::to_string(i)).c_str()));
    rt.AddRef(vals.back());
    rt.AddRef(vals.back());
    EXPECT_EQ(rt._numofslots, i < 4 ? 4u : (i < 8 ? 8u : 16u)) << i;
  }
  EXPECT_EQ(rt._slotused, 9u);
  for (const SQObjectPtr &v : vals)
    EXPECT_EQ(rt.GetRefCount(v), 2u) << "counts survive the growth";
  for (const SQObjectPtr &v : vals)
  {
    EXPECT_FALSE(rt.Release(v));
    EXPECT_TRUE(rt.Release(v));
  }
  EXPECT_EQ(rt._slotused, 0u);
  EXPECT_EQ(rt._numofslots, 16u) << "never shrinks";
  // Freed nodes are taken again.
  for (const SQObjectPtr &v : vals)
    rt.AddRef(v);
  // Nine values fit into the 16 slots left from before, so refilling the table causes no growth.
  EXPECT_EQ(rt._numofslots, 16u);
  // This time each value was pinned once, so the first release already drops it.
  for (const SQObjectPtr &v : vals)
    EXPECT_TRUE(rt.Release(v));
}

TEST_F(VmRefTable, MarkAndPinsLeftAtTeardown)
{
  RefTable &rt = ss->_refs_table;
  SQObjectPtr t(SQTable::Create(ss, 0)), s = str("pinned");
  rt.AddRef(t);
  rt.AddRef(s);
  // Marking moves the table from the collector's chain onto this local one. The lines below undo
  // that by hand: unlink it, clear the mark, then link it back into _gc_chain, so that the
  // teardown finds it there. The string is not on any collector chain and needs no such step.
  SQCollectable *chain = nullptr;
  rt.Mark(&chain);
  EXPECT_TRUE(_table(t)->IsMarked());
  SQCollectable::RemoveFromChain(&chain, _table(t));
  _table(t)->UnMark();
  SQCollectable::AddToChain(&ss->_gc_chain, _table(t));
  EXPECT_EQ(chain, nullptr);
  // Left pinned, and in a cycle: the teardown drops the pins and breaks the cycle.
  _table(t)->NewSlot(s, t);
}

class VmSharedState : public VmFixture
{};

TEST_F(VmSharedState, MetaMethodIndexes)
{
  // The index is the position in _metamethods, from _add at 0 to _lock at 16. The constructor name
  // is kept apart in _constructoridx, so it gives -1 like a value that is not a string.
  EXPECT_EQ(ss->GetMetaMethodIdxByName(str("_lock")), 16);
  EXPECT_EQ(ss->GetMetaMethodIdxByName(str("_add")), 0);
  EXPECT_EQ(ss->GetMetaMethodIdxByName(str("_tostring")), 15);
  EXPECT_EQ(ss->GetMetaMethodIdxByName(str("constructor")), -1);
  EXPECT_EQ(ss->GetMetaMethodIdxByName(SQObjectPtr(SQInteger(0))), -1);
  EXPECT_EQ(ss->GetMetaMethodIdxByName(SQObjectPtr()), -1);
  ASSERT_EQ(ss->_metamethods.size(), 17u);
  EXPECT_STREQ(_stringval(ss->_metamethods[MT_NEWSLOT]), "_newslot");
  ASSERT_EQ(ss->_systemstrings.size(), 15u);
  EXPECT_STREQ(_stringval(ss->_systemstrings[0]), "null");
  EXPECT_STREQ(_stringval(ss->_systemstrings[14]), "bool");
  EXPECT_STREQ(_stringval(ss->_constructoridx), "constructor");
}

TEST_F(VmSharedState, ScratchPadSizes)
{
  // Nothing has been allocated yet, and a request of 0 does not allocate.
  EXPECT_EQ(ss->GetScratchPad(0), nullptr);
  // The steps depend on their order, as each starts from the size left by the one before. A
  // request that does not fit allocates one and a half times its size (100 gives 150, 200 gives
  // 300). A much smaller one halves the pad: 4 takes 150 down to 75, yet a second 4 leaves 75
  // alone. The negative request changes nothing.
  struct Step
  {
    SQInteger request, size;
  } steps[] = {{100, 150}, {150, 150}, {4, 75}, {4, 75}, {2, 37}, {1, 18}, {200, 300}, {-1, 300}};
  for (const Step &s : steps)
  {
    char *pad = ss->GetScratchPad(s.request);
    EXPECT_EQ(ss->_scratchpadsize, s.size) << s.request;
    // Writing the full request checks that the pad really has that room. The guard also keeps -1
    // from becoming a huge size_t.
    if (s.request > 0)
      memset(pad, 'x', size_t(s.request));
  }
}

TEST_F(VmSharedState, RootTablesAndCounters)
{
  // The base library is the only thing registered: its constant and the declarations of its 16 globals.
  const std::pair<const SQObjectPtr *, SQInteger> tables[] = {{&ss->_registry, 0}, {&ss->_consts, 1},
    {&ss->_doc_objects, 16}};
  for (const auto &[t, used] : tables)
  {
    ASSERT_EQ(sq_type(*t), OT_TABLE);
    EXPECT_EQ(_table(*t)->CountUsed(), used);
    EXPECT_EQ(_table(*t)->_delegate, nullptr);
  }
  EXPECT_EQ(ss->_default_lang_features, 0x14u);
  EXPECT_EQ(ss->_compilation_options, 0u);
  // Ids start at 1 and go up in steps of two, so they stay odd.
  EXPECT_EQ(ss->NewDocObjectId(), 1u);
  EXPECT_EQ(ss->NewDocObjectId(), 3u);
  EXPECT_EQ(ss->NewDocObjectId(), 5u);
  // What the root tables hold survives a collection; a cycle through them is broken at teardown.
  SQObjectPtr t(SQTable::Create(ss, 0));
  // The table refers to itself, so its count cannot reach zero by releases from outside alone.
  _table(t)->NewSlot(str("self"), t);
  _table(ss->_registry)->NewSlot(str("r"), t);
  _table(ss->_consts)->NewSlot(str("c"), t);
  // The key is a bare address used as a number; it does not keep t alive.
  _table(ss->_doc_objects)->NewSlot(SQObjectPtr(SQUserPointer(&t)), str("doc"));
  // With the local reference gone, just the root tables and the table's own slot hold it. The
  // collection must reach it through the roots and reclaim nothing, hence the 0.
  t.Null();
  EXPECT_EQ(ss->CollectGarbage(nullptr), 0);
  SQObjectPtr back;
  ASSERT_TRUE(_table(ss->_registry)->Get(str("r"), back));
  EXPECT_EQ(sq_type(back), OT_TABLE);
}
