#include "mem_counter_probe.h"
#include <memory/tmv_memBase.h>
#include <memory/tmv_stdMemAlloc.h>
#include <gtest/gtest.h>
#include <new>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

namespace
{
// Read during static initialisation: the allocators must already be usable then.
void *const block_from_static_init = memalloc(24);

constexpr size_t impossible_size = size_t(1) << 62;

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
  memcpy(p, "123456789", 10);
  p = memrealloc_default(p, 100000);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ((char *)p, "123456789");
  EXPECT_EQ(probe.bytes(), counted_bytes(p));
  EXPECT_EQ(probe.blocks(), 1);
  EXPECT_EQ(stdmem->realloc(p, 0), nullptr);
  EXPECT_EQ(probe.bytes(), 0);
  EXPECT_EQ(probe.blocks(), 0);
}

TEST(StdAllocator, ResizeInplaceNeverMovesAndKeepsCounters)
{
  void *p = stdmem->alloc(20);
  size_t usable = stdmem->getSize(p);
  MemCounterProbe probe;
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
  static int hook_calls = 0;
  auto prev = tsg_on_out_of_memory;
  tsg_on_out_of_memory = [](size_t) {
    hook_calls++;
    return true;
  };
  MemCounterProbe probe;
  EXPECT_EQ(stdmem->tryAlloc(impossible_size), nullptr);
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
  tq_profiler::unprofiled_mem_free(p);
  EXPECT_EQ(probe.blocks(), 0);
}

TEST(StdAllocator, DestroyReleasesAHeapInstanceButNeverTheProcessOne)
{
  MemCounterProbe probe;
  IMemAlloc *own = new (memalloc(sizeof(TmvStdMemoryAllocator))) TmvStdMemoryAllocator;
  void *p = own->alloc(10);
  own->free(p);
  EXPECT_EQ(probe.blocks(), 1);
  own->destroy();
  EXPECT_EQ(probe.blocks(), 0);
  EXPECT_EQ(probe.bytes(), 0);

  stdmem->destroy();
  void *q = stdmem->alloc(10);
  EXPECT_NE(q, nullptr);
  stdmem->free(q);
}
