/*
 * Tests the standard heap allocator behind the global allocator pointers, and the free functions
 * that lead to it. Most tests make a MemCounterProbe, allocate and release through different entry
 * points, and expect the byte and block counters to return to zero. Blocks may be taken through
 * one entry point and released through another, because the globals all name one allocator. Tests
 * that replace a global hook or allocator put the old one back themselves.
 */
#include "mem_counter_probe.h"
#include <memory/tmv_memBase.h>
#include <memory/tmv_stdMemAlloc.h>
#include <barrier>
#include <gtest/gtest.h>
#include <new>
#include <stdint.h>
#include <string.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Read during static initialisation: the allocators must already be usable then.
void *const block_from_static_init = memalloc(24);

constexpr size_t impossible_size = size_t(1) << 62;

// Works for powers of two only: for 256 the mask is 255, and the low eight address bits must be
// zero.
bool is_aligned(void *p, size_t a) { return (uintptr_t(p) & (a - 1)) == 0; }
} // namespace

TEST(StdAllocator, AllGlobalAllocatorsAreOneStandardAllocatorFromStaticInit)
{
  ASSERT_NE(block_from_static_init, nullptr);
  ASSERT_NE(dynamic_cast<TmvStdMemoryAllocator *>(stdmem), nullptr);
  for (IMemAlloc *a : {tmpmem, inimem, midmem, strmem, uimem, globmem, scriptmem, defaultmem})
    EXPECT_EQ(a, stdmem);
  EXPECT_FALSE(stdmem->isEmpty());
}

TEST(StdAllocator, BlocksAreCountedByUsableSizeAndFreedBack)
{
  MemCounterProbe probe;
  void *p = stdmem->alloc(1);
  ASSERT_NE(p, nullptr);
  // The counter follows the usable size, not the 1 byte asked for; a usable size of 24, for
  // example, counts as 32.
  EXPECT_EQ(probe.bytes(), counted_bytes(p));
  EXPECT_GE(stdmem->getSize(p), 1u);
  EXPECT_EQ(probe.blocks(), 1);
  stdmem->free(p);
  EXPECT_EQ(probe.bytes(), 0);
  EXPECT_EQ(probe.blocks(), 0);

  void *q = memalloc(100);
  void *r = memalloc_default(200);
  EXPECT_EQ(probe.bytes(), counted_bytes(q) + counted_bytes(r));
  memfree_anywhere(q);
  memfree_default(r);
  // Freeing null is allowed and must not lower the counters.
  memfree_anywhere(nullptr);
  stdmem->free(nullptr);
  EXPECT_EQ(probe.bytes(), 0);
  EXPECT_EQ(probe.blocks(), 0);
  EXPECT_EQ(stdmem->getSize(nullptr), 0u);
}

TEST(StdAllocator, ReallocMovesTheCountAndZeroSizeFrees)
{
  MemCounterProbe probe;
  void *p = stdmem->realloc(nullptr, 10);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(probe.blocks(), 1);
  // Ten bytes include the terminator, so the string comparison after the move is valid.
  memcpy(p, "123456789", 10);
  p = memrealloc_default(p, 100000);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ((char *)p, "123456789");
  // Only the new block is counted, so the realloc has taken the old size off. The number of blocks
  // stays at 1.
  EXPECT_EQ(probe.bytes(), counted_bytes(p));
  EXPECT_EQ(probe.blocks(), 1);
  EXPECT_EQ(stdmem->realloc(p, 0), nullptr);
  EXPECT_EQ(probe.bytes(), 0);
  EXPECT_EQ(probe.blocks(), 0);
}

TEST(StdAllocator, ResizeInplaceNeverMovesAndKeepsCounters)
{
  void *p = stdmem->alloc(20);
  // The limit for resizing in place is this size, not the 20 bytes requested.
  size_t usable = stdmem->getSize(p);
  // Made after the allocation, so both counters must stay at 0 through all the resize calls.
  MemCounterProbe probe;
  // Size 0 reports success without freeing: p is used by the later cases and freed at the end. For
  // null, only size 0 succeeds.
  struct Case
  {
    void *p;
    size_t size;
    bool expected;
  } cases[] = {{p, 0, true}, {nullptr, 0, true}, {nullptr, 5, false}, {p, 1, true}, {p, usable, true},
    {p, usable + 1, false}, {p, size_t(1) << 40, false}};
  for (const Case &c : cases)
  {
    EXPECT_EQ(stdmem->resizeInplace(c.p, c.size), c.expected) << c.size;
    EXPECT_EQ(memresizeinplace_default(c.p, c.size), c.expected) << c.size;
  }
  EXPECT_EQ(probe.bytes(), 0);
  EXPECT_EQ(probe.blocks(), 0);
  stdmem->free(p);
}

TEST(StdAllocator, AlignedBlocks)
{
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  MemCounterProbe probe;
  // An alignment of 0 stands for page alignment.
  void *pg = stdmem->allocAligned(10, 0);
  void *a = memalloc_aligned_default(100, 256);
  EXPECT_TRUE(is_aligned(pg, page));
  EXPECT_TRUE(is_aligned(a, 256));
  EXPECT_EQ(probe.blocks(), 2);
  EXPECT_EQ(probe.bytes(), counted_bytes(pg) + counted_bytes(a));
  stdmem->freeAligned(pg);
  memfree_aligned_default(a);
  EXPECT_EQ(probe.bytes(), 0);
  EXPECT_EQ(probe.blocks(), 0);
}

TEST(StdAllocator, TryAllocFailsQuietlyWithoutTheHook)
{
  // Static because a lambda that becomes a plain function pointer cannot capture a local variable.
  static int hook_calls = 0;
  auto prev = tsg_on_out_of_memory;
  tsg_on_out_of_memory = [](size_t) {
    hook_calls++;
    return true;
  };
  MemCounterProbe probe;
  EXPECT_EQ(stdmem->tryAlloc(impossible_size), nullptr);
  // Put back before the ASSERT further down, which could otherwise leave the test with the hook
  // still installed.
  tsg_on_out_of_memory = prev;
  EXPECT_EQ(hook_calls, 0);
  EXPECT_EQ(probe.blocks(), 0);

  void *p = stdmem->tryAlloc(8);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(probe.blocks(), 1);
  stdmem->free(p);
}

TEST(StdAllocator, CallocZeroesAndStrDupCopies)
{
  MemCounterProbe probe;
  auto *z = (unsigned char *)memcalloc_default(100, 3);
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 300; i++)
    ASSERT_EQ(z[i], 0) << i;
  char *s = str_dup("engine text", strmem);
  EXPECT_STREQ(s, "engine text");
  EXPECT_EQ(str_dup(nullptr, strmem), nullptr);
  // Two blocks: the zeroed array and the copied string. Duplicating null allocated nothing.
  EXPECT_EQ(probe.blocks(), 2);
  memfree_anywhere(z);
  strmem->free(s);
  EXPECT_EQ(probe.blocks(), 0);
  EXPECT_EQ(probe.bytes(), 0);
}

TEST(StdAllocator, UnprofiledBlocksBypassTheCounters)
{
  MemCounterProbe probe;
  void *p = tq_profiler::unprofiled_mem_alloc(64);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(probe.blocks(), 0);
  EXPECT_EQ(probe.bytes(), 0);
  // Has to be released by the matching call; a normal free would take a block off the counters
  // that was never added.
  tq_profiler::unprofiled_mem_free(p);
  EXPECT_EQ(probe.blocks(), 0);
}

TEST(StdAllocator, DestroyReleasesAHeapInstanceButNeverTheProcessOne)
{
  MemCounterProbe probe;
  // The object is built in a block from memalloc because destroy gives the object's own memory
  // back to the heap.
  IMemAlloc *own = new (memalloc(sizeof(TmvStdMemoryAllocator))) TmvStdMemoryAllocator;
  void *p = own->alloc(10);
  own->free(p);
  // The one remaining block is the allocator object itself.
  EXPECT_EQ(probe.blocks(), 1);
  // own dangles from here on.
  own->destroy();
  EXPECT_EQ(probe.blocks(), 0);
  EXPECT_EQ(probe.bytes(), 0);

  // On the process-wide allocator this must have no effect, which the allocation below confirms.
  stdmem->destroy();
  void *q = stdmem->alloc(10);
  EXPECT_NE(q, nullptr);
  stdmem->free(q);
}

namespace
{
// A default allocator of its own: every entry point must reach its overrides.
struct RecordingAllocator final : TmvStdMemoryAllocator
{
  // Each override raises this once and then forwards to the base class, so the total tells how
  // many entry points arrived here.
  int calls = 0;
  void *alloc(size_t size) override { return calls++, TmvStdMemoryAllocator::alloc(size); }
  void *allocAligned(size_t size, size_t a) override { return calls++, TmvStdMemoryAllocator::allocAligned(size, a); }
  bool resizeInplace(void *p, size_t size) override { return calls++, TmvStdMemoryAllocator::resizeInplace(p, size); }
  void *realloc(void *p, size_t size) override { return calls++, TmvStdMemoryAllocator::realloc(p, size); }
  void free(void *p) override { calls++, TmvStdMemoryAllocator::free(p); }
  void freeAligned(void *p) override { calls++, TmvStdMemoryAllocator::freeAligned(p); }
};

// Hands out nothing: a null from a foreign allocator reaches the caller.
struct EmptyAllocator final : TmvStdMemoryAllocator
{
  void *alloc(size_t) override { return nullptr; }
};
} // namespace

TEST(StdAllocator, DefaultEntryPointsCallAReplacedDefaultAllocator)
{
  RecordingAllocator rec;
  IMemAlloc *prev = defaultmem;
  defaultmem = &rec;
  void *p = memalloc_default(10);
  p = memrealloc_default(p, 20);
  EXPECT_TRUE(memresizeinplace_default(p, 1));
  memfree_default(p);
  memfree_aligned_default(memalloc_aligned_default(10, 64));
  // A fresh block is not zeroed by alloc, so byte 15, the last of 4 * 4, shows that the whole
  // product was cleared.
  auto *z = (unsigned char *)memcalloc_default(4, 4);
  EXPECT_EQ(z[15], 0);
  memfree_default(z);
  defaultmem = prev;
  // Alloc, realloc, resize, free, aligned alloc, aligned free, then the calloc and its free make
  // 8.
  EXPECT_EQ(rec.calls, 8);

  char *s = str_dup("abc", &rec);
  EXPECT_STREQ(s, "abc");
  EXPECT_EQ(rec.calls, 9);
  rec.free(s);

  EmptyAllocator empty;
  // str_dup has to check the result before it copies the text.
  EXPECT_EQ(str_dup("abc", &empty), nullptr);
}

TEST(StdAllocator, CountersStayExactUnderEightThreads)
{
  constexpr int threads = 8, kept = 100, rounds = 20000;
  // The extra place is for the main thread. Workers and main thread each pass the barrier six
  // times, and the counts must match or the test hangs.
  std::barrier sync(threads + 1);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++)
    pool.emplace_back([&, t] {
      void *live[kept];
      sync.arrive_and_wait(); // ready: the counters are read now
      sync.arrive_and_wait(); // start
      for (int i = 0; i < kept; i++)
        live[i] = memalloc(16 + (i * 37 + t) % 900);
      for (int i = 0; i < rounds; i++)
      {
        // 13 and 100 share no factor, so any 100 rounds in a row touch each slot once.
        int k = (i * 13 + t) % kept;
        if (i % 3 == 0)
          live[k] = tmpmem->realloc(live[k], 8 + (i % 2000));
        else
        {
          // The block may have come from memalloc, realloc, midmem or the aligned call.
          memfree_default(live[k]);
          live[k] = i % 2 ? midmem->alloc(i % 300) : memalloc_aligned_default(i % 500, 64);
        }
      }
      sync.arrive_and_wait(); // every thread holds exactly `kept` blocks
      sync.arrive_and_wait();
      for (void *p : live)
        memfree_anywhere(p);
      sync.arrive_and_wait(); // all freed
      sync.arrive_and_wait(); // the thread's own blocks go only after the check
    });
  sync.arrive_and_wait();
  // Made while the workers wait for the start, with the threads and the pool's storage already
  // allocated, so only the workers' loops move the counters.
  MemCounterProbe probe;
  sync.arrive_and_wait();
  sync.arrive_and_wait();
  // 8 * 100 = 800 blocks, however the rounds of the threads interleaved. The workers are held at
  // the next barrier while this is read.
  EXPECT_EQ(probe.blocks(), threads * kept);
  sync.arrive_and_wait();
  sync.arrive_and_wait();
  EXPECT_EQ(probe.blocks(), 0);
  EXPECT_EQ(probe.bytes(), 0);
  // Lets the workers leave their last wait so that they can be joined.
  sync.arrive_and_wait();
  for (auto &th : pool)
    th.join();
}
