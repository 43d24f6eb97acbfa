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
#if TMV_NO_MALLOC_INTERPOSE || !defined(__GLIBC__)
inline size_t c_usable_size(void *p) { return malloc_usable_size(p); }
#else
// What malloc_usable_size answers for a live block of the C library, read from the block's header word
// (the chunk size with three flag bits, bit 1 marking a block mapped on its own) without a library call
// on every allocation and free. The memory tests hold it to malloc_usable_size for every kind of block.
inline size_t c_usable_size(void *p)
{
  size_t head;
  // The builtin form stays one load in the files built with -fno-builtin.
  __builtin_memcpy(&head, static_cast<const char *>(p) - sizeof(head), sizeof(head));
  return (head & ~size_t(7)) - ((head & 2) ? 2 * sizeof(size_t) : sizeof(size_t));
}
#endif

// The usage counters are kept per thread and added up when read, so that no cache line is written by
// every thread. A slot belongs to one live thread, which alone writes it (plain loads and stores, no
// lock prefix); a block freed on another thread is simply taken off that thread's slot. Slots are never
// cleared: when a thread ends its slot is handed to a later thread, which carries on from its figures.
struct alignas(64) ThreadCounts
{
  std::atomic<int64_t> units{0}; // usable sizes in 16-byte units, each block rounded up
  std::atomic<int64_t> blocks{0};
  std::atomic<uint32_t> owned{0}; // taken by a live thread
};
// Plain lock-prefixed instructions on the shared slot: no runtime helper that could allocate or lock.
static_assert(std::atomic<int64_t>::is_always_lock_free);

// Written with atomic additions by threads without a slot of their own: threads past the slot table and
// a thread's last frees after its slot was handed back.
extern constinit ThreadCounts shared_counts __attribute__((visibility("hidden")));
// This thread's slot, or &shared_counts: before the thread's first count (the slow path then takes a slot),
// when no slot was free and after the slot was handed back. Initial-exec: reading it never allocates.
extern constinit thread_local ThreadCounts *thread_counts __attribute__((tls_model("initial-exec"), visibility("hidden")));

void count_delta_slow(int32_t units, int32_t blocks);
struct Totals
{
  int64_t units, blocks;
};
// The sum over every slot; slots written meanwhile may be read at their figure of a moment ago.
Totals read_totals();

inline void count_delta(int32_t units, int32_t blocks)
{
  ThreadCounts *c = thread_counts;
  if (__builtin_expect(c == &shared_counts, 0))
    return count_delta_slow(units, blocks);
  c->units.store(c->units.load(std::memory_order_relaxed) + units, std::memory_order_relaxed);
  c->blocks.store(c->blocks.load(std::memory_order_relaxed) + blocks, std::memory_order_relaxed);
}

#if TMV_NO_MALLOC_INTERPOSE || !defined(__GLIBC__)
inline int32_t block_units(void *p) { return int32_t((c_usable_size(p) + 15) / 16); }
#else
// (c_usable_size(p) + 15) / 16 from the header word alone. Chunk sizes are multiples of 16: the usable
// part of a heap chunk (its size less 8) rounds up to size / 16 units, that of a chunk mapped on its own
// (its size less 16) to one unit less.
inline int32_t block_units(void *p)
{
  size_t head;
  __builtin_memcpy(&head, static_cast<const char *>(p) - sizeof(head), sizeof(head));
  return int32_t((head >> 4) - ((head >> 1) & 1));
}
#endif
inline void count_units(int32_t units) { count_delta(units, 1); }
inline void uncount_units(int32_t units) { count_delta(-units, -1); }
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
