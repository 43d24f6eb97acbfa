/*
 * Checks the heap statistics queries against one another and the debug memory calls with and
 * without an installed extension. The counters cover the whole process, so the tests use lower
 * bounds or freshly read figures instead of fixed totals. The extension is a global pointer, which
 * the last test sets and clears itself.
 */
#include "mem_counter_probe.h"
#include <memory/tmv_dbgMem.h>
#include <memory/tmv_memBase.h>
#include <memory/tmv_memStats.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

using namespace tamro_memory_stat;

TEST(MemStats, FiguresAgreeWithEachOther)
{
  // Held during the checks so that the lower bounds of 5000 bytes and one block are met whatever
  // else is allocated.
  void *p = memalloc(5000);
  EXPECT_GE(get_memory_allocated(), 5000u);
  EXPECT_EQ(get_memory_allocated() % 16, 0u);
  EXPECT_EQ(size_t(get_memory_allocated_kb()), get_memory_allocated() >> 10);
  EXPECT_GE(get_memchunk_count(), 1);
  EXPECT_EQ(get_malloc_call_count(), 0);
  EXPECT_EQ(get_memory_committed(), 0u);
  EXPECT_EQ(get_memory_committed_max(), 0u);
  EXPECT_EQ(get_max_mem_used(), 0u);
  memfree_anywhere(p);
}

TEST(MemStats, StatisticsTextIsCutToTheBuffer)
{
  char full[256], expected[256];
  get_memory_stats(full, sizeof(full));
  // Built from counters read a second time, so nothing may allocate or free between the two texts.
  snprintf(expected, sizeof(expected), "--- Mem stats ---\n%dK in %d ptrs (+CRT: 0K)\n", get_memory_allocated_kb(),
    get_memchunk_count());
  EXPECT_STREQ(full, expected);

  char small[16];
  memset(small, '#', sizeof(small));
  // With size 0 not even a terminator is written.
  get_memory_stats(small, 0);
  EXPECT_EQ(small[0], '#');
  // The size includes the terminator: 10 gives nine characters and a null at index 9, so index 10
  // keeps its '#'.
  get_memory_stats(small, 10);
  EXPECT_STREQ(small, "--- Mem s");
  EXPECT_EQ(small[10], '#');
  get_memory_stats(small, 1);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(small[1], '-'); // the earlier text beyond the new end is left alone
}

namespace
{
struct RecordingExt final : IMemAllocExtAPI
{
  size_t unset_token = 0;
  void *asked = nullptr;
  // 42 differs from the 0 returned without an extension, which shows who answered.
  size_t setForcedProfileCallstack() override { return 42; }
  void unsetForcedProfileCallstack(size_t token) override { unset_token = token; }
  const char *getPtrAllocationCallStack(void *p) override
  {
    asked = p;
    return "stack of p";
  }
};
} // namespace

TEST(DbgMem, PlainAnswersUntilAnExtensionIsInstalled)
{
  int x;
  EXPECT_TRUE(TmvDbgMem::check_memory());
  EXPECT_FALSE(TmvDbgMem::enable_stack_fill(true));
  TmvDbgMem::set_allow_fill_stack(true);
  EXPECT_EQ(TmvDbgMem::get_memcollect_cur_thread_cb(), nullptr);
  ASSERT_EQ(stdmem_extapi, nullptr);
  EXPECT_EQ(TmvDbgMem::set_forced_profile_callstack(), 0u);
  TmvDbgMem::unset_forced_profile_callstack(3);
  EXPECT_STREQ(TmvDbgMem::get_ptr_allocation_call_stack(&x), "n/a");

  RecordingExt ext;
  stdmem_extapi = &ext;
  EXPECT_EQ(TmvDbgMem::set_forced_profile_callstack(), 42u);
  TmvDbgMem::unset_forced_profile_callstack(42);
  EXPECT_STREQ(TmvDbgMem::get_ptr_allocation_call_stack(&x), "stack of p");
  // ext lives on this stack frame, so the global must stop pointing at it before the test returns.
  stdmem_extapi = nullptr;
  EXPECT_EQ(ext.unset_token, 42u);
  EXPECT_EQ(ext.asked, &x);
}
