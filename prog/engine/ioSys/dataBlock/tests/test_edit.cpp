#include "blk_test_util.h"
#include <ioSys/tmv_dataBlock.h>
#include <string>
#include <utility>

using BlkEdit = BlkTest;

namespace
{
// root { a{x:i=1; s:t="one"; inner{p:p3=1,2,3}} b{} a{x:i=2} {anon:b=yes} }
void fill(DataBlock &root)
{
  DataBlock *a = root.addNewBlock("a");
  a->addInt("x", 1);
  a->addStr("s", "one");
  a->addNewBlock("inner")->addPoint3("p", Point3(1, 2, 3));
  root.addNewBlock("b");
  root.addNewBlock("a")->addInt("x", 2);
  root.addNewBlock(nullptr)->addBool("anon", true);
  root.addReal("top", 0.5f);
}
} // namespace

TEST_F(BlkEdit, ChildLookupsAndAdds)
{
  DataBlock root;
  DataBlock *a1 = root.addBlock("a");
  EXPECT_EQ(root.addBlock("a"), a1);
  DataBlock *a2 = root.addNewBlock("a");
  EXPECT_NE(a2, a1);
  const int a = root.getNameId("a");
  EXPECT_EQ(root.getBlockByName(a, -1, false), a1);
  EXPECT_EQ(root.getBlockByName(a, 0, false), a2);
  EXPECT_EQ(root.getBlockByName(a, 1, false), nullptr);
  EXPECT_EQ(root.findBlock(a), 0);
  EXPECT_EQ(root.findBlockRev(a, root.blockCount()), 1);
  EXPECT_EQ(root.findBlockRev(a, 1), 0);
  EXPECT_EQ(root.findBlockRev(a, 0), -1);
  EXPECT_EQ(root.blockCountById(a), 2);
  EXPECT_EQ(root.findBlockRO(a), -1); // the child list is owned
  EXPECT_EQ(root.findBlockRW(a, 0), 1);
  EXPECT_EQ(root.getBlockRW(1), a2);

  // Unnamed children: a null name finds the first, or makes one; -1 matches them.
  DataBlock *anon = root.addBlock(nullptr);
  EXPECT_TRUE(anon->hasNoNameId());
  EXPECT_EQ(root.addBlock(nullptr), anon);
  EXPECT_EQ(root.getBlockByName(-1), anon);
  EXPECT_EQ(root.blockCountById(-1), 1);
  // A name the tree does not know yet is a new child, even beside an unnamed one.
  DataBlock *b = root.addBlock("b");
  EXPECT_STREQ(b->getBlockName(), "b");
  EXPECT_EQ(root.blockCount(), 4);
  EXPECT_EQ(root.getBlockByName(-7), nullptr);
  EXPECT_EQ(root.getBlockByName(1000), nullptr);

  // The single-block check logs and still returns the first.
  DataBlock::singleBlockChecking = true;
  EXPECT_EQ(root.getBlockByName(a, -1, true), a1);
  DataBlock::singleBlockChecking = false;

  // A read-only child list: lookups read the records in place.
  RoTree t;
  const int other = int(t.id("other"));
  EXPECT_EQ(t.root.findBlockRO(other), 1);
  EXPECT_EQ(t.root.findBlock(other), 1);
  EXPECT_EQ(t.root.getBlockRO(1), t.root.getBlock(1));
  EXPECT_EQ(t.root.getBlockByName(int(t.id("child")))->getBlockByName(int(t.id("leaf")))->getBool("k"), true);
  EXPECT_EQ(t.root.addBlock("other"), t.root.getBlock(1));
  EXPECT_FALSE(t.root.isBlocksOwned());
}

TEST_F(BlkEdit, RemovalsAndSwaps)
{
  DataBlock root;
  fill(root);
  EXPECT_TRUE(root.removeBlock("a"));
  EXPECT_EQ(root.blockCount(), 2);
  EXPECT_STREQ(root.getBlock(0)->getBlockName(), "b");
  EXPECT_FALSE(root.removeBlock("a"));
  EXPECT_FALSE(root.removeBlock("never"));
  EXPECT_EQ(root.getNameId("never"), -1);
  EXPECT_FALSE(root.removeBlock(2));
  EXPECT_TRUE(root.removeBlock(1u));
  EXPECT_EQ(root.blockCount(), 1);
  // The removed subtrees went back to the pools.
  EXPECT_EQ(root.shared->blockPool.elementsInUse(), 1u);

  DataBlock p;
  p.addInt("a", 1);
  p.addPoint3("v", Point3(4, 5, 6));
  p.addInt("a", 2);
  p.addStr("s", "text");
  EXPECT_TRUE(p.swapParams(1, 3));
  EXPECT_STREQ(p.getStr(1), "text");
  EXPECT_TRUE(p.getPoint3(3) == Point3(4, 5, 6));
  EXPECT_FALSE(p.swapParams(0, 4));
  EXPECT_TRUE(p.swapParams(2, 2));
  EXPECT_TRUE(p.removeParam("a"));
  EXPECT_EQ(p.paramCount(), 2);
  EXPECT_FALSE(p.removeParam("a"));
  EXPECT_FALSE(p.removeParam("unknown"));
  EXPECT_TRUE(p.removeParam(0u));
  EXPECT_FALSE(p.removeParam(1u));
  EXPECT_TRUE(p.getPoint3("v") == Point3(4, 5, 6));
  p.shrink();
  EXPECT_TRUE(p.getPoint3("v") == Point3(4, 5, 6));
  EXPECT_EQ(p.data->size(), 8u + 12);

  // On a read-only tree: out-of-range and same-index calls convert nothing, real edits copy the block.
  RoTree t;
  EXPECT_TRUE(t.root.swapParams(1, 1));
  EXPECT_FALSE(t.root.swapParams(0, t.root.paramCount()));
  EXPECT_FALSE(t.root.removeParam(9u));
  EXPECT_FALSE(t.root.swapBlocks(0, 2));
  EXPECT_FALSE(t.root.isOwned());
  EXPECT_FALSE(t.root.isBlocksOwned());
  EXPECT_TRUE(t.root.removeParam(0u));
  EXPECT_TRUE(t.root.isOwned());
  EXPECT_STREQ(t.root.getStr("n"), "child");
  EXPECT_EQ(t.root.getInt("i"), 7);
  EXPECT_TRUE(t.root.getPoint3("p3") == Point3(1, 2, 3));
  EXPECT_TRUE(t.root.swapBlocks(0, 1));
  EXPECT_TRUE(t.root.isBlocksOwned());
  EXPECT_STREQ(t.root.getBlock(0)->getBlockName(), "other");
  EXPECT_EQ(t.root.getBlock(1)->getInt64("m"), int64_t(1) << 40);
  // Removing a read-only child does not hand its record to the pool.
  EXPECT_TRUE(t.root.removeBlock("child"));
  EXPECT_EQ(t.root.blockCount(), 1);
  EXPECT_EQ(t.root.shared->blockPool.elementsInUse(), 0u);
}

TEST_F(BlkEdit, ClearingAndResetting)
{
  DataBlock root;
  fill(root);
  DataBlock *a = root.getBlock(0);
  // Params cleared, the owned child list kept.
  a->clearParams();
  EXPECT_EQ(a->paramCount(), 0);
  ASSERT_EQ(a->blockCount(), 1);
  EXPECT_TRUE(a->getBlock(0)->getPoint3("p") == Point3(1, 2, 3));
  a->addInt("y", 3);
  EXPECT_EQ(a->getInt("y"), 3);
  EXPECT_STREQ(a->getBlock(0)->getBlockName(), "inner");

  DataBlockOwned *rec = a->data;
  const uint32_t cap = a->data->data.capacity();
  a->clearData();
  EXPECT_EQ(a->data, rec);
  EXPECT_EQ(a->data->data.capacity(), cap);
  EXPECT_EQ(a->paramCount() + a->blockCount(), 0);
  EXPECT_STREQ(a->getBlockName(), "a");
  a->addInt("z", 1);
  EXPECT_EQ(a->data, rec);
  EXPECT_EQ(a->data->data.capacity(), cap);

  // A named child is not reset; an unnamed one is emptied.
  a->reset();
  EXPECT_EQ(asserts, std::vector<std::string>{"topMost() || hasNoNameId()"});
  asserts.clear();
  EXPECT_EQ(a->paramCount(), 1);
  DataBlock *anon = root.getBlock(3);
  anon->reset();
  EXPECT_EQ(anon->paramCount(), 0);

  // The root drops its name, everything below and its own names.
  root.changeBlockName("rootname");
  EXPECT_STREQ(root.getBlockName(), "rootname");
  EXPECT_TRUE(root.topMost());
  root.reset();
  EXPECT_TRUE(root.hasNoNameId());
  EXPECT_TRUE(root.topMost());
  EXPECT_EQ(root.blockCount() + root.paramCount(), 0);
  EXPECT_EQ(root.getNameCount(), 0u);
  EXPECT_EQ(root.shared->blockPool.elementsInUse(), 0u);
  root.addStr("again", "works");
  EXPECT_STREQ(root.getStr("again"), "works");

  // Renames: null and empty names change nothing.
  root.changeBlockName(nullptr);
  root.changeBlockName("");
  EXPECT_EQ(asserts, (std::vector<std::string>{"name && *name", "name && *name"}));
  asserts.clear();
  EXPECT_TRUE(root.hasNoNameId());
}

TEST_F(BlkEdit, ReleasingTheSharedNameMap)
{
  DBNameMap *ro = dblk::create_db_names();
  ro->addNameId("shared");
  {
    DataBlock root;
    root.shared->setSharedNames(ro);
    DataBlock *c = root.addNewBlock("shared");
    c->addNewBlock(nullptr)->addInt("x", 1);
    EXPECT_EQ(ro->refCount.load(), 1u);
    // An unnamed child cannot let the tree's map go: the other blocks still use it.
    c->getBlock(0)->resetAndReleaseRoNameMap();
    EXPECT_EQ(ro->refCount.load(), 1u);
    EXPECT_STREQ(c->getBlockName(), "shared");
    root.resetAndReleaseRoNameMap();
    EXPECT_EQ(ro->refCount.load(), 0u);
    EXPECT_EQ(root.getNameCount(), 0u);
  }
  dblk::destroy_db_names(ro);
}

TEST_F(BlkEdit, MovingABlockIntoAnotherTree)
{
  DataBlock host;
  host.addInt("h", 1);
  {
    DataBlock guest;
    guest.addInt("g", 2);
    guest.setSharedNameMapAndClearData(&host);
    EXPECT_FALSE(guest.topMost());
    EXPECT_EQ(guest.shared, host.shared);
    EXPECT_EQ(guest.paramCount(), 0);
    guest.addNewBlock("kid")->addInt("h", 5);
    EXPECT_EQ(guest.getBlock(0)->getInt("h"), 5);
    EXPECT_EQ(guest.getBlock(0)->getParamNameId(0), host.getNameId("h"));
    // Into the tree it already belongs to: nothing is freed.
    guest.setSharedNameMapAndClearData(&host);
    EXPECT_EQ(guest.shared, host.shared);
    // Back into a tree of its own.
    guest.setSharedNameMapAndClearData(nullptr);
    EXPECT_TRUE(guest.topMost());
    EXPECT_NE(guest.shared, host.shared);
    guest.addStr("own", "x");
    EXPECT_EQ(host.getNameId("own"), -1);
  }
  EXPECT_EQ(host.getInt("h"), 1);
  EXPECT_EQ(host.shared->dataPool.elementsInUse(), 1u); // the host root's own record

  DataBlock named;
  DataBlock *c = named.addNewBlock("c");
  c->setSharedNameMapAndClearData(nullptr);
  ASSERT_EQ(asserts.size(), 1u);
  EXPECT_EQ(asserts[0].rfind("hasNoNameId() && ", 0), 0u);
  asserts.clear();
  EXPECT_FALSE(c->topMost());
}

TEST_F(BlkEdit, CopiesCarryNamesAsTextsBetweenTrees)
{
  DataBlock src;
  src.shared->setSrcFile("src.blk");
  fill(src);
  src.changeBlockName("named");

  DataBlock copy(src);
  EXPECT_TRUE(copy == src);
  EXPECT_STREQ(copy.getBlockName(), "named");
  EXPECT_STREQ(copy.resolveFilename(), "unknown");
  EXPECT_NE(copy.shared, src.shared);
  // Ids differ between the trees (the copy learns names in another order), texts do not.
  EXPECT_NE(copy.getNameId("x"), src.getNameId("x"));
  EXPECT_TRUE(copy.getBlock(0)->getBlock(0)->getPoint3("p") == Point3(1, 2, 3));
  copy.getBlock(2)->setInt("x", 3);
  EXPECT_FALSE(copy == src);
  copy.getBlock(2)->setInt("x", 2);
  EXPECT_TRUE(copy == src);
  copy.getBlock(0)->changeBlockName("other");
  EXPECT_FALSE(copy == src);

  DataBlock e1, e2;
  EXPECT_TRUE(e1 == e2);
  e1.addStr("s", "a");
  e2.addStr("s", "b");
  EXPECT_FALSE(e1 == e2);
  e2.setStr("s", "a");
  EXPECT_TRUE(e1 == e2);
  e2.addBool("b", true);
  e1.addBool("b", false);
  EXPECT_FALSE(e1 == e2);

  // setFrom into a root: file name rules; the block's own name stays.
  DataBlock dst;
  dst.addInt("gone", 1);
  dst.setFrom(&src, "new.blk");
  EXPECT_TRUE(dst.hasNoNameId());
  EXPECT_EQ(dst.paramCount(), 1);
  EXPECT_EQ(dst.getInt("gone", -1), -1);
  EXPECT_STREQ(dst.resolveFilename(), "new.blk");
  dst.setFrom(&src, nullptr);
  EXPECT_STREQ(dst.resolveFilename(), "new.blk");
  dst.setFrom(&src, "");
  EXPECT_STREQ(dst.resolveFilename(), "unknown");
  dst.setFrom(nullptr);
  EXPECT_EQ(dst.blockCount() + dst.paramCount(), 0);
  // A child may not set the tree's file name.
  dst.addNewBlock("c")->setFrom(&src, "x.blk");
  EXPECT_EQ(asserts.size(), 1u);
  asserts.clear();

  // addNewBlock(src, name): a deep copy under a given name or the source's own.
  DataBlock tree;
  DataBlock *c1 = tree.addNewBlock(src.getBlock(0), nullptr);
  DataBlock *c2 = tree.addNewBlock(src.getBlock(0), "renamed");
  EXPECT_STREQ(c1->getBlockName(), "a");
  EXPECT_STREQ(c2->getBlockName(), "renamed");
  EXPECT_TRUE(*c1 == *src.getBlock(0));
  EXPECT_STREQ(c2->getBlock(0)->getBlockName(), "inner");
  EXPECT_EQ(tree.addNewBlock(nullptr, "x"), nullptr);
  EXPECT_EQ(tree.blockCount(), 2);
}

TEST_F(BlkEdit, CopiesWithinOneTreeReadTheSourceBeforeChangingIt)
{
  DataBlock root;
  fill(root);

  // From a descendant: the block becomes a copy of its own child.
  DataBlock *a = root.getBlock(0);
  a->setFrom(a->getBlock(0));
  EXPECT_STREQ(a->getBlockName(), "a");
  EXPECT_EQ(a->paramCount(), 1);
  EXPECT_EQ(a->blockCount(), 0);
  EXPECT_TRUE(a->getPoint3("p") == Point3(1, 2, 3));

  // From an ancestor: the copy holds the tree as it was, not the growing copy.
  DataBlock root2;
  fill(root2);
  DataBlock before(root2);
  DataBlock *b = root2.getBlock(1);
  b->setFrom(&root2);
  EXPECT_EQ(b->blockCount(), before.blockCount());
  EXPECT_EQ(b->getReal("top"), 0.5f);
  EXPECT_STREQ(b->getBlock(1)->getBlockName(), "b");
  EXPECT_EQ(b->getBlock(1)->blockCount(), 0);

  // addNewBlock of an ancestor, and of the block itself.
  DataBlock root3;
  fill(root3);
  DataBlock snapshot(root3);
  DataBlock *inner = root3.getBlock(0)->getBlock(0);
  DataBlock *copied = inner->addNewBlock(&root3, "whole");
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->blockCount(), snapshot.blockCount());
  snapshot.changeBlockName("whole");
  EXPECT_TRUE(*copied == snapshot);
  DataBlock *self = inner->addNewBlock(inner, nullptr);
  EXPECT_STREQ(self->getBlockName(), "inner");
  EXPECT_EQ(self->blockCount(), 1); // inner held one child ("whole") when copied
  EXPECT_TRUE(*self->getBlock(0) == snapshot);

  // Params appended from the block itself: each once, in order.
  DataBlock p;
  p.addInt("i", 1);
  p.addPoint4("v", Point4(1, 2, 3, 4));
  p.addStr("s", "text that is not a name");
  p.appendParamsFrom(&p);
  ASSERT_EQ(p.paramCount(), 6);
  EXPECT_EQ(p.getInt(3), 1);
  EXPECT_TRUE(p.getPoint4(4) == Point4(1, 2, 3, 4));
  EXPECT_STREQ(p.getStr(5), "text that is not a name");
  p.setFrom(&p);
  EXPECT_EQ(p.paramCount(), 6);

  // Copying between trees reports type conflicts and goes on.
  DataBlock q;
  q.addReal("i", 1.f);
  CollectingSink sink;
  {
    DataBlock::InstallReporterRAII raii(&sink);
    q.appendParamsFrom(&p);
  }
  EXPECT_EQ(q.paramCount(), 7);
  ASSERT_EQ(sink.got.size(), 2u);
  EXPECT_EQ(sink.got[0].text, "BLK param 'i' (type int) already exists with type real in file 'unknown', block '(null)'");
}

TEST_F(BlkEdit, MovesTakeOverTreesOrCopy)
{
  DataBlock src;
  fill(src);
  DataBlock expected(src);
  DataBlockShared *tree = src.shared;
  DataBlock moved(std::move(src));
  EXPECT_EQ(moved.shared, tree);
  EXPECT_TRUE(moved.topMost());
  EXPECT_EQ(src.shared, nullptr);
  EXPECT_EQ(src.data, nullptr);
  EXPECT_EQ(src.paramCount() + src.blockCount(), 0);
  EXPECT_TRUE(moved == expected);
  // A moved-from block takes no params and can be assigned a tree again.
  EXPECT_EQ(src.addInt("x", 1), -1);
  src = std::move(moved);
  EXPECT_TRUE(src == expected);
  EXPECT_EQ(src.shared, tree);

  // Assigning trees swaps them; the source frees the old one.
  DataBlock other;
  other.addInt("mine", 1);
  DataBlockShared *other_tree = other.shared;
  {
    DataBlock tmp(expected);
    other = std::move(tmp);
    EXPECT_EQ(tmp.shared, other_tree);
  }
  EXPECT_TRUE(other == expected);

  // From a child: a copy into a fresh tree, the child stays.
  DataBlock child_copy(std::move(*src.getBlock(0)));
  EXPECT_TRUE(child_copy.topMost());
  EXPECT_TRUE(child_copy.hasNoNameId());
  EXPECT_EQ(child_copy.getInt("x"), 1);
  EXPECT_EQ(src.getBlock(0)->getInt("x"), 1);
  DataBlock assigned;
  assigned = std::move(*src.getBlock(2));
  EXPECT_EQ(assigned.getInt("x"), 2);
  // A root assigned from one of its own children.
  src = std::move(*src.getBlock(0));
  EXPECT_EQ(src.getInt("x"), 1);
  EXPECT_TRUE(src.getBlock(0)->getPoint3("p") == Point3(1, 2, 3));
  // A child assigned a whole tree keeps its place and takes a copy.
  DataBlock whole(expected);
  DataBlock *slot = src.getBlock(0);
  *slot = std::move(whole);
  EXPECT_TRUE(whole.topMost());
  EXPECT_EQ(slot->blockCount(), expected.blockCount());
  EXPECT_EQ(slot->shared, src.shared);
}

TEST_F(BlkEdit, EditingAReadOnlyTreeCopiesOnlyWhatChanges)
{
  RoTree t;
  DataBlock copy(t.root);
  EXPECT_TRUE(copy == t.root);
  EXPECT_FALSE(t.root.isOwned());
  DataBlock *child = t.root.getBlock(0);
  DataBlock *leaf = child->getBlock(0);
  leaf->setBool("k", false);
  leaf->addStr("note", "added");
  EXPECT_TRUE(leaf->isOwned());
  EXPECT_FALSE(child->isOwned());
  EXPECT_FALSE(t.root.isBlocksOwned());
  EXPECT_FALSE(copy == t.root);
  child->addNewBlock("extra")->addInt("e", 1);
  EXPECT_TRUE(child->isBlocksOwned());
  EXPECT_EQ(child->getBlock(0), leaf);
  EXPECT_STREQ(t.root.getStr("s"), "text in area");
  EXPECT_EQ(child->getReal("x"), 1.5f);
  // The whole edited tree copies and compares as texts and bytes.
  DataBlock again(t.root);
  EXPECT_TRUE(again == t.root);
  EXPECT_STREQ(again.getBlock(0)->getBlock(0)->getStr("note"), "added");
  // Clearing a read-only block leaves the area alone.
  t.root.getBlock(1)->clearData();
  child->clearData();
  EXPECT_EQ(child->blockCount(), 0);
  EXPECT_EQ(t.root.shared->blockPool.elementsInUse(), 0u);
  t.root.setFrom(&again);
  EXPECT_TRUE(t.root == again);
}

TEST_F(BlkEdit, ChildLimitRefusesCopiesWithoutOverwriting)
{
  DataBlock root;
  DataBlock src;
  src.addInt("v", 1);
  for (uint32_t i = 0; i < DataBlock::maxBlocksCount; i++)
    ASSERT_NE(root.addNewBlock(nullptr), nullptr);
  DataBlock *last = root.getBlock(DataBlock::maxBlocksCount - 1);
  last->addInt("keep", 7);
  CollectingSink sink;
  {
    DataBlock::InstallReporterRAII raii(&sink);
    EXPECT_EQ(root.addNewBlock("x"), nullptr);
    EXPECT_EQ(root.addNewBlock(&src, "x"), nullptr);
    EXPECT_EQ(root.addBlock("y"), nullptr);
  }
  EXPECT_EQ(root.blockCount(), int(DataBlock::maxBlocksCount));
  EXPECT_EQ(last->paramCount(), 1);
  EXPECT_EQ(last->getInt("keep"), 7);
  ASSERT_EQ(sink.got.size(), 3u);
  EXPECT_EQ(sink.got[0].text, "DataBlock::addNewBlock(x) blockCount=65535 reaches limit of 65535 max blocks");
  // Children of an existing child can still be added.
  EXPECT_NE(last->addNewBlock(&src, nullptr), nullptr);
}

TEST_F(BlkEdit, TheSharedEmptyBlockStaysEmpty)
{
  DataBlock src;
  fill(src);
  DataBlock::emptyBlock.setFrom(&src);
  EXPECT_EQ(DataBlock::emptyBlock.addBlock("a"), nullptr);
  EXPECT_EQ(DataBlock::emptyBlock.addNewBlock(&src, nullptr), nullptr);
  DataBlock::emptyBlock.changeBlockName("x");
  src.addParamsTo(DataBlock::emptyBlock);
  EXPECT_GE(asserts.size(), 5u);
  for (const std::string &a : asserts)
    EXPECT_EQ(a, "this != &emptyBlock");
  asserts.clear();
  EXPECT_EQ(DataBlock::emptyBlock.paramCount() + DataBlock::emptyBlock.blockCount(), 0);
  EXPECT_TRUE(DataBlock::emptyBlock.hasNoNameId());
}
