#include <debug/tmv_fatal.h>
#include <gtest/gtest.h>
#include <memory/tmv_memBase.h>
#include <string.h>
#include <memory/tmv_fixedBlockAllocator.h>
#include <set>
#include <string>
#include <vector>

namespace
{
struct AssertLog
{
  static inline std::vector<std::string> conds;
  static inline std::vector<std::string> fmts;
  static bool hook(bool, const char *, int, const char *, const char *cond, const char *fmt, const TamroSafeArg *args,
    int n)
  {
    conds.push_back(cond);
    fmts.push_back(fmt ? fmt : "");
    if (n >= 2)
      fmts.back() += " " + std::to_string(args[0].value.i) + " " + std::to_string(args[1].value.i);
    return false;
  }
};

class FixedBlockAllocatorTest : public testing::Test
{
protected:
  void SetUp() override
  {
    prev = tsg_assertion_handler;
    tsg_assertion_handler = &AssertLog::hook;
    AssertLog::conds.clear();
    AssertLog::fmts.clear();
  }
  void TearDown() override { tsg_assertion_handler = prev; }
  tsg_assertion_handler_t prev = nullptr;
};
} // namespace

TEST_F(FixedBlockAllocatorTest, ChunksDoubleAndTheServingChunkComesFirst)
{
  FixedBlockAllocator a(24, 1);
  std::vector<void *> got;
  std::vector<uint32_t> first_chunk_size;
  for (int i = 0; i < 7; i++)
  {
    got.push_back(a.allocateOneBlock());
    first_chunk_size.push_back(a.chunks[0].chunkSz);
  }
  // 1, then a chunk of 2 for the 2nd and 3rd, then a chunk of 4.
  EXPECT_EQ(first_chunk_size, (std::vector<uint32_t>{1, 2, 2, 4, 4, 4, 4}));
  EXPECT_EQ(a.chunksInUse(), 3u);
  EXPECT_EQ(a.elementsInUse(), 7u);
  EXPECT_EQ(std::set<void *>(got.begin(), got.end()).size(), got.size());
  for (void *p : got)
    memset(p, 0xAB, 24); // elements are fully usable and do not overlap

  // Free one element of the 2-chunk: the next allocation reuses it, moving that chunk to the front.
  a.freeOneBlock(got[1]);
  EXPECT_EQ(a.allocateOneBlock(), got[1]);
  EXPECT_EQ(a.chunks[0].chunkSz, 2u);
  for (void *p : got)
    a.freeOneBlock(p);
  EXPECT_EQ(a.chunksInUse(), 0u);
  EXPECT_TRUE(AssertLog::conds.empty());
}

TEST_F(FixedBlockAllocatorTest, EmptiedChunkIsReleasedAndTheLastRecordTakesItsSlot)
{
  FixedBlockAllocator a(8, 1);
  void *one = a.allocateOneBlock(); // chunk of 1
  void *two[2] = {a.allocateOneBlock(), a.allocateOneBlock()};
  void *four = a.allocateOneBlock(); // chunk of 4
  ASSERT_EQ(a.chunksInUse(), 3u);
  a.freeOneBlock(one);
  EXPECT_EQ(a.chunksInUse(), 2u);
  a.freeOneBlock(two[0]);
  a.freeOneBlock(two[1]);
  EXPECT_EQ(a.chunksInUse(), 1u);
  EXPECT_EQ(a.chunks[0].chunkSz, 4u);
  EXPECT_EQ(a.chunks[1].blocks, nullptr);
  // Three left in the 4-chunk, then a new chunk of twice the largest remaining size.
  std::vector<void *> more;
  for (int i = 0; i < 4; i++)
    more.push_back(a.allocateOneBlock());
  EXPECT_EQ(a.chunks[0].chunkSz, 8u);
  a.freeOneBlock(four);
  for (void *p : more)
    a.freeOneBlock(p);
  EXPECT_EQ(a.chunksInUse(), 0u);
  EXPECT_TRUE(AssertLog::conds.empty());
}

TEST_F(FixedBlockAllocatorTest, ChunkSizeStopsAtTheMaximum)
{
  FixedBlockAllocator a(2, 16384);
  std::vector<void *> got;
  for (uint32_t i = 0; i < 16384 + 32768 + 1; i++)
    got.push_back(a.allocateOneBlock());
  EXPECT_EQ(a.chunks[0].chunkSz, FixedBlockAllocator::Chunk::MAX_CHUNK_SIZE);
  EXPECT_EQ(a.chunksInUse(), 3u);
  for (void *p : got)
    a.freeOneBlock(p);
  EXPECT_TRUE(AssertLog::conds.empty());
}

TEST_F(FixedBlockAllocatorTest, ForeignAndMisplacedPointersChangeNothing)
{
  FixedBlockAllocator a(16, 4);
  void *p = a.allocateOneBlock();
  void *q = a.allocateOneBlock();
  char foreign[16];
  a.freeOneBlock(foreign);
  a.freeOneBlock(nullptr);
  EXPECT_TRUE(AssertLog::conds.empty());
  EXPECT_EQ(a.elementsInUse(), 2u);

  a.freeOneBlock((char *)p + 3); // inside an element
  a.freeContiguousBlocks(q, 4);  // past the end of the chunk
  a.freeContiguousBlocks(p, 3);  // more than handed out
  EXPECT_EQ(AssertLog::conds, (std::vector<std::string>{"blockPtr % blockSize == 0",
                                "blockPtr + blockSize * block_cnt <= c->getChunkSize() * blockSize",
                                "block < getChunkSize() && block_cnt <= getUsedSize()"}));
  EXPECT_EQ(a.elementsInUse(), 2u);
  // The free list is intact: the two elements come back, then two fresh ones.
  a.freeContiguousBlocks(p, 2);
  EXPECT_EQ(a.elementsInUse(), 0u);
}

TEST_F(FixedBlockAllocatorTest, DestroyingAPoolInUseReportsTheLeak)
{
  {
    FixedBlockAllocator a(40, 1);
    a.allocateOneBlock();
    a.allocateOneBlock();
    a.allocateOneBlock();
  }
  ASSERT_EQ(AssertLog::conds, (std::vector<std::string>{"nb == 0"}));
  EXPECT_EQ(AssertLog::fmts[0], "Memory leak in fixed block size allocator of block %d (leaked %d blocks) 40 3");
}

TEST_F(FixedBlockAllocatorTest, ReleaseAllDropsElementsInUseAndThePoolServesAgain)
{
  FixedBlockAllocator a(24, 2);
  for (int i = 0; i < 40; i++)
    memset(a.allocateOneBlock(), i, 24);
  EXPECT_EQ(a.elementsInUse(), 40u);
  a.releaseAll();
  EXPECT_EQ(a.elementsInUse(), 0u);
  EXPECT_EQ(a.chunksInUse(), 0u);
  void *p = a.allocateOneBlock();
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(a.elementsInUse(), 1u);
  a.freeOneBlock(p);
  // No leak is reported for the elements released with their chunks.
  EXPECT_TRUE(AssertLog::conds.empty());
}
