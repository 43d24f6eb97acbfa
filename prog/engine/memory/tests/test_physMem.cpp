/*
 * Checks the accounting of physical memory pages: allocations and externally reported amounts are
 * rounded to whole pages, and giving them back returns the total to its start. The total is
 * process-wide, so the tests compare against a base read first.
 */
#include <memory/tmv_physMem.h>
#include <debug/tmv_assertCapture.h>
#include <gtest/gtest.h>
#include <string.h>

using namespace tamro_phys_memory;

TEST(PhysMem, PagesAreCountedAndGivenBack)
{
  const size_t base = get_allocated_phys_mem();
  char *p = (char *)alloc_phys_mem(1, 0, PM_PROT_CPU_ALL);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(uintptr_t(p) % PAGE_SIZE, 0u);
  EXPECT_EQ(get_allocated_phys_mem(), base + PAGE_SIZE);
  memset(p, 0xAB, PAGE_SIZE);
  void *q = alloc_phys_mem(3 * PAGE_SIZE + 1, 0, PM_PROT_CPU_READ);
  // 3 pages and 1 byte round up to 4, plus the page of p makes 5.
  EXPECT_EQ(get_allocated_phys_mem(), base + 5 * PAGE_SIZE);
  // Only a lower bound, since an earlier peak may have been higher.
  EXPECT_GE(get_max_allocated_phys_mem(), base + 5 * PAGE_SIZE);
  EXPECT_TRUE(free_phys_mem(p));
  EXPECT_TRUE(free_phys_mem(q));
  EXPECT_TRUE(free_phys_mem(nullptr));
  EXPECT_EQ(get_allocated_phys_mem(), base);

  AssertCapture asserts;
  int local = 0;
  // The second argument silences the assertion for an unknown pointer, but the result is still
  // false.
  EXPECT_FALSE(free_phys_mem(&local, true));
  EXPECT_EQ(asserts.last(), "");
  EXPECT_FALSE(free_phys_mem(&local));
  EXPECT_EQ(asserts.last(), "ignore_unknown");
  EXPECT_EQ(alloc_phys_mem(0, 0, PM_PROT_CPU_ALL), nullptr);
  EXPECT_EQ(asserts.last(), "size != 0");
  void *gpu = alloc_phys_mem(10, 0, PM_PROT_CPU_READ | PM_PROT_GPU_READ);
  EXPECT_EQ(asserts.last(), "(prot_flags & (PM_PROT_GPU_READ | PM_PROT_GPU_WRITE)) == 0");
  // Accepts whatever the call above returned without a further assertion.
  free_phys_mem(gpu, true);
}

TEST(PhysMem, ExternalAmountsRoundTheSameWayInBothDirections)
{
  const size_t base = get_allocated_phys_mem();
  // 4097 adds 8192, so -4097 has to take off 8192 as well. Rounding the negative value upwards
  // would remove only 4096 and leave a page behind.
  for (intptr_t bytes : {intptr_t(1), intptr_t(4096), intptr_t(4097), intptr_t(100000)})
  {
    add_ext_allocated_phys_mem(bytes);
    EXPECT_EQ(get_allocated_phys_mem(), base + (size_t(bytes) + 4095) / 4096 * 4096);
    add_ext_allocated_phys_mem(-bytes);
    EXPECT_EQ(get_allocated_phys_mem(), base) << bytes;
  }
}
