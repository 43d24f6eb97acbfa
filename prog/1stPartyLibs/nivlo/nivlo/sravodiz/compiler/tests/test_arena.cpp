// The arena and its containers over a real allocation context; the VM counters show what reaches it.
#include <arena.h>
#include <nivlo/sqmemtrace.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
// Each test builds its arena as a local, so the arena's destructor has run by the time TearDown
// compares the block count, and the context it allocates from is destroyed last.
class ArenaTest : public testing::Test
{
protected:
  void SetUp() override
  {
    sq_vm_init_alloc_context(&ctx);
    // Read after the context is set up, so blocks the context itself takes belong to the baseline.
    liveBefore = sqmemtrace::mem_cur_ptrs.load();
  }
  void TearDown() override
  {
    EXPECT_EQ(sqmemtrace::mem_cur_ptrs.load(), liveBefore) << "every chunk went back";
    sq_vm_destroy_alloc_context(&ctx);
  }
  // Counts VM blocks taken since SetUp; it equals the arena's chunks only while nothing else draws
  // on the VM allocator.
  uint32_t liveChunks() const { return sqmemtrace::mem_cur_ptrs.load() - liveBefore; }

  SQAllocContextT *ctx = nullptr;
  uint32_t liveBefore = 0;
};

TEST_F(ArenaTest, SmallRequestsAdvanceByMultiplesOfEight)
{
  Arena a(ctx, "AST");
  EXPECT_STREQ(a.getName(), "AST");
  uint8_t *zero = a.allocate(0);
  ASSERT_NE(a.newestChunk(), nullptr) << "an empty arena makes its first chunk even for 0 bytes";
  EXPECT_EQ(a.newestChunk()->capacity, 16384u);
  EXPECT_EQ(a.newestChunk()->blockSize, 16384u + sizeof(Arena::Chunk));
  struct Case
  {
    size_t size, advance;
  } cases[] = {{0, 0}, {1, 8}, {8, 8}, {9, 16}, {15, 16}, {100, 104}};
  // A zero-byte request returns the cursor without moving it, so the first case starts at the same
  // address. From there sizes round up to eight: the pieces start at offsets 0, 0, 8, 16, 32 and
  // 48, and the last, 100 bytes rounded to 104, ends at 152.
  uint8_t *expected = zero;
  for (const Case &c : cases)
  {
    uint8_t *p = a.allocate(c.size);
    EXPECT_EQ(p, expected) << c.size;
    EXPECT_EQ(uintptr_t(p) % 8, 0u);
    EXPECT_EQ(a.newestChunk()->cursor, p + c.advance) << c.size;
    expected = p + c.advance;
  }
  EXPECT_EQ(liveChunks(), 1u);
}

TEST_F(ArenaTest, LargeRequestGetsAChunkOfItsOwnSize)
{
  Arena a(ctx, "AST");
  // More than the standard 16384, so the chunk is made to measure and is full at once; the next
  // request, however small, needs a new chunk, linked in front of it.
  a.allocate(20000);
  EXPECT_EQ(a.newestChunk()->capacity, 20000u);
  EXPECT_EQ(a.newestChunk()->left(), 0u);
  const Arena::Chunk *big = a.newestChunk();
  a.allocate(8);
  EXPECT_EQ(a.newestChunk()->capacity, 16384u);
  EXPECT_EQ(a.newestChunk()->next, big);
  a.allocate(16384); // exactly a chunk: 16376 left do not suffice
  EXPECT_EQ(a.newestChunk()->capacity, 16384u);
  EXPECT_EQ(a.newestChunk()->left(), 0u);
  EXPECT_EQ(liveChunks(), 3u);
}

TEST_F(ArenaTest, AFreeTailTooShortIsAbandonedForGood)
{
  Arena a(ctx, "AST");
  a.allocate(16384 - 96); // pieces are multiples of 8: 96 bytes stay free
  ASSERT_EQ(a.newestChunk()->left(), 96u);
  const Arena::Chunk *first = a.newestChunk();
  a.allocate(104);
  EXPECT_NE(a.newestChunk(), first);
  // These 8 bytes would fit in the 96 left in the first chunk.
  uint8_t *p = a.allocate(8);
  EXPECT_TRUE(p >= a.newestChunk()->start && p < a.newestChunk()->start + a.newestChunk()->capacity)
    << "only the newest chunk is allocated from";
  EXPECT_EQ(first->left(), 96u);
}

TEST_F(ArenaTest, ReleaseFreesEveryChunkAndTheArenaCanBeUsedAgain)
{
  Arena a(ctx, "Codegen");
  a.release(); // empty: nothing to do
  for (int i = 0; i < 3; i++)
    a.allocate(16384);
  EXPECT_EQ(liveChunks(), 3u);
  a.release();
  EXPECT_EQ(liveChunks(), 0u);
  EXPECT_EQ(a.newestChunk(), nullptr);
  a.release();
  a.allocate(8);
  EXPECT_EQ(liveChunks(), 1u);
  // The destructor releases the rest.
}

TEST_F(ArenaTest, VectorFilledAloneGrowsInPlace)
{
  Arena a(ctx, "AST");
  ArenaVector<int64_t> v(&a);
  for (int i = 0; i < 4; i++)
    v.push_back(i);
  EXPECT_EQ(v.capacity(), 4u);
  const int64_t *storage = v.data();
  // The fifth element doubles the capacity from 4 to 8. The storage ends at the arena's cursor, so
  // moving the cursor on by 32 bytes is enough and nothing is copied.
  v.push_back(4);
  EXPECT_EQ(v.capacity(), 8u);
  EXPECT_EQ(v.data(), storage) << "grown in place";
  EXPECT_EQ(a.newestChunk()->cursor, reinterpret_cast<const uint8_t *>(storage + 8));
  for (uint32_t i = 0; i < v.size(); i++)
    EXPECT_EQ(v[i], int64_t(i));
}

TEST_F(ArenaTest, VectorMovesWhenSomethingElseWasTakenBetween)
{
  Arena a(ctx, "AST");
  ArenaVector<int64_t> v(&a);
  for (int i = 0; i < 4; i++)
    v.push_back(i * 10);
  const int64_t *first = v.data();
  // Takes the bytes right behind the vector's storage, so growth must copy the elements to a new
  // place.
  a.allocate(8);
  v.push_back(40);
  EXPECT_NE(v.data(), first);
  EXPECT_EQ(v.capacity(), 8u);
  std::vector<int64_t> got(v.begin(), v.end());
  EXPECT_EQ(got, (std::vector<int64_t>{0, 10, 20, 30, 40}));
}

TEST_F(ArenaTest, InsertShiftsTheTail)
{
  Arena a(ctx, "AST");
  ArenaVector<int> v(&a);
  v.insert(0, 1);
  v.insert(1, 2);
  v.insert(v.size(), 3);
  v.insert(0, 9);
  EXPECT_EQ(std::vector<int>(v.begin(), v.end()), (std::vector<int>{9, 1, 2, 3}));
  v.insert(2, v[0]); // an element of the vector itself, while the storage grows
  EXPECT_EQ(std::vector<int>(v.begin(), v.end()), (std::vector<int>{9, 1, 9, 2, 3}));
}

TEST_F(ArenaTest, StandardContainersDrawFromTheArena)
{
  Arena a(ctx, "ClosureHoistingOpt");
  {
    // The inner scope ends the set while its arena is still alive, as the set's nodes lie in the
    // arena's chunks.
    ArenaUnorderedSet<std::string> names{StdArenaAllocator<std::string>(&a)};
    for (int i = 0; i < 200; i++)
      names.insert("name" + std::to_string(i % 50));
    EXPECT_EQ(names.size(), 50u);
    EXPECT_TRUE(names.count("name7"));
    EXPECT_GT(liveChunks(), 0u);
  }
  StdArenaAllocator<int> ints(&a);
  StdArenaAllocator<double> doubles(ints);
  EXPECT_TRUE(ints == doubles);
}

using ArenaDeathTest = ArenaTest;

TEST_F(ArenaDeathTest, UsageErrorsAreFatal)
{
  Arena a(ctx, "AST");
  ArenaVector<int> v(&a);
  v.push_back(1);
  // Position 1 would append after the single element; 2 would leave a gap.
  EXPECT_DEATH(v.insert(2, 5), "pos <= _size");
  EXPECT_DEATH(StdArenaAllocator<int>{nullptr}, "arena");
  a.allocate(8);
  Arena::Chunk *c = const_cast<Arena::Chunk *>(a.newestChunk());
  EXPECT_DEATH(c->allocate(c->left() + 8), "size <= left\\(\\)");
}

TEST_F(ArenaDeathTest, SizesThatWrapAreOutOfMemory)
{
  Arena a(ctx, "AST");
  // SIZE_MAX wraps to 0 when rounded up to eight. SIZE_MAX - 40 survives the rounding but leaves
  // only 39 bytes above it for the chunk header. SIZE_MAX / 4 elements of 8 bytes overflow in the
  // multiplication.
  EXPECT_EXIT(a.allocate(SIZE_MAX), testing::ExitedWithCode(1), "Not enough memory to alloc");
  EXPECT_EXIT(a.allocate(SIZE_MAX - 40), testing::ExitedWithCode(1), "Not enough memory to alloc");
  EXPECT_EXIT(StdArenaAllocator<int64_t>(&a).allocate(SIZE_MAX / 4), testing::ExitedWithCode(1),
    "Not enough memory to alloc");
}
} // namespace
