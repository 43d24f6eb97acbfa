/*
 * Checks how a DataBlock tree lays out its params, strings, names and child blocks in memory,
 * often by reading raw fields rather than public results. A param record keeps a small value in
 * its own v and otherwise an offset to bytes stored behind the records. Child blocks, data records
 * and buffers belong to the tree's shared part, which hands them out and takes them back. A
 * read-only tree is read where it lies, and a block's params or child list are copied when first
 * edited. Sizes and offsets are spelled out in bytes, so a layout change must be carried into
 * these numbers.
 */
#include "blk_test_util.h"
#include <algorithm>
#include <ioSys/tmv_dataBlock.h>

using BlkStorage = BlkTest;

TEST_F(BlkStorage, NewTreeIsTopMostEmptyAndReadOnlyUntilEdited)
{
  DataBlock b;
  EXPECT_TRUE(b.topMost());
  EXPECT_TRUE(b.hasNoNameId());
  EXPECT_EQ(b.getBlockName(), nullptr);
  EXPECT_EQ(b.paramCount(), 0);
  EXPECT_EQ(b.blockCount(), 0);
  EXPECT_FALSE(b.isOwned());
  // There is no data record before the first edit, so the count and lookup calls below must cope
  // with a null data pointer.
  EXPECT_EQ(b.data, nullptr);
  EXPECT_TRUE(b.isValid());
  EXPECT_EQ(b.getName(-1), nullptr);
  EXPECT_EQ(b.getName(0), nullptr);
  EXPECT_EQ(b.getNameId(nullptr), -1);
  EXPECT_EQ(b.addNameId(nullptr), -1);
  EXPECT_EQ(b.addNameId(""), 0);
  EXPECT_EQ(b.getName(1), nullptr);
  EXPECT_EQ(b.getNameId("missing"), -1);
  // With no params or children, index 0 is already out of range; such lookups answer -1 or null.
  EXPECT_EQ(b.getParamType(0), -1);
  EXPECT_EQ(b.getParamNameId(0), -1);
  EXPECT_EQ(b.getBlock(0), nullptr);
  EXPECT_EQ(b.getParamsPtr(), nullptr);

  EXPECT_EQ(add_param(b, "a", DataBlock::TYPE_INT, 5), 0);
  EXPECT_TRUE(b.isOwned());
  EXPECT_EQ(b.getParamType(0), DataBlock::TYPE_INT);
  EXPECT_STREQ(b.getParamName(0), "a");
}

TEST_F(BlkStorage, EveryTypeStoresWhereItsSizeSays)
{
  DataBlock b;
  const float p4[4] = {1, 2, 3, 4};
  const int ip4[4] = {-1, 2, -3, 4};
  float tm[12];
  for (int i = 0; i < 12; i++)
    tm[i] = float(i) + 0.5f;
  // Needs more than 32 bits, so a value cut to an int on the way in or out would not compare
  // equal.
  const int64_t i64 = -(int64_t(1) << 50);
  // The top bit is set, the same bit that marks a name-id string, so reading a colour must go by
  // its type and leave the bit alone.
  const uint32_t color = 0x80FF2010;
  const bool t = true;
  add_str(b, "s", "hello");
  add_param(b, "i", DataBlock::TYPE_INT, -42);
  add_param(b, "r", DataBlock::TYPE_REAL, 2.5f);
  // Passing paramCount() as the position appends, so the indexes checked below follow the order of
  // these calls.
  b.insertParamAt(b.paramCount(), b.addNameId("p2"), DataBlock::TYPE_POINT2, p4);
  b.insertParamAt(b.paramCount(), b.addNameId("p3"), DataBlock::TYPE_POINT3, p4);
  b.insertParamAt(b.paramCount(), b.addNameId("p4"), DataBlock::TYPE_POINT4, p4);
  b.insertParamAt(b.paramCount(), b.addNameId("ip2"), DataBlock::TYPE_IPOINT2, ip4);
  b.insertParamAt(b.paramCount(), b.addNameId("ip3"), DataBlock::TYPE_IPOINT3, ip4);
  add_param(b, "b", DataBlock::TYPE_BOOL, t);
  add_param(b, "c", DataBlock::TYPE_E3DCOLOR, color);
  b.insertParamAt(b.paramCount(), b.addNameId("m"), DataBlock::TYPE_MATRIX, tm);
  add_param(b, "i64", DataBlock::TYPE_INT64, i64);
  b.insertParamAt(b.paramCount(), b.addNameId("ip4"), DataBlock::TYPE_IPOINT4, ip4);
  ASSERT_EQ(b.paramCount(), 13);

  EXPECT_STREQ(param_str(b, 0), "hello");
  EXPECT_EQ(param_value<int>(b, 1), -42);
  EXPECT_EQ(param_value<float>(b, 2), 2.5f);
  // Params 3 to 7 take 2, 3 or 4 leading elements of the same source arrays, so the compared byte
  // counts are 4 times the element count.
  EXPECT_EQ(memcmp(b.getParamData(b.getParamsPtr()[3]), p4, 8), 0);
  EXPECT_EQ(memcmp(b.getParamData(b.getParamsPtr()[4]), p4, 12), 0);
  EXPECT_EQ(memcmp(b.getParamData(b.getParamsPtr()[5]), p4, 16), 0);
  EXPECT_EQ(memcmp(b.getParamData(b.getParamsPtr()[6]), ip4, 8), 0);
  EXPECT_EQ(memcmp(b.getParamData(b.getParamsPtr()[7]), ip4, 12), 0);
  EXPECT_EQ(b.getParamsPtr()[8].v, 1u); // bool in byte 0, bytes 1-3 zero
  EXPECT_EQ(param_value<uint32_t>(b, 9), color);
  EXPECT_EQ(memcmp(b.getParamData(b.getParamsPtr()[10]), tm, 48), 0);
  EXPECT_EQ(param_value<int64_t>(b, 11), i64);
  EXPECT_EQ(memcmp(b.getParamData(b.getParamsPtr()[12]), ip4, 16), 0);

  // Out-of-line values follow the records in insertion order; inline ones take no room.
  EXPECT_EQ(b.complexParamsSize(), 8u + 12 + 16 + 8 + 12 + 48 + 8 + 16);
  // For an out-of-line param, v is an offset from the start of the value bytes, not from the start
  // of the buffer. The string, int and real before p2 take no room there, so p2 starts at 0, p3 at
  // 8, and the last value, ip4, at 112 of 128 bytes.
  EXPECT_EQ(b.getParamsPtr()[3].v, 0u);
  EXPECT_EQ(b.getParamsPtr()[4].v, 8u);
  EXPECT_EQ(b.getParamsPtr()[12].v, 8u + 12 + 16 + 8 + 12 + 48 + 8);

  // Inserting in front moves the records, not the values.
  const int before = 99;
  // Each index goes up by one: the int64 moves from 11 to 12 and the string from 0 to 1. Their v
  // stays valid because it does not depend on how many records come before the values.
  EXPECT_EQ(b.insertParamAt(0, b.addNameId("first"), DataBlock::TYPE_INT, &before), 0);
  EXPECT_EQ(param_value<int64_t>(b, 12), i64);
  EXPECT_STREQ(param_str(b, 1), "hello");

  // Indexed by type code. Codes 0 and 14 to 16 must give size 0. The code with size 1 still
  // occupies a whole v in its record.
  const uint32_t sizes[] = {0, 8, 4, 4, 8, 12, 16, 8, 12, 1, 4, 48, 8, 16, 0, 0, 0};
  for (uint32_t code = 0; code < 17; code++)
    EXPECT_EQ(DataBlock::typeSize(code), sizes[code]) << code;
}

TEST_F(BlkStorage, StringsEqualToNamesAreStoredAsNameIds)
{
  DataBlock b;
  // Must come before the string below: adding this param makes "width" a name, which the string
  // value can then refer to.
  add_param(b, "width", DataBlock::TYPE_INT, 1);
  add_str(b, "ref", "width");
  add_str(b, "text", "not a name");
  // A null text is stored as an empty string, so it reads back as "" and not as null.
  add_str(b, "empty", nullptr);
  const DataBlock::Param *p = b.getParamsPtr();
  // A set sign bit in v means the remaining bits are a name id; a clear one means the text lies in
  // the string pages.
  EXPECT_LT(int(p[1].v), 0);
  EXPECT_EQ(p[1].v & ~DataBlock::STRING_NAME_BIT, uint32_t(b.getNameId("width")));
  EXPECT_STREQ(param_str(b, 1), "width");
  EXPECT_GE(int(p[2].v), 0);
  EXPECT_STREQ(param_str(b, 2), "not a name");
  EXPECT_STREQ(param_str(b, 3), "");
  // Storing a text looks it up among the names but does not add it there, so values do not fill up
  // the name table.
  EXPECT_EQ(b.shared->names.getNameId("not a name"), -1);

  DataBlock big;
  const std::string text(1000, 'w');
  add_str(big, "n", text.c_str());
  // The sum of left and used is the size of the whole page, however much is taken. A text of 1000
  // characters needs 1001 bytes with its terminator and gets a 1024-byte page, while the short
  // text further down gets one of 256.
  EXPECT_EQ(big.shared->names.strings.currentPage.left + big.shared->names.strings.currentPage.used, 1024u);
  EXPECT_EQ(std::string(param_str(big, 0)), text);

  DataBlock small;
  add_str(small, "n", "0123456789");
  EXPECT_EQ(small.shared->names.strings.currentPage.left + small.shared->names.strings.currentPage.used, 256u);
}

TEST_F(BlkStorage, ChildBlocksComeFromThePoolsAndGoBackWithTheTree)
{
  DataBlock root;
  DataBlock *a = root.addNewBlock("a");
  DataBlock *a2 = root.addNewBlock("a");
  DataBlock *anon = root.addNewBlock(nullptr);
  ASSERT_TRUE(a && a2 && anon);
  // Repeating a name makes a second block that shares the name id; the existing block is not
  // returned.
  EXPECT_NE(a, a2);
  EXPECT_EQ(root.blockCount(), 3);
  EXPECT_STREQ(a->getBlockName(), "a");
  EXPECT_EQ(a->getBlockNameId(), a2->getBlockNameId());
  EXPECT_TRUE(anon->hasNoNameId());
  EXPECT_FALSE(a->topMost());
  EXPECT_EQ(a->shared, root.shared);
  EXPECT_TRUE(root.isBlocksOwned());
  EXPECT_EQ(root.getBlock(1), a2);
  EXPECT_EQ(root.getBlockRWPtr()[2], anon);
  for (int i = 0; i < 20; i++)
    add_param(*a->addNewBlock("deep"), "v", DataBlock::TYPE_INT, i);
  EXPECT_EQ(param_value<int>(*a->getBlock(19), 0), 19);
  // The pool count is 3 children of the root plus 20 under a, and the root itself is not a pool
  // element. There is one data record more because the root has one too: 23 + 1 = 24, which
  // includes a2 and anon although they stay empty.
  EXPECT_EQ(root.shared->blockPool.elementsInUse(), 23u);
  EXPECT_EQ(root.shared->dataPool.elementsInUse(), 24u);
  // Destruction returns every element; a leak would reach the assertion hook (checked by the fixture).
}

TEST_F(BlkStorage, ReadOnlyTreeReadsInPlaceAndCopiesABlockOnItsFirstEdit)
{
  RoTree t;
  DataBlock &root = t.root;
  EXPECT_TRUE(root.topMost());
  EXPECT_FALSE(root.isOwned());
  EXPECT_FALSE(root.isBlocksOwned());
  ASSERT_EQ(root.paramCount(), 4);
  EXPECT_STREQ(param_str(root, 0), "text in area");
  EXPECT_STREQ(param_str(root, 1), "child");
  EXPECT_EQ(param_value<int>(root, 2), 7);
  const float p3[3] = {1, 2, 3};
  EXPECT_EQ(memcmp(root.getParamData(root.getParamsPtr()[3]), p3, 12), 0);
  ASSERT_EQ(root.blockCount(), 2);
  DataBlock *child = root.getBlock(0);
  // In a read-only tree the children lie side by side as records, reached through the RO pointer.
  // The RW pointer list exists once the child list is owned, so it is null here.
  EXPECT_EQ(root.getBlockROPtr(), child);
  EXPECT_EQ(root.getBlockRWPtr(), nullptr);
  EXPECT_STREQ(child->getBlockName(), "child");
  EXPECT_STREQ(root.getBlock(1)->getBlockName(), "other");
  EXPECT_STREQ(child->getBlock(0)->getBlockName(), "leaf");
  EXPECT_EQ(child->data, nullptr);

  // Editing one param of `child` copies all its params; every value reads the same.
  const int v = 3;
  EXPECT_EQ(child->insertParamAt(child->paramCount(), t.id("i"), DataBlock::TYPE_INT, &v), 3);
  EXPECT_TRUE(child->isOwned());
  // Params and child list become owned separately: adding a param copies the params and leaves the
  // children in the area.
  EXPECT_FALSE(child->isBlocksOwned());
  EXPECT_EQ(param_value<float>(*child, 0), 1.5f);
  EXPECT_EQ(param_value<int64_t>(*child, 1), int64_t(1) << 40);
  EXPECT_STREQ(param_str(*child, 2), "more");
  EXPECT_GE(int(child->getParamsPtr()[2].v), 0); // now a string-page address
  EXPECT_EQ(param_value<int>(*child, 3), 3);
  // Of the four params only the int64 has out-of-line bytes; the real, the string reference and
  // the new int sit in their records.
  EXPECT_EQ(child->complexParamsSize(), 8u);
  EXPECT_FALSE(root.isOwned()); // the rest of the tree stays where it is
  EXPECT_EQ(root.getBlock(1)->data, nullptr);

  // Root's params: the name-id string keeps its id, the area text moves to the string pages.
  root.convertToOwned();
  EXPECT_LT(int(root.getParamsPtr()[1].v), 0);
  EXPECT_STREQ(param_str(root, 1), "child");
  EXPECT_STREQ(param_str(root, 0), "text in area");
  EXPECT_EQ(memcmp(root.getParamData(root.getParamsPtr()[3]), p3, 12), 0);

  // A child list turned owned points at the records in the area; a new child comes from the pool.
  DataBlock *added = child->addNewBlock("new");
  ASSERT_NE(added, nullptr);
  EXPECT_TRUE(child->isBlocksOwned());
  EXPECT_STREQ(child->getBlock(0)->getBlockName(), "leaf");
  EXPECT_EQ(child->getBlock(1), added);
  EXPECT_EQ(param_value<bool>(*child->getBlock(0), 0), true);
  // The leaf's record is still the one in the area. Editing it copies its one param before the
  // second is added.
  add_param(*child->getBlock(0), "k2", DataBlock::TYPE_INT, 1);
  EXPECT_EQ(child->getBlock(0)->paramCount(), 2);
}

TEST_F(BlkStorage, SharedReadOnlyNamesComeFirstAndAreReferenced)
{
  DBNameMap *ro = dblk::create_db_names();
  // Gives "ro0" to "ro99" the ids 0 to 99, and "child" after them gets 100. With 101 shared names,
  // the tree's own ids start at 101.
  for (int i = 0; i < 100; i++)
    ro->addNameId(("ro" + std::to_string(i)).c_str());
  ro->addNameId("child");
  {
    RoTree t(ro);
    // A tree holds one reference for as long as it lives. Reaching zero does not destroy the map:
    // it is used again below and ends with destroy_db_names().
    EXPECT_EQ(ro->refCount.load(), 1u);
    DataBlock &root = t.root;
    EXPECT_EQ(root.getNameId("ro5"), 5);
    // The tree's own "child" (id 101 + own id) wins over the shared one in lookups by text ...
    EXPECT_EQ(root.getNameId("child"), 101 + 5);
    // ... while adding finds the shared one first.
    EXPECT_EQ(root.addNameId("child"), 100);
    const int fresh = root.addNameId("fresh");
    // The tree came with 12 own names, ids 0 to 11, and adding "child" created none because the
    // shared one was found. So "fresh" is own id 12, seen from outside as 113.
    EXPECT_EQ(fresh, int(101 + 12));
    EXPECT_STREQ(root.getName(fresh), "fresh");
    EXPECT_STREQ(root.getName(100), "child");
    EXPECT_EQ(root.getName(fresh + 1), nullptr);
    EXPECT_STREQ(root.getBlock(0)->getBlockName(), "child");
    add_str(root, "ref", "ro7");
    // The root had four params, so "ref" is at index 4. A string may refer to a shared name as
    // well: "ro7" has id 7.
    EXPECT_EQ(root.getParamsPtr()[4].v, 7u | DataBlock::STRING_NAME_BIT);

    DBNameMap all;
    root.appendNamemapToSharedNamemap(all, nullptr);
    EXPECT_EQ(all.nameCount(), 101u + 14 - 1); // "child" once; own names after the shared ones
    EXPECT_EQ(all.getNameId("ro0"), 0);
    DBNameMap own;
    // Passing ro as the second argument leaves the shared names out, so numbering starts with the
    // tree's own first name.
    root.appendNamemapToSharedNamemap(own, ro);
    EXPECT_EQ(own.getNameId("ro0"), -1);
    EXPECT_EQ(own.getNameId("root"), 0);
  }
  EXPECT_EQ(ro->refCount.load(), 0u);
  {
    DataBlock plain;
    // Attached while the tree has no names of its own, so the first new one gets the id right
    // after the 101 shared names.
    plain.shared->setSharedNames(ro);
    EXPECT_EQ(plain.addNameId("new"), 101);
    EXPECT_STREQ(plain.getName(101), "new");
    EXPECT_STREQ(plain.getName(100), "child");
    EXPECT_EQ(plain.getNameCount(), 102u);
  }
  EXPECT_EQ(ro->refCount.load(), 0u);
  dblk::destroy_db_names(ro);
}

TEST_F(BlkStorage, ShrinkDropsValuesLeftBehindAndTrimsBuffers)
{
  DataBlock root;
  DataBlock *b = root.addNewBlock("b");
  const float p3[3] = {1, 2, 3};
  const int64_t big = 5;
  add_param(*b, "keep", DataBlock::TYPE_INT64, big);
  b->insertParamAt(b->paramCount(), b->addNameId("gone"), DataBlock::TYPE_POINT3, p3);
  add_str(*b, "name", "keep");
  b->addNewBlock("c1");
  b->addNewBlock("c2");
  // Take the point3 record out the way removal does: its 12 value bytes stay in the buffer.
  b->data->erase(8, 8);
  // The number of records is kept outside the buffer and has to be lowered by hand after the
  // erase. The string record then moves into slot 1.
  b->numParams--;
  EXPECT_EQ(b->complexParamsSize(), 8u + 12);
  // root.shrink() reaches b a second time, so a block that is already compact must come through
  // unchanged.
  b->shrink();
  root.shrink();
  // Two records of 8 bytes, the one int64 still in use, and two child pointers make 40 bytes; the
  // 12 bytes of the removed point3 are gone.
  EXPECT_EQ(b->data->size(), 8u * 2 + 8 + 8u * 2);
  EXPECT_EQ(b->data->data.capacity(), b->data->size());
  EXPECT_EQ(param_value<int64_t>(*b, 0), big);
  EXPECT_STREQ(param_str(*b, 1), "keep");
  EXPECT_LT(int(b->getParamsPtr()[1].v), 0);
  EXPECT_STREQ(b->getBlock(1)->getBlockName(), "c2");

  // A block whose buffer ends up empty loses it; a small one keeps 16 bytes.
  DataBlock *e = root.addNewBlock("e");
  add_param(*e, "x", DataBlock::TYPE_INT, 1);
  e->data->erase(0, 8);
  e->numParams = 0;
  DataBlock *s = root.addNewBlock("s");
  add_param(*s, "x", DataBlock::TYPE_INT, 1);
  root.shrink();
  EXPECT_EQ(e->data->buf(), nullptr);
  EXPECT_EQ(s->data->data.capacity(), 16u);
  // Shrinking the tree also cuts the name table down to the capacity its present number of names
  // calls for.
  EXPECT_EQ(root.shared->names.tableCapacity(), OAHashNameMap<false>::capacityFor(root.shared->names.nameCount()));

  // A read-only tree has no data record at its root: shrink leaves everything below as it is.
  RoTree t;
  t.root.shrink();
  EXPECT_EQ(t.root.getBlock(0)->data, nullptr);
  EXPECT_FALSE(t.root.isOwned());
}

TEST_F(BlkStorage, MemoryAccounting)
{
  DataBlock root;
  const size_t empty = root.memUsed();
  EXPECT_EQ(empty, 2 * sizeof(DataBlockShared));
  DataBlock *b = root.addNewBlock("b");
  add_param(*b, "x", DataBlock::TYPE_INT, 1);
  // Two blocks are counted, the root and b, with their data records. Buffers count by capacity,
  // not by used size, and the names "b" and "x" add nothing to the figure.
  EXPECT_EQ(root.memUsed(), empty + 2 * sizeof(DataBlock) + 2 * sizeof(DataBlockOwned) + root.data->data.capacity() +
                              b->data->data.capacity());
  EXPECT_EQ(b->memUsed_(), sizeof(DataBlock) + sizeof(DataBlockOwned) + b->data->data.capacity());

  RoTree t;
  // The blocks and params of a read-only tree lie inside the area, so its size covers them and
  // there is no term per block.
  EXPECT_EQ(t.root.memUsed(), t.root.shared->roDataSize() + 2 * sizeof(DataBlockShared));
}

TEST_F(BlkStorage, ReadOnlyAreaLayout)
{
  const dblk::RoAreaLayout l = dblk::RoAreaLayout::make(13, 3, 2);
  // 13 bytes of values are rounded up to 16 so that the records start on a multiple of 8. Record 2
  // is then at 16 + 2 * 8 = 32, and the blocks follow three records at 40.
  EXPECT_EQ(l.paramsOfs, 16u);
  EXPECT_EQ(l.paramRecordOfs(2), 32u);
  EXPECT_EQ(l.blocksOfs, 40u);
  EXPECT_EQ(l.totalSize(), 40u + 2 * sizeof(DataBlock));
  const dblk::RoAreaLayout l2 = dblk::RoAreaLayout::make(16, 1, 1);
  // 16 is already a multiple of 8 and gets no padding; one record later the blocks start at 24.
  EXPECT_EQ(l2.paramsOfs, 16u);
  EXPECT_EQ(l2.blocksOfs, 24u);
  EXPECT_EQ(sizeof(DataBlock), 32u);
  EXPECT_EQ(sizeof(DataBlock::Param), 8u);
  EXPECT_EQ(sizeof(DataBlockShared) % 8, 0u);
}

TEST_F(BlkStorage, TheSharedEmptyBlockIsNeverFilled)
{
  const int v = 1;
  // emptyBlock is one static object, so anything stored in it would show up wherever it is used.
  // Both edits are refused with an assertion and a failure result.
  EXPECT_EQ(DataBlock::emptyBlock.insertParamAt(0, 0, DataBlock::TYPE_INT, &v), -1);
  EXPECT_EQ(DataBlock::emptyBlock.addNewBlock("x"), nullptr);
  EXPECT_EQ(asserts, (std::vector<std::string>{"this != &emptyBlock", "this != &emptyBlock"}));
  // These two messages were expected; they are cleared so the fixture's own check of the hook does
  // not count them.
  asserts.clear();
  EXPECT_EQ(DataBlock::emptyBlock.paramCount(), 0);
  EXPECT_EQ(DataBlock::emptyBlock.blockCount(), 0);
}

TEST_F(BlkStorage, BufferArenaKeepsContentsAcrossGrowthAndReusesFreedBlocks)
{
  BlkBufferArena arena;
  // Sizes around each class edge, the largest class and the heap-served sizes above it.
  for (size_t size : {1u, 8u, 9u, 16u, 255u, 256u, 257u, 512u, 513u, 4096u, 4097u, 100000u})
  {
    SCOPED_TRACE(size);
    char *p = static_cast<char *>(arena.alloc(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    EXPECT_GE(arena.getSize(p), size);
    memset(p, 0x5A, size);
    // Doubling and adding one steps past the next edge: 256 becomes 513. The old bytes must
    // survive even if the block moves, and just the first `size` bytes have a defined value to
    // compare.
    char *q = static_cast<char *>(arena.realloc(p, size * 2 + 1));
    EXPECT_EQ(std::count(q, q + size, 0x5A), std::ptrdiff_t(size));
    arena.free(q);
    if (BlkBufferArena::classOf(size * 2 + 1) != BlkBufferArena::LARGE)
      EXPECT_EQ(arena.alloc(size * 2 + 1), q) << "a freed block serves the next one of its class";
    else
      EXPECT_TRUE(arena.isEmpty()) << "a heap-served block went back to the heap";
    // The block taken in the class branch is still in use, so everything is released here to start
    // the next size with an empty arena.
    arena.releaseAll();
    EXPECT_TRUE(arena.isEmpty());
  }
  EXPECT_FALSE(arena.resizeInplace(arena.alloc(16), 32));
}

TEST_F(BlkStorage, TreeBuffersComeFromItsArenaAndGoWithTheTree)
{
  DataBlock root;
  DataBlock *a = root.addNewBlock("a");
  // Records alone take 200 * 8 = 1600 bytes, so the buffer has to grow many times while its
  // contents stay readable.
  for (int i = 0; i < 200; i++)
    add_param(*a, "v", DataBlock::TYPE_INT, i);
  DataBlock *b = a->addNewBlock("b");
  add_str(*b, "s", "text");
  EXPECT_EQ(a->data->data.get_allocator(), &root.shared->buffers);
  EXPECT_EQ(b->data->data.get_allocator(), &root.shared->buffers);
  // Shrinking keeps the buffers in the arena.
  root.shrink();
  EXPECT_EQ(a->data->data.get_allocator(), &root.shared->buffers);
  // After the child pointer is added the exact size is 1600 + 8 = 1608 bytes, with no slack left.
  EXPECT_EQ(a->data->data.capacity(), a->data->size());
  EXPECT_EQ(param_value<int>(*a, 199), 199);
  EXPECT_FALSE(root.shared->buffers.isEmpty());
}
