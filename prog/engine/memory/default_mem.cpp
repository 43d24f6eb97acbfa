// C entry points of the engine's general and default allocation; the standard allocator is called directly.
#include "mem_heap.h"
#include "std_alloc_paths.h"
#include <string.h>

using tmv_std::is_std_op;

extern "C" void *memalloc(size_t size) { return tmv_std::alloc(size); }
// This frees through the heap directly and does not consult defaultmem, so a block from a replaced
// default allocator belongs in memfree_default.
extern "C" void memfree_anywhere(void *p) { tmv_heap::free_counted(p); }

extern "C" void *memalloc_default(size_t size)
{
  // One local copy makes the test and the call below it use the same allocator.
  IMemAlloc *a = defaultmem;
  return is_std_op(a, &IMemAlloc::alloc) ? tmv_std::alloc(size) : a->alloc(size);
}

extern "C" void memfree_default(void *p)
{
  IMemAlloc *a = defaultmem;
  // The question is asked per operation, so an allocator that overrides free alone is still called
  // for it.
  if (is_std_op(a, &IMemAlloc::free))
    tmv_heap::free_counted(p);
  else
    a->free(p);
}

extern "C" void *memalloc_aligned_default(size_t size, size_t alignment)
{
  IMemAlloc *a = defaultmem;
  return is_std_op(a, &IMemAlloc::allocAligned) ? tmv_std::alloc_aligned(size, alignment)
                                                : a->allocAligned(size, alignment);
}

extern "C" void memfree_aligned_default(void *p)
{
  IMemAlloc *a = defaultmem;
  if (is_std_op(a, &IMemAlloc::freeAligned))
    tmv_heap::free_counted(p);
  else
    a->freeAligned(p);
}

extern "C" void *memrealloc_default(void *p, size_t size)
{
  IMemAlloc *a = defaultmem;
  return is_std_op(a, &IMemAlloc::realloc) ? tmv_std::realloc(p, size) : a->realloc(p, size);
}

extern "C" bool memresizeinplace_default(void *p, size_t size)
{
  IMemAlloc *a = defaultmem;
  // The qualified name makes this a direct call that skips virtual dispatch.
  return is_std_op(a, &IMemAlloc::resizeInplace) ? tmv_std_allocator.TmvStdMemoryAllocator::resizeInplace(p, size)
                                                 : a->resizeInplace(p, size);
}

extern "C" void *memcalloc_default(size_t count, size_t size)
{
  IMemAlloc *a = defaultmem;
  if (is_std_op(a, &IMemAlloc::alloc))
    return tmv_std::alloc_zeroed(count, size);
  // One total serves both the allocation and the memset, so the cleared range always matches the
  // requested size.
  const size_t total = tmv_std::zeroed_size(count, size);
  void *p = a->alloc(total);
  if (p)
    memset(p, 0, total);
  return p;
}

// The copy belongs to the caller and comes from a, so it must go back to that allocator. A null
// string gives null, and "abc" asks for 4 bytes with its terminator.
char *str_dup(const char *s, IMemAlloc *a)
{
  if (!s)
    return nullptr;
  size_t len = strlen(s) + 1;
  char *d = (char *)(is_std_op(a, &IMemAlloc::alloc) ? tmv_std::alloc(len) : a->alloc(len));
  if (d)
    memcpy(d, s, len);
  return d;
}

void *tq_profiler::unprofiled_mem_alloc(size_t size) { return tmv_heap::c_malloc(size); }
void tq_profiler::unprofiled_mem_free(void *p) { tmv_heap::c_free(p); }
