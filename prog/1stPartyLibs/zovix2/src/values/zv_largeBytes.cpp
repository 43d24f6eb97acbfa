/*
 * Rounds a buffer inward to whole 2 MiB pages and advises only those: 4 MiB starting 1 MiB past a
 * boundary holds one.
 */
#include "zv_largeBytes.h"
#include <stdint.h>
#include <sys/mman.h>

void zv_value::advise_huge_pages(void *p, size_t n)
{
#if defined(MADV_HUGEPAGE)
  constexpr uintptr_t HUGE_PAGE = 2u << 20;
  const uintptr_t first = ((uintptr_t)p + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const uintptr_t last = ((uintptr_t)p + n) & ~(HUGE_PAGE - 1);
  if (last > first)
    madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE); // a hint: its failure changes nothing
#else
  (void)p;
  (void)n;
#endif
}
