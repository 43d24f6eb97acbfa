/*
 * Tests a frame allocator that carves 16-byte aligned blocks off one area in stack order and
 * passes what does not fit to tmpmem. The fixture tests build an allocator over a private 1 MB
 * block and swap tmpmem for a recorder, so a spill shows up as a recorded call. The thread tests
 * use the calling thread's own allocator, reached through framemem_ptr(), with its scoped regions
 * and validators. Nearly everything is judged by the pair state.cur_ptr and state.last_block,
 * which move together on each alloc and free.
 */
#include <memory/tmv_framemem.h>
#include <debug/tmv_assertCapture.h>
#include <debug/tmv_logCapture.h>
#include <gtest/gtest.h>
#include <set>
#include <string.h>
#include <string>
#include <thread>

namespace
{
// Stands in for tmpmem to see which requests spill out of the frame area.
struct SpillRecorder final : IMemAlloc
{
  std::set<void *> live;
  int allocs = 0, frees = 0;
  void destroy() override {}
  bool isEmpty() override { return live.empty(); }
  size_t getSize(void *p) override { return stdmem->getSize(p); }
  void *alloc(size_t size) override { return track(stdmem->alloc(size)); }
  void *tryAlloc(size_t size) override { return track(stdmem->tryAlloc(size)); }
  void *allocAligned(size_t size, size_t a) override { return track(stdmem->allocAligned(size, a)); }
  bool resizeInplace(void *p, size_t size) override { return stdmem->resizeInplace(p, size); }
  // The old address leaves the set before the call, because afterwards it may be released or
  // reused. track then enters the result, so one realloc also raises allocs by one.
  void *realloc(void *p, size_t size) override
  {
    live.erase(p);
    return track(stdmem->realloc(p, size));
  }
  void free(void *p) override
  {
    frees++;
    live.erase(p);
    stdmem->free(p);
  }
  // Goes through free so that aligned releases are counted in frees and leave live as well.
  void freeAligned(void *p) override { free(p); }
  // Counts the request even when it failed, but enters only real blocks in live. An allocs of 0
  // therefore proves that no allocation request came here at all.
  void *track(void *p)
  {
    allocs++;
    if (p)
      live.insert(p);
    return p;
  }
};


class FrameMem : public testing::Test
{
protected:
  static constexpr size_t SIZE = size_t(1) << 20;
  // The initialisers run in declaration order: block has to exist before create builds the
  // allocator in it, and prevTmp is read before SetUp replaces tmpmem.
  void *block = stdmem->allocAligned(SIZE, 16);
  FrameMemAlloc *m = FrameMemAlloc::create(block, SIZE);
  SpillRecorder spill;
  IMemAlloc *prevTmp = tmpmem;
  void SetUp() override { tmpmem = &spill; }
  void TearDown() override
  {
    tmpmem = prevTmp;
    stdmem->free(block);
  }
  char *area() const { return m->areaStart(); }
};
} // namespace

TEST_F(FrameMem, FirstBlockFollowsTheSentinelAndBlocksAre16Aligned)
{
  EXPECT_TRUE(m->isEmpty());
  // The sentinel takes the first 16 bytes. alloc(1) then puts a 16-byte header at area + 16, the
  // block at area + 32, and ends at area + 48 because 1 is rounded up to 16.
  EXPECT_EQ(m->state.cur_ptr, area() + 16);
  char *a = (char *)m->alloc(1);
  EXPECT_EQ(a, area() + 32);
  EXPECT_EQ(m->state.cur_ptr, area() + 48);
  EXPECT_FALSE(m->isEmpty());
  EXPECT_EQ(m->getSize(a), 16u);
  char *b = (char *)m->alloc(17);
  EXPECT_EQ(b, a + 32);
  EXPECT_EQ(m->getSize(b), 32u);
  EXPECT_EQ(m->getSize(a), 0u); // only the last block knows its size
  // The header of b stores the distance back to the previous block: 16 bytes of a plus b's own
  // 16-byte header, so 32.
  EXPECT_EQ(*(uint32_t *)(b - 16), uint32_t(b - a));
  EXPECT_EQ(spill.allocs, 0);
}

TEST_F(FrameMem, OutOfOrderFreeHoldsTheBlockUntilTheChainReachesIt)
{
  char *a = (char *)m->alloc(40);
  char *b = (char *)m->alloc(8);
  char *c = (char *)m->alloc(8);
  // a is not on top, so this free changes neither last_block nor the space in use.
  m->free(a);
  EXPECT_EQ(m->state.last_block, c);
  m->free(c);
  EXPECT_EQ(m->state.last_block, b);
  m->free(b);
  // a is the last block again and still counted as allocated
  EXPECT_EQ(m->state.last_block, a);
  // The 40 bytes of a were rounded up to 48. Its early free left no trace, so the free below is
  // still needed to release it.
  EXPECT_EQ(m->state.cur_ptr, a + 48);
  m->free(a);
  EXPECT_TRUE(m->isEmpty());
  EXPECT_EQ(spill.frees, 0);
}

TEST_F(FrameMem, RequestsThatDoNotFitSpillToTmpmemAndAreFreedThere)
{
  void *small = m->alloc(100);
  // The area is smaller than SIZE because the allocator's own data, the sentinel and a header come
  // out of the same block, so this request cannot fit.
  void *big = m->alloc(SIZE);
  EXPECT_FALSE(m->isInside(big));
  EXPECT_EQ(spill.live.count(big), 1u);
  EXPECT_EQ(m->getSize(big), stdmem->getSize(big));
  m->free(big);
  EXPECT_TRUE(spill.live.empty());
  EXPECT_EQ(m->state.last_block, small);

  // sizes that would wrap in 32-bit or unchecked arithmetic never land in the area
  for (size_t huge : {size_t(1) << 32, (size_t(1) << 32) + 8, SIZE_MAX - 7, SIZE_MAX})
  {
    // Cut to 32 bits, 2^32 + 8 would look like a request for 8 bytes, and rounding SIZE_MAX up to
    // a multiple of 16 would wrap to 0.
    EXPECT_EQ(m->stackAlloc(huge), nullptr) << huge;
    // tmpmem may really deliver 4 GB, so p can be null or a spilled block. The free below has to
    // take both without moving the frame state.
    void *p = m->tryAlloc(huge);
    EXPECT_FALSE(p && m->isInside(p)) << huge;
    m->free(p);
    EXPECT_EQ(m->state.last_block, small);
  }
  EXPECT_EQ(m->stackAlloc(16, size_t(1) << 63), nullptr);
  EXPECT_EQ(m->state.last_block, small);
  EXPECT_TRUE(spill.live.empty());
}

TEST_F(FrameMem, ReallocGrowsTheLastBlockInPlaceAndCopiesOlderOnes)
{
  char *a = (char *)m->alloc(16);
  memset(a, 'a', 16);
  char *b = (char *)m->alloc(16);
  memset(b, 'b', 16);
  // b is on top, so only its end moves: 200 rounds up to 208 and the address stays.
  char *b2 = (char *)m->realloc(b, 200);
  EXPECT_EQ(b2, b);
  EXPECT_EQ(m->getSize(b), 208u);

  // b lies above a, so a cannot grow where it is; a new block is taken on top and the 16 old bytes
  // are copied.
  char *a2 = (char *)m->realloc(a, 64);
  ASSERT_NE(a2, a);
  EXPECT_TRUE(m->isInside(a2));
  EXPECT_EQ(std::string(a2, 16), std::string(16, 'a'));
  EXPECT_EQ(m->state.last_block, a2);
  m->free(a2);
  m->free(b2);
  EXPECT_EQ(m->state.last_block, a); // the old copy stays held until its turn comes
  // A size of 0 acts as a free and returns null.
  EXPECT_EQ(m->realloc(a, 0), nullptr);
  EXPECT_TRUE(m->isEmpty());

  char *c = (char *)m->alloc(32);
  memset(c, 'c', 32);
  char *moved = (char *)m->realloc(c, SIZE);
  EXPECT_EQ(spill.live.count(moved), 1u);
  EXPECT_EQ(std::string(moved, 32), std::string(32, 'c'));
  EXPECT_TRUE(m->isEmpty()); // the last block was reclaimed when it moved out
  m->free(moved);
}

TEST_F(FrameMem, ResizeInplaceAndAlignedBlocks)
{
  char *a = (char *)m->alloc(16);
  EXPECT_TRUE(m->resizeInplace(a, 1000));
  EXPECT_EQ(m->state.cur_ptr, a + 1008);
  // A refused resize leaves the block as it was, so the allocations below continue after a's 1008
  // bytes.
  EXPECT_FALSE(m->resizeInplace(a, SIZE));
  char *b = (char *)m->allocAligned(10, 4096);
  EXPECT_EQ(uintptr_t(b) % 4096, 0u);
  // Even a shrink is refused, since b now sits above a.
  EXPECT_FALSE(m->resizeInplace(a, 16)); // no longer the last block
  // The alignment of 4 is raised to 16: b's 10 bytes take 16, then comes a 16-byte header.
  EXPECT_EQ(m->allocAligned(1, 4) , b + 16 + 16);
  // Freed from the top down. The gap skipped to reach the 4096 boundary does not keep the chain
  // from returning to a.
  m->free(b + 32);
  m->freeAligned(b);
  EXPECT_EQ(m->state.last_block, a);
}

TEST_F(FrameMem, FreeingABlockThatIsNotAllocatedIsAFatalError)
{
  char *a = (char *)m->alloc(16);
  m->free(a);
  // EXPECT_EXIT runs the statement in a child process, so the fatal exit leaves this process and
  // its allocator untouched.
  EXPECT_EXIT(m->free(a), testing::ExitedWithCode(1), "not an allocated block");
  EXPECT_EXIT(m->free(m->sentinel()), testing::ExitedWithCode(1), "not an allocated block");
}

TEST(FrameMemThread, RegionsRestoreExactlyAndNest)
{
  FrameMemAlloc *m = as_framemem();
  ASSERT_NE(m, nullptr) << "the main thread has a frame allocator from static initialisation";
  EXPECT_EQ(size_t(m->limit - (char *)m), size_t(1) << 20);
  // Saved rather than assumed empty, because other code on the main thread may already hold frame
  // blocks.
  const FrameMemAlloc::State before = m->state;
  {
    FramememScopedRegion outer;
    void *x = framemem_ptr()->alloc(10);
    FrameMemAlloc::State mid = m->state;
    {
      // The inner region remembers the position after x. Its three blocks are never freed one by
      // one; leaving the scope drops them together and x survives.
      FramememScopedRegion inner;
      framemem_ptr()->alloc(20);
      framemem_ptr()->alloc(30);
      framemem_ptr()->alloc(40);
    }
    EXPECT_EQ(m->state.cur_ptr, mid.cur_ptr);
    EXPECT_EQ(m->state.last_block, mid.last_block);
    EXPECT_EQ(m->state.last_block, x);
  }
  EXPECT_EQ(m->state.cur_ptr, before.cur_ptr);
  EXPECT_EQ(m->state.last_block, before.last_block);
}

TEST(FrameMemThread, ThreadsWithoutOwnAllocatorUseTmpmemAndCanMakeOne)
{
  std::thread([] {
    EXPECT_EQ(as_framemem(), nullptr);
    EXPECT_EQ(framemem_ptr(), tmpmem);
    {
      // Without a frame allocator the region has nothing to restore, and the block comes from
      // tmpmem, so it must be freed by hand.
      FramememScopedRegion noop;
      void *p = framemem_ptr()->alloc(8);
      tmpmem->free(p);
    }
    IMemAlloc *made = alloc_threadpool_framemem();
    FrameMemAlloc *m = as_framemem();
    ASSERT_EQ(made, m);
    EXPECT_EQ(size_t(m->limit - (char *)m), size_t(512) << 10);

    {
      AssertCapture asserts;
      // A thread can have only one frame allocator. The second request asserts and returns tmpmem,
      // and the existing allocator stays in place.
      EXPECT_EQ(alloc_thread_framemem(0), tmpmem);
      EXPECT_EQ(asserts.last(), "!as_framemem()");
    }
    EXPECT_EQ(as_framemem(), m);

    framemem_ptr()->alloc(64);
    // Drops the 64-byte block above without a free of its own.
    reset_framemem_impl();
    EXPECT_TRUE(m->isEmpty());
    free_thread_framemem();
    EXPECT_EQ(framemem_ptr(), tmpmem);
    EXPECT_EQ(as_framemem(), nullptr);
  }).join();
}

TEST(FrameMemThread, ValidatorSeesNonNestingLifetimes)
{
  LogCapture log;
  void *leak = nullptr;
  {
    FramememScopedRegion region;
    {
      // Silent, because the free brings the last allocation back to what it was when the validator
      // was made.
      FramememScopedValidator ok(__FILE__, __LINE__);
      void *p = framemem_ptr()->alloc(8);
      framemem_ptr()->free(p);
    }
    EXPECT_EQ(log.count("Framemem"), 0);
    {
      FramememScopedValidator bad("here.cpp", 7);
      // Still allocated when the validator's scope ends, which triggers the report. The outer
      // region reclaims it afterwards, so later only the pointer value may be looked at.
      leak = framemem_ptr()->alloc(8);
    }
  }
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LOGLEVEL_ERR);
  // rfind with position 0 tests for a prefix, which leaves out the addresses that follow, as they
  // differ from run to run.
  EXPECT_EQ(lines[0].text.rfind("Framemem: non-nesting lifetimes detected within validator at here.cpp:7! Expected "
                                "last allocation at ",
              0),
    0u)
    << lines[0].text;
  EXPECT_NE(leak, nullptr);
}
