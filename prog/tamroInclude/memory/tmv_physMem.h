// Page-granular anonymous memory with process-wide page counters (a page is 4096 bytes).
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace tamro_phys_memory
{
enum : unsigned
{
  PM_PROT_CPU_READ = 1,
  PM_PROT_CPU_WRITE = 2,
  PM_PROT_CPU_ALL = 3,
  PM_PROT_GPU_READ = 4, // not supported on this platform
  PM_PROT_GPU_WRITE = 8,
};
constexpr size_t PAGE_SIZE = 4096;

// Null when the mapping fails. The alignment and the two flags are not used: blocks are page-aligned.
void *alloc_phys_mem(size_t size, size_t alignment, unsigned prot_flags, bool cpu_cached = true, bool = false);
// True for null and for a block of this module; an unknown address gives false (and an assertion unless
// `ignore_unknown`).
bool free_phys_mem(void *p, bool ignore_unknown = false);
size_t get_allocated_phys_mem();
size_t get_max_allocated_phys_mem();
// Accounts for page memory obtained elsewhere; partial pages count as whole pages in either direction.
void add_ext_allocated_phys_mem(intptr_t bytes);
} // namespace tamro_phys_memory
