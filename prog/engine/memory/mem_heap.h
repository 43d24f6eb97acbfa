// The C heap beneath every allocator of the process and the two process-wide usage counters.
// Nothing here allocates: the interposed C library functions call it from the first moments of start-up.
#pragma once
#include <atomic>
#include <malloc.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

extern "C"
{
  void *__libc_malloc(size_t size);
  void *__libc_calloc(size_t n, size_t size);
  void *__libc_realloc(void *p, size_t size);
  void __libc_free(void *p);
  void *__libc_memalign(size_t alignment, size_t size);
  void *__libc_valloc(size_t size);
  void *__libc_pvalloc(size_t size);
}

namespace tmv_heap
{
// With the interposition switched off (sanitizer builds) the public functions are the sanitizer's own,
// and engine blocks must come from them so that both kinds of block can be freed either way.
#if TMV_NO_MALLOC_INTERPOSE
inline void *c_malloc(size_t size) { return ::malloc(size); }
inline void *c_calloc(size_t n, size_t size) { return ::calloc(n, size); }
inline void *c_realloc(void *p, size_t size) { return ::realloc(p, size); }
inline void c_free(void *p) { ::free(p); }
inline void *c_memalign(size_t alignment, size_t size) { return ::memalign(alignment, size); }
inline void *c_valloc(size_t size) { return ::valloc(size); }
#else
inline void *c_malloc(size_t size) { return __libc_malloc(size); }
inline void *c_calloc(size_t n, size_t size) { return __libc_calloc(n, size); }
inline void *c_realloc(void *p, size_t size) { return __libc_realloc(p, size); }
inline void c_free(void *p) { __libc_free(p); }
inline void *c_memalign(size_t alignment, size_t size) { return __libc_memalign(alignment, size); }
inline void *c_valloc(size_t size) { return __libc_valloc(size); }
#endif
inline size_t c_usable_size(void *p) { return malloc_usable_size(p); }

// Each counter on its own cache line: every allocation of every thread touches both.
struct alignas(64) Counter
{
  std::atomic<int64_t> value{0};
};
// Plain lock-prefixed instructions: no runtime helper that could allocate or lock.
static_assert(std::atomic<int64_t>::is_always_lock_free);
extern constinit Counter usage_units; // usable sizes in 16-byte units, each block rounded up
extern constinit Counter block_count;

inline int32_t block_units(void *p) { return int32_t((c_usable_size(p) + 15) / 16); }
inline void count_units(int32_t units)
{
  usage_units.value.fetch_add(units);
  block_count.value.fetch_add(1);
}
inline void uncount_units(int32_t units)
{
  usage_units.value.fetch_sub(units);
  block_count.value.fetch_sub(1);
}
inline void *counted(void *p)
{
  if (p)
    count_units(block_units(p));
  return p;
}
inline void uncount(void *p)
{
  if (p)
    uncount_units(block_units(p));
}
inline void free_counted(void *p)
{
  uncount(p);
  c_free(p);
}

// A failed resize (size > 0) leaves the old block valid and still counted; resizing to 0 frees it.
inline void *realloc_counted(void *p, size_t size)
{
  const int32_t old_units = p ? block_units(p) : 0;
  void *r = c_realloc(p, size);
  if (r || size == 0)
  {
    if (p)
      uncount_units(old_units);
    counted(r);
  }
  return r;
}
} // namespace tmv_heap
