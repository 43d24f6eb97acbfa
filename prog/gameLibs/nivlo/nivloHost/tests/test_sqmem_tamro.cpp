// The per-VM allocator on the real engine allocator: a recording allocator stands in for scriptmem, forwards
// every call to it and shows which blocks reach the engine and which stay in a context's caches.
#include <nivlo/sqmem_tamro.h>
#include <nivlo/sqmemtrace.h>
#include <debug/tmv_assertCapture.h>
#include <memory/tmv_memBase.h>
#include <gtest/gtest.h>
#include "recordingMemAlloc.h"
#include <stdint.h>
#include <algorithm>
#include <functional>
#include <string.h>
#include <vector>

namespace
{

// Snapshot of the four process-wide tracing counters. Blocks that are live outside a test count
// too, so tests compare two snapshots instead of expecting absolute values. Four uint32_t members
// leave no padding, which lets some tests compare whole snapshots with memcmp.
struct Counters
{
  uint32_t used, usedMax, curPtrs, maxPtrs;
  // The four loads are separate, so a snapshot is consistent only while no other thread allocates.
  static Counters read()
  {
    return {sqmemtrace::mem_used.load(), sqmemtrace::mem_used_max.load(), sqmemtrace::mem_cur_ptrs.load(),
      sqmemtrace::mem_max_ptrs.load()};
  }
};

// The arguments of one hook call, kept so that a test can check them after the allocation has
// returned.
struct HookCall
{
  unsigned size, threshold;
  SQVM *vm;
};
// Global because the hook is a plain function whose arguments carry no pointer to the test. SetUp
// empties it, so calls from one test don't leak into the next.
std::vector<HookCall> hook_calls;
void recording_hook(unsigned size, unsigned threshold, SQVM *vm) { hook_calls.push_back({size, threshold, vm}); }

// Gives distinct non-null pointers with no VM behind them: fake_vm(1) is address 64, fake_vm(3) is
// 192. The tests only bind and compare them, so they must not be dereferenced.
SQVM *fake_vm(uintptr_t n) { return reinterpret_cast<SQVM *>(n * 64); }

// Gives each test a new context with empty caches and puts the recorder in place of scriptmem for
// the test's duration. An empty record after an operation therefore means that a cache served it.
class SqMem : public testing::Test
{
protected:
  // Creating the context leaves nothing in the record: some tests compare the whole of rec.allocs
  // without clearing it first.
  void SetUp() override
  {
    realScriptmem = scriptmem;
    scriptmem = &rec;
    sq_vm_init_alloc_context(&ctx);
    hook_calls.clear();
  }
  // The order matters. The hook goes first so that it can't outlive the test, then the context
  // gives its cached blocks back while the recorder is still installed, and only then does the
  // real allocator return.
  void TearDown() override
  {
    sqmemtrace::set_huge_alloc_hook(nullptr, 8388608);
    // A test that destroys the context itself leaves ctx null, and destroying a null context would
    // report an assertion.
    if (ctx)
      sq_vm_destroy_alloc_context(&ctx);
    scriptmem = realScriptmem;
  }

  IMemAlloc *realScriptmem = nullptr;
  // Initialised when the fixture is constructed, before SetUp replaces scriptmem, so it holds the
  // real allocator. Built after the replacement, it would forward to itself without end.
  RecordingMemAlloc rec{scriptmem};
  SQAllocContextT *ctx = nullptr;
};

#if !SQMEM_CHECKED_BLOCKS
// A size class holds at most eight free blocks and works as a stack. Nine blocks are needed to see
// both the limit and the order.
TEST_F(SqMem, NineFreedBlocksCacheEightAndComeBackLastFreedFirst)
{
  void *blocks[9];
  for (void *&b : blocks)
    b = sq_vm_malloc(ctx, 24);
  EXPECT_EQ(rec.allocs, std::vector<size_t>(9, 24));
  rec.clear();

  for (void *b : blocks)
    sq_vm_free(ctx, b, 24);
  EXPECT_EQ(rec.frees, std::vector<void *>{blocks[8]}) << "the ninth block finds the class cache full";
  rec.clear();

  // blocks[7] was the last one to fit, so it comes back first and blocks[0] last.
  for (int i = 7; i >= 0; i--)
    EXPECT_EQ(sq_vm_malloc(ctx, 24), blocks[i]) << i;
  EXPECT_EQ(rec.calls(), 0u);
  // The eight cached blocks are handed out again, so this request has to reach the engine.
  void *fresh = sq_vm_malloc(ctx, 24);
  EXPECT_EQ(rec.allocs, std::vector<size_t>{24});
  for (int i = 0; i < 8; i++)
    sq_vm_free(ctx, blocks[i], 24);
  // The eight frees above filled the class again, so this block goes to the engine; the other
  // eight go back when TearDown destroys the context.
  sq_vm_free(ctx, fresh, 24);
}

// Sizes are rounded up to a multiple of 8, and each multiple up to 160 is a class of its own. So
// 153 and 160 share the last class, 8 and 9 fall into classes 8 and 16, and 161 rounds to 168,
// which has no class.
TEST_F(SqMem, SizesShareABlockExactlyWhenTheyShareASizeClass)
{
  struct Case
  {
    size_t freed, asked;
    bool reused;
  } cases[] = {
    {1, 8, true}, {8, 1, true}, {5, 3, true}, {8, 9, false}, {16, 9, true}, {153, 160, true}, {160, 153, true},
    {152, 153, false}, {160, 161, false}, {161, 161, false}, {4096, 4096, false},
  };
  for (const Case &c : cases)
  {
    void *p = sq_vm_malloc(ctx, c.freed);
    sq_vm_free(ctx, p, c.freed);
    rec.clear();
    void *q = sq_vm_malloc(ctx, c.asked);
    // The engine may hand the same address out again, so only a reuse without an engine call counts.
    if (c.reused)
    {
      EXPECT_EQ(q, p) << c.freed << " -> " << c.asked;
    }
    EXPECT_EQ(rec.allocs.size(), c.reused ? 0u : 1u) << c.freed << " -> " << c.asked;
    sq_vm_free(ctx, q, c.asked);
    // Without this, blocks of earlier cases would serve later ones: the 160-byte block left by 153
    // -> 160 would satisfy the request for 153 in the case 152 -> 153, which expects an engine
    // call.
    sq_vm_destroy_alloc_context(&ctx); // empties the caches for the next case
    sq_vm_init_alloc_context(&ctx);
  }
}

// Reallocating null with old size 0 acts as an allocation, including the lookup in the class
// cache.
TEST_F(SqMem, ReallocNullTakesACachedBlockAndFreesNothing)
{
  void *cached = sq_vm_malloc(ctx, 40);
  sq_vm_free(ctx, cached, 40);
  rec.clear();
  Counters before = Counters::read();
  void *p = sq_vm_realloc(ctx, nullptr, 0, 40);
  EXPECT_EQ(p, cached);
  EXPECT_EQ(rec.calls(), 0u);
  Counters after = Counters::read();
  // A cached block isn't counted as live, so taking it out counts like a new block: one more
  // pointer and 40 more bytes.
  EXPECT_EQ(after.curPtrs, before.curPtrs + 1);
  EXPECT_EQ(after.used, before.used + 40);
  sq_vm_free(ctx, p, 40);
}

// When the new size has a cached block, realloc copies into it and gives the old block up as a
// free would, without asking the engine. The cached 64-byte block is prepared first to force this
// path.
TEST_F(SqMem, ReallocIntoACachedBlockCopiesAndCachesTheOldBlock)
{
  void *target = sq_vm_malloc(ctx, 64);
  sq_vm_free(ctx, target, 64);
  char *p = static_cast<char *>(sq_vm_malloc(ctx, 20));
  // 19 characters and the terminator make exactly the 20 bytes of the block, so the string
  // comparison below also proves that the terminator was copied.
  memcpy(p, "0123456789abcdefghi", 20);
  rec.clear();

  char *q = static_cast<char *>(sq_vm_realloc(ctx, p, 20, 64));
  EXPECT_EQ(q, target);
  EXPECT_STREQ(q, "0123456789abcdefghi");
  EXPECT_EQ(rec.calls(), 0u) << "the old 24-byte block goes to its own cache";
  // Getting p back for 24 bytes shows that the block allocated with 20 was filed under its rounded
  // size.
  EXPECT_EQ(sq_vm_malloc(ctx, 24), p);
  sq_vm_free(ctx, p, 24);

  // Shrinking copies only what fits.
  void *small = sq_vm_malloc(ctx, 8);
  sq_vm_free(ctx, small, 8);
  rec.clear();
  // 4 bytes round up to class 8, where the block just freed is waiting. The copy must be bounded
  // by the new size here, not by the old 64.
  char *r = static_cast<char *>(sq_vm_realloc(ctx, q, 64, 4));
  EXPECT_EQ(r, small);
  // Compared as raw memory because the four copied bytes include no terminator.
  EXPECT_EQ(memcmp(r, "0123", 4), 0);
  EXPECT_EQ(rec.calls(), 0u);
  sq_vm_free(ctx, r, 4);
}

// Two ways of shrinking from a size without a class to one with a class. If the class has a free
// block, the data moves there and the big block is freed; if it is empty, the engine reallocates
// the big block.
TEST_F(SqMem, LargeBlockShrinkingToACachedSizeIsFreedOrReallocatedInPlace)
{
  void *cached = sq_vm_malloc(ctx, 32);
  sq_vm_free(ctx, cached, 32);
  void *big = sq_vm_malloc(ctx, 1000);
  rec.clear();
  void *p = sq_vm_realloc(ctx, big, 1000, 32);
  EXPECT_EQ(p, cached);
  EXPECT_EQ(rec.frees, std::vector<void *>{big}) << "1000 bytes have no class: the engine gets the block back";
  EXPECT_TRUE(rec.reallocs.empty());
  sq_vm_free(ctx, p, 32);

  void *big2 = sq_vm_malloc(ctx, 1000);
  rec.clear();
  // The engine may return another address, so the test checks what the engine was asked for and
  // not where q lies.
  void *q = sq_vm_realloc(ctx, big2, 1000, 48); // no cached 48-byte block
  ASSERT_EQ(rec.reallocs.size(), 1u);
  EXPECT_EQ(rec.reallocs[0].p, big2);
  EXPECT_EQ(rec.reallocs[0].size, 48u);
  EXPECT_TRUE(rec.frees.empty());
  sq_vm_free(ctx, q, 48);
}

// 4000 bytes have no class, so there is no cache to look in and the old block goes to the engine's
// realloc as it is. The 104-byte block is not put into its class on this path.
TEST_F(SqMem, GrowingBeyondTheLargestClassGoesToTheEngine)
{
  void *p = sq_vm_malloc(ctx, 100);
  rec.clear();
  void *q = sq_vm_realloc(ctx, p, 100, 4000);
  ASSERT_EQ(rec.reallocs.size(), 1u);
  EXPECT_EQ(rec.reallocs[0].p, p);
  EXPECT_EQ(rec.reallocs[0].size, 4000u);
  sq_vm_free(ctx, q, 4000);
}

TEST_F(SqMem, DestroyReturnsEveryCachedBlockClassByClassAndLeavesTheCounters)
{
  // Two blocks in class 0 need two live allocations at once.
  void *a = sq_vm_malloc(ctx, 8), *b = sq_vm_malloc(ctx, 8);
  // These two are freed in the opposite order below, 160 before 96, so that the expected c, d can
  // come only from walking the classes upwards and not from the order of the frees.
  void *c = sq_vm_malloc(ctx, 96), *d = sq_vm_malloc(ctx, 160);
  sq_vm_free(ctx, a, 8);
  sq_vm_free(ctx, b, 8);
  sq_vm_free(ctx, d, 160);
  sq_vm_free(ctx, c, 96);
  rec.clear();
  Counters before = Counters::read();
  sq_vm_destroy_alloc_context(&ctx);
  // Destroy clears the caller's pointer, which is also what makes TearDown skip its own destroy.
  EXPECT_EQ(ctx, nullptr);
  // Smallest class first, and within class 8 the block freed first goes first, the reverse of the
  // order in which malloc would reuse them.
  EXPECT_EQ(rec.frees, (std::vector<void *>{a, b, c, d}));
  Counters after = Counters::read();
  // The bytes and pointers were subtracted when the blocks entered the caches; subtracting them
  // again here would count each free twice.
  EXPECT_EQ(after.used, before.used);
  EXPECT_EQ(after.curPtrs, before.curPtrs);
}

// Freed string blocks use the class caches up to 160 bytes and are kept in lists by rounded size
// from 168 to 512; larger ones go to the engine. A request takes only a block of its own rounded
// size, so a kept 168 never serves 176.
TEST_F(SqMem, StringBlocksPastTheSmallClassesAreKeptBySizeAndCountedAsFreed)
{
  struct Case
  {
    size_t freed, asked;
    bool reused;
  } cases[] = {
    {24, 20, true},    // the small classes' cache
    {161, 168, true},  // the first kept size
    {168, 161, true},
    {300, 300, true},
    {505, 512, true}, // the last kept size
    {168, 176, false}, // another size
    {513, 513, false}, // past the kept sizes
    {4096, 4096, false},
  };
  for (const Case &c : cases)
  {
    // A block of sq_vm_malloc is a string block as well.
    void *p = sq_vm_malloc(ctx, c.freed);
    Counters live = Counters::read();
    rec.clear();
    sq_vm_free_string_block(ctx, p, c.freed);
    Counters freed = Counters::read();
    // Rounds up to a multiple of 8 as the allocator does: 505 + 7 = 512 stays 512, and 300 + 7 =
    // 307 becomes 304.
    EXPECT_EQ(freed.used, live.used - ((c.freed + 7) & ~size_t(7))) << c.freed;
    EXPECT_EQ(freed.curPtrs, live.curPtrs - 1) << c.freed;
    // Every freed size in the table up to 512 rounds to at most 512, so the unrounded size is
    // enough to decide.
    const bool kept = c.freed <= 512;
    EXPECT_EQ(rec.frees.size(), kept ? 0u : 1u) << c.freed;
    rec.clear();
    void *q = sq_vm_alloc_string_block(ctx, c.asked);
    if (c.reused)
    {
      EXPECT_EQ(q, p) << c.freed << " -> " << c.asked;
    }
    EXPECT_EQ(rec.allocs.size(), c.reused ? 0u : 1u) << c.freed << " -> " << c.asked;
    Counters taken = Counters::read();
    EXPECT_EQ(taken.used, freed.used + ((c.asked + 7) & ~size_t(7))) << c.asked;
    EXPECT_EQ(taken.curPtrs, freed.curPtrs + 1) << c.asked;
    // The string block grows as any other.
    q = sq_vm_realloc(ctx, q, c.asked, c.asked + 1000);
    // Each grown size is at least 1020 bytes, past the classes, so this free leaves nothing in a
    // cache.
    sq_vm_free(ctx, q, c.asked + 1000);
    sq_vm_destroy_alloc_context(&ctx); // empties the caches and the lists for the next case
    sq_vm_init_alloc_context(&ctx);
  }
}

// The limit is on the bytes kept. 32 MiB / 512 is 65536 blocks, and one more is allocated to go
// over it.
TEST_F(SqMem, StringBlocksKeptLastFirstUpTo32MiBAndDestroyGivesThemBack)
{
  const size_t size = 512, limit = size_t(32) << 20;
  std::vector<void *> blocks(limit / size + 1);
  for (void *&b : blocks)
    b = sq_vm_alloc_string_block(ctx, size);
  rec.clear();
  for (void *b : blocks)
    sq_vm_free_string_block(ctx, b, size);
  EXPECT_EQ(rec.frees, std::vector<void *>{blocks.back()}) << "the last block finds 32 MiB kept";
  rec.clear();
  // Runs over the last three kept blocks: i is 65535, 65534, then 65533. blocks[65536] is skipped
  // because the engine has already taken it back.
  for (size_t i = blocks.size() - 1; i-- > blocks.size() - 4;)
    EXPECT_EQ(sq_vm_alloc_string_block(ctx, size), blocks[i]) << i;
  EXPECT_EQ(rec.calls(), 0u);
  // Give the three back so that the lists are full again, as the count after destroy requires.
  for (size_t i = blocks.size() - 4; i < blocks.size() - 1; i++)
    sq_vm_free_string_block(ctx, blocks[i], size);

  // Null must leave no trace: the record checked below holds the unbound block alone.
  sq_vm_free_string_block(ctx, nullptr, size);
  void *unbound = sq_vm_alloc_string_block(nullptr, size);
  sq_vm_free_string_block(nullptr, unbound, size);
  EXPECT_EQ(rec.frees, std::vector<void *>{unbound}) << "no context, no list";
  rec.clear();
  Counters before = Counters::read();
  sq_vm_destroy_alloc_context(&ctx);
  EXPECT_EQ(rec.frees.size(), blocks.size() - 1) << "every kept block";
  // One block is checked to be given back exactly once, since the total alone would not show a
  // duplicate.
  EXPECT_EQ(std::count(rec.frees.begin(), rec.frees.end(), blocks[0]), 1);
  Counters after = Counters::read();
  EXPECT_EQ(after.used, before.used);
  EXPECT_EQ(after.curPtrs, before.curPtrs);
}

// A new size of 0 has no class, so the block goes to the engine's realloc with size 0 and the
// result is null. It still counts as a free: one pointer and 16 bytes less.
TEST_F(SqMem, ReallocToZeroOfACachedSizeBlockIsNotCached)
{
  void *p = sq_vm_malloc(ctx, 16);
  rec.clear();
  Counters before = Counters::read();
  EXPECT_EQ(sq_vm_realloc(ctx, p, 16, 0), nullptr);
  ASSERT_EQ(rec.reallocs.size(), 1u);
  EXPECT_EQ(rec.reallocs[0].p, p);
  EXPECT_EQ(rec.reallocs[0].size, 0u);
  Counters after = Counters::read();
  EXPECT_EQ(after.curPtrs, before.curPtrs - 1);
  EXPECT_EQ(after.used, before.used - 16);
  rec.clear();
  void *q = sq_vm_malloc(ctx, 16);
  EXPECT_EQ(rec.allocs.size(), 1u) << "the class cache stayed empty";
  sq_vm_free(ctx, q, 16);
}

// Arena blocks given back are kept up to what was out at the peak of the round that gave them back (at least
// 128 MiB), uncounted while kept; a later smaller round gives back to the engine what is kept beyond the
// larger of its own peak and 128 MiB.
TEST_F(SqMem, ArenaBlocksAreKeptUpToTheLastRoundsPeak)
{
  constexpr size_t block = 16424;
  // 134217728 / 16424 gives 8172 whole blocks with 800 bytes left over. The 300 extra blocks make
  // the first round's peak exceed the 128 MiB floor.
  constexpr size_t floorBlocks = (size_t(128) << 20) / block;
  constexpr size_t count = floorBlocks + 300;
  const Counters before = Counters::read();
  std::vector<void *> blocks(count);
  const auto takeAll = [&] {
    for (void *&b : blocks)
      b = sq_vm_alloc_arena_block(ctx, block);
  };
  const auto giveAll = [&] {
    for (void *b : blocks)
      sq_vm_free_arena_block(ctx, b, block);
  };
  takeAll();
  EXPECT_EQ(Counters::read().used, before.used + count * block);
  rec.clear();
  giveAll();
  // All 8472 blocks are kept, about 139 MB, because that is what was out at this round's peak.
  EXPECT_TRUE(rec.frees.empty()) << rec.frees.size() << " blocks beyond 128 MiB reached the engine";
  EXPECT_EQ(Counters::read().used, before.used) << "kept blocks are not in use";
  EXPECT_EQ(Counters::read().curPtrs, before.curPtrs);

  rec.clear();
  takeAll();
  EXPECT_TRUE(rec.allocs.empty()) << "a round of the same size takes only kept blocks";
  EXPECT_EQ(Counters::read().used, before.used + count * block);
  giveAll();

  rec.clear();
  // Taking one block and giving it back is a whole round with a peak of 16424 bytes, so the floor
  // decides what stays: 8172 blocks remain and 300 go to the engine.
  sq_vm_free_arena_block(ctx, sq_vm_alloc_arena_block(ctx, block), block);
  EXPECT_EQ(rec.frees.size(), count - floorBlocks) << "a small round keeps 128 MiB";
  rec.clear();
  sq_vm_destroy_alloc_context(&ctx);
  EXPECT_EQ(rec.frees.size(), floorBlocks);
  EXPECT_EQ(Counters::read().used, before.used);
}
#endif

// 10 and 15 both round to 16, so the block already fits and nothing is touched. Null with sizes 0
// and 0 takes the same way out and stays null, unlike malloc of 0, which makes a live block.
TEST_F(SqMem, ReallocWithinOneAlignedSizeReturnsTheSameBlockAndCountsNothing)
{
  void *p = sq_vm_malloc(ctx, 10);
  rec.clear();
  Counters before = Counters::read();
  EXPECT_EQ(sq_vm_realloc(ctx, p, 10, 15), p);
  EXPECT_EQ(sq_vm_realloc(ctx, nullptr, 0, 0), nullptr);
  Counters after = Counters::read();
  EXPECT_EQ(rec.calls(), 0u);
  EXPECT_EQ(memcmp(&before, &after, sizeof(Counters)), 0);
  // Freed with 15 although allocated with 10: the size given back has to match only after
  // rounding.
  sq_vm_free(ctx, p, 15);
}

TEST_F(SqMem, CountersFollowAllocationsFreesAndReallocations)
{
  struct Case
  {
    size_t size;
    uint32_t aligned;
  } cases[] = {{0, 0}, {1, 8}, {8, 8}, {160, 160}, {161, 168}, {5000, 5000}};
  for (const Case &c : cases)
  {
    Counters before = Counters::read();
    void *p = sq_vm_malloc(ctx, c.size);
    Counters mid = Counters::read();
    EXPECT_EQ(mid.used, before.used + c.aligned) << c.size;
    EXPECT_EQ(mid.curPtrs, before.curPtrs + 1) << c.size << ": a block of 0 bytes is live as well";
    // Only a lower bound can be expected, since an earlier peak in the process may be higher.
    EXPECT_GE(mid.usedMax, mid.used);
    EXPECT_GE(mid.maxPtrs, mid.curPtrs);
    sq_vm_free(ctx, p, c.size);
    Counters after = Counters::read();
    EXPECT_EQ(after.used, before.used) << c.size;
    EXPECT_EQ(after.curPtrs, before.curPtrs) << c.size;
  }

  // A peak above every earlier one moves both maxima; reallocation moves only the byte maximum.
  Counters start = Counters::read();
  // Larger than the highest total so far, so this one block sets a new maximum however little else
  // is in use.
  const size_t huge = size_t(start.usedMax) + 4096;
  void *p = sq_vm_malloc(ctx, huge);
  Counters peak = Counters::read();
  EXPECT_EQ(peak.usedMax, peak.used);
  void *q = sq_vm_realloc(ctx, p, huge, huge + 4096);
  Counters grown = Counters::read();
  EXPECT_EQ(grown.used, peak.used + 4096);
  EXPECT_EQ(grown.usedMax, grown.used);
  EXPECT_EQ(grown.curPtrs, peak.curPtrs);
  // Reallocation keeps the number of live blocks, so the pointer maximum must not move.
  EXPECT_EQ(grown.maxPtrs, peak.maxPtrs);
  sq_vm_free(ctx, q, huge + 4096);
  Counters end = Counters::read();
  EXPECT_EQ(end.usedMax, grown.usedMax) << "freeing keeps the maximum";
  EXPECT_EQ(end.used, start.used);
}

// Each context counts its own blocks exactly as the process-wide counter counts all of them: what is
// handed out, grown, shrunk, given back or kept for reuse; another context and a null context leave it alone.
TEST_F(SqMem, EachContextCountsItsOwnBlocks)
{
  SQAllocContextT *other = nullptr;
  sq_vm_init_alloc_context(&other);
  EXPECT_EQ(sq_vm_alloc_context_bytes_in_use(ctx), 0u);
  EXPECT_EQ(sq_vm_alloc_context_bytes_in_use(nullptr), 0u);
  // The steps below capture these by reference and pass blocks on to each other, so the steps
  // depend on their order.
  void *small = nullptr, *big = nullptr, *str = nullptr, *arena = nullptr, *elsewhere = nullptr, *none = nullptr;
  struct Step
  {
    const char *what;
    std::function<void()> run;
    int64_t change;      // of ctx's count
    int64_t otherChange; // of the other context's count
    int64_t usedChange;  // of mem_used
  };
  // Changes are in rounded bytes: growing small from 7 to 100 goes from 8 to 104, hence 96, and
  // shrinking big from 5001 to 3000 goes from 5008 to 3000, hence -2008. The changes of ctx add up
  // to 0, which is checked after the loop.
  const Step steps[] = {
    {"malloc 1", [&] { small = sq_vm_malloc(ctx, 1); }, 8, 0, 8},
    {"realloc within its aligned size", [&] { small = sq_vm_realloc(ctx, small, 1, 7); }, 0, 0, 0},
    {"realloc into a larger class", [&] { small = sq_vm_realloc(ctx, small, 7, 100); }, 96, 0, 96},
    {"malloc past the classes", [&] { big = sq_vm_malloc(ctx, 5001); }, 5008, 0, 5008},
    {"realloc smaller", [&] { big = sq_vm_realloc(ctx, big, 5001, 3000); }, -2008, 0, -2008},
    {"string block", [&] { str = sq_vm_alloc_string_block(ctx, 300); }, 304, 0, 304},
    {"string block kept", [&] { sq_vm_free_string_block(ctx, str, 300); }, -304, 0, -304},
    {"kept string block taken", [&] { str = sq_vm_alloc_string_block(ctx, 300); }, 304, 0, 304},
    {"arena block", [&] { arena = sq_vm_alloc_arena_block(ctx, 16424); }, 16424, 0, 16424},
    {"arena block kept", [&] { sq_vm_free_arena_block(ctx, arena, 16424); }, -16424, 0, -16424},
    {"another context's block", [&] { elsewhere = sq_vm_malloc(other, 64); }, 0, 64, 64},
    {"a block of no context", [&] { none = sq_vm_malloc(nullptr, 64); }, 0, 0, 64},
    {"realloc to zero", [&] { small = sq_vm_realloc(ctx, small, 100, 0); }, -104, 0, -104},
    {"free", [&] { sq_vm_free(ctx, big, 3000); }, -3000, 0, -3000},
    {"string freed", [&] { sq_vm_free_string_block(ctx, str, 300); }, -304, 0, -304},
  };
  for (const Step &s : steps)
  {
    const size_t before = sq_vm_alloc_context_bytes_in_use(ctx);
    const uint32_t usedBefore = sqmemtrace::mem_used.load();
    const size_t otherBefore = sq_vm_alloc_context_bytes_in_use(other);
    s.run();
    EXPECT_EQ(int64_t(sq_vm_alloc_context_bytes_in_use(ctx)) - int64_t(before), s.change) << s.what;
    EXPECT_EQ(int64_t(sq_vm_alloc_context_bytes_in_use(other)) - int64_t(otherBefore), s.otherChange) << s.what;
    // The unsigned difference wraps when usage falls, and the cast through int32_t restores the
    // sign: 2^32 - 2008 becomes -2008.
    EXPECT_EQ(int64_t(int32_t(sqmemtrace::mem_used.load() - usedBefore)), s.usedChange) << s.what;
  }
  EXPECT_EQ(sq_vm_alloc_context_bytes_in_use(ctx), 0u) << "all given back";
  EXPECT_EQ(sq_vm_alloc_context_bytes_in_use(other), 64u);
  sq_vm_free(other, elsewhere, 64);
  sq_vm_free(nullptr, none, 64);
  EXPECT_EQ(sq_vm_alloc_context_bytes_in_use(other), 0u);
  sq_vm_destroy_alloc_context(&other);
}

TEST_F(SqMem, FreeingNullChangesNothing)
{
  Counters before = Counters::read();
  sq_vm_free(ctx, nullptr, 24);
  sq_vm_free(nullptr, nullptr, 24);
  Counters after = Counters::read();
  EXPECT_EQ(memcmp(&before, &after, sizeof(Counters)), 0);
  EXPECT_EQ(rec.calls(), 0u);
}

// Without a context there is no cache to use and no per-context count, but the process-wide
// counters must still follow each operation.
TEST_F(SqMem, NullContextGoesStraightToTheEngineAndStillCounts)
{
  Counters before = Counters::read();
  void *p = sq_vm_malloc(nullptr, 24);
  EXPECT_EQ(rec.allocs, std::vector<size_t>{24});
  EXPECT_EQ(Counters::read().curPtrs, before.curPtrs + 1);
  void *q = sq_vm_realloc(nullptr, p, 24, 48);
  ASSERT_EQ(rec.reallocs.size(), 1u);
  EXPECT_EQ(rec.reallocs[0].size, 48u);
  EXPECT_EQ(Counters::read().used, before.used + 48);
  sq_vm_free(nullptr, q, 48);
  EXPECT_EQ(rec.frees, std::vector<void *>{q}) << "no context, no cache";
  Counters after = Counters::read();
  EXPECT_EQ(after.used, before.used);
  EXPECT_EQ(after.curPtrs, before.curPtrs);
}

// The hook is called for a bound context when the rounded size is at least the threshold. The
// unbound and the null context are tried first with a size that would otherwise qualify.
TEST_F(SqMem, HookSeesOnlyBoundContextsFromTheThreshold)
{
  sqmemtrace::set_huge_alloc_hook(recording_hook, 8388608);
  void *p = sq_vm_malloc(ctx, 8388608);
  sq_vm_free(ctx, p, 8388608);
  EXPECT_TRUE(hook_calls.empty()) << "not before the context is bound";

  sq_vm_assign_to_alloc_context(ctx, fake_vm(1));
  p = sq_vm_malloc(nullptr, 8388608);
  sq_vm_free(nullptr, p, 8388608);
  EXPECT_TRUE(hook_calls.empty()) << "never for a null context";

  struct Case
  {
    size_t size;
    // The comparison uses the rounded size: 8388608 - 7 = 8388601 rounds up to the threshold and
    // is reported, while 8388608 - 8 is already a multiple of 8 and stays below.
    bool called;
  } cases[] = {{8388608, true}, {8388608 - 8, false}, {8388608 - 7, true}, {8388608 + 100, true}};
  for (const Case &c : cases)
  {
    hook_calls.clear();
    p = sq_vm_malloc(ctx, c.size);
    sq_vm_free(ctx, p, c.size);
    // One call for the malloc and none for the free.
    ASSERT_EQ(hook_calls.size(), c.called ? 1u : 0u) << c.size;
    if (c.called)
    {
      EXPECT_EQ(hook_calls[0].size, (c.size + 7) & ~size_t(7));
      EXPECT_EQ(hook_calls[0].threshold, 8388608u);
      EXPECT_EQ(hook_calls[0].vm, fake_vm(1));
    }
  }

  // The example threshold of 1024: 1020 bytes round up to it, 1016 stay below.
  sqmemtrace::set_huge_alloc_hook(recording_hook, 1024);
  hook_calls.clear();
  p = sq_vm_malloc(ctx, 1016);
  EXPECT_TRUE(hook_calls.empty());
  // Reallocation reports its new size too; 1016 and 1020 round to different sizes, so this is not
  // the early return for an unchanged size.
  p = sq_vm_realloc(ctx, p, 1016, 1020);
  ASSERT_EQ(hook_calls.size(), 1u);
  EXPECT_EQ(hook_calls[0].size, 1024u);
  EXPECT_EQ(hook_calls[0].threshold, 1024u);
  sq_vm_free(ctx, p, 1020);
}

TEST_F(SqMem, ThresholdZeroReportsEverySizeChangeAndThePreviousThresholdComesBack)
{
  sq_vm_assign_to_alloc_context(ctx, fake_vm(2));
  sqmemtrace::set_huge_alloc_hook(recording_hook, 8388608);
  // The setter returns the threshold it replaces, which lets a caller lower it for a while and put
  // it back.
  EXPECT_EQ(sqmemtrace::set_huge_alloc_threshold(0), 8388608);
  void *a = sq_vm_malloc(ctx, 0);
  void *b = sq_vm_malloc(ctx, 24);
  b = sq_vm_realloc(ctx, b, 24, 200);
  b = sq_vm_realloc(ctx, b, 200, 197); // the same aligned size: no reallocation, no call
  b = sq_vm_realloc(ctx, b, 197, 0);
  sq_vm_free(ctx, a, 0);
  std::vector<unsigned> sizes;
  for (const HookCall &c : hook_calls)
    sizes.push_back(c.size);
  // Malloc of 0, malloc of 24, growth to 200 and realloc to 0. The final free adds no entry.
  EXPECT_EQ(sizes, (std::vector<unsigned>{0, 24, 200, 0}));

  // A negative threshold is 2^64 - 1 after sign extension: the hook is off.
  EXPECT_EQ(sqmemtrace::set_huge_alloc_threshold(-1), 0);
  hook_calls.clear();
  void *c = sq_vm_malloc(ctx, 1 << 20);
  sq_vm_free(ctx, c, 1 << 20);
  EXPECT_TRUE(hook_calls.empty());
  EXPECT_EQ(sqmemtrace::set_huge_alloc_threshold(8388608), -1);

  // Sets the threshold to 0 along with removing the hook, so the silence below comes from the
  // missing hook and not from the size. The last check reads that 0 back.
  sqmemtrace::set_huge_alloc_hook(nullptr, 0);
  c = sq_vm_malloc(ctx, 8);
  sq_vm_free(ctx, c, 8);
  EXPECT_TRUE(hook_calls.empty()) << "the hook was removed";
  EXPECT_EQ(sqmemtrace::set_huge_alloc_threshold(8388608), 0);
}

// Failed assertions are captured instead of ending the test. Clearing the capture after each call
// ties every expected condition to the call just before it.
TEST_F(SqMem, MisuseIsReportedAndTheOperationGoesOn)
{
  AssertCapture capture;
  sq_vm_assign_to_alloc_context(nullptr, fake_vm(1));
  EXPECT_EQ(capture.last(), "ctx");
  capture.clear();
  sq_vm_destroy_alloc_context(nullptr);
  EXPECT_EQ(capture.last(), "ctx");
  capture.clear();
  // Destroy takes a pointer to the context pointer, so null can occur at two levels; both report
  // the same condition.
  SQAllocContextT *none = nullptr;
  sq_vm_destroy_alloc_context(&none);
  EXPECT_EQ(capture.last(), "ctx");
  capture.clear();

  sq_vm_assign_to_alloc_context(ctx, fake_vm(1));
  EXPECT_TRUE(capture.conditions().empty());
  sq_vm_assign_to_alloc_context(ctx, fake_vm(3));
  EXPECT_EQ(capture.conditions(), std::vector<std::string>{"!ctx->vm"});

  // Bound to the second VM all the same.
  sqmemtrace::set_huge_alloc_hook(recording_hook, 0);
  void *p = sq_vm_malloc(ctx, 8);
  sq_vm_free(ctx, p, 8);
  ASSERT_EQ(hook_calls.size(), 1u);
  EXPECT_EQ(hook_calls[0].vm, fake_vm(3));
}

// Rounding adds 7 and clears the low three bits, which wraps for sizes above SIZE_MAX - 7: both
// SIZE_MAX and SIZE_MAX - 6 would become 0 and look like tiny requests. SIZE_MAX - 6 is the
// smallest size that wraps.
TEST(SqMemDeath, SizesThatWrapWhenAlignedAreOutOfMemory)
{
  SQAllocContextT *ctx = nullptr;
  sq_vm_init_alloc_context(&ctx);
  EXPECT_EXIT(sq_vm_malloc(ctx, SIZE_MAX), testing::ExitedWithCode(1), "Not enough memory to alloc");
  EXPECT_EXIT(sq_vm_malloc(ctx, SIZE_MAX - 6), testing::ExitedWithCode(1), "Not enough memory to alloc");
  EXPECT_EXIT(sq_vm_realloc(ctx, nullptr, 0, SIZE_MAX), testing::ExitedWithCode(1), "Not enough memory in realloc");
  sq_vm_destroy_alloc_context(&ctx);
}

#if SQMEM_CHECKED_BLOCKS
TEST(SqMemDeath, CheckedBuildRefusesAWrongSizeGivenBack)
{
  SQAllocContextT *ctx = nullptr;
  sq_vm_init_alloc_context(&ctx);
  void *p = sq_vm_malloc(ctx, 24);
  // EXPECT_EXIT runs the call in a child process, so p is still live here for the next check and
  // the correct free below.
  EXPECT_EXIT(sq_vm_free(ctx, p, 40), testing::ExitedWithCode(1), "given back with size 40, allocated with 24");
  EXPECT_EXIT(sq_vm_realloc(ctx, p, 8, 100), testing::ExitedWithCode(1), "given back with size 8");
  sq_vm_free(ctx, p, 20); // 20 and 24 are one aligned size
  sq_vm_destroy_alloc_context(&ctx);
}

// Each free reaches the engine at once in this configuration, which is why the tests that expect
// cached blocks are compiled only without it.
TEST_F(SqMem, CheckedBuildKeepsNoBlockInACache)
{
  void *p = sq_vm_malloc(ctx, 24);
  sq_vm_free(ctx, p, 24);
  EXPECT_EQ(rec.frees, std::vector<void *>{p});
  void *q = sq_vm_alloc_string_block(ctx, 300);
  sq_vm_free_string_block(ctx, q, 300);
  // The record was not cleared in between, so it lists the plain block and then the string block,
  // 300 bytes being a size that is otherwise kept.
  EXPECT_EQ(rec.frees, (std::vector<void *>{p, q}));
}
#endif
} // namespace
