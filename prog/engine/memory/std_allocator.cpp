// The standard allocator, the engine's global allocator pointers and the out-of-memory loop.
#include "mem_heap.h"
#include "std_alloc_paths.h"
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <memory/tmv_memStats.h>
#include <stdint.h>

// Constant-initialised: valid before any static initialiser of the program runs, never reset.
constinit TmvStdMemoryAllocator tmv_std_allocator;

// These pointers start from a constant address, so static initialisers in other files can allocate
// through them whatever order they run in.
IMemAlloc *stdmem = &tmv_std_allocator;
IMemAlloc *tmpmem = &tmv_std_allocator;
IMemAlloc *inimem = &tmv_std_allocator;
IMemAlloc *midmem = &tmv_std_allocator;
IMemAlloc *strmem = &tmv_std_allocator;
IMemAlloc *uimem = &tmv_std_allocator;
IMemAlloc *globmem = &tmv_std_allocator;
IMemAlloc *scriptmem = &tmv_std_allocator;
IMemAlloc *defaultmem = &tmv_std_allocator;

// Returning true asks for the failed request to be tried again; false, or no hook at all, gives
// up.
bool (*tsg_on_out_of_memory)(size_t size) = nullptr;

namespace
{
// Shared by every failing allocation; not locked (the process is about to end).
char oom_stats_text[2048];

// The hook is read anew on every attempt: it may be changed while an allocation keeps failing.
bool oom_hook_released_memory(size_t size)
{
  // One copy serves both the null test and the call, so a change in between cannot lead to a call
  // through null.
  bool (*hook)(size_t) = tsg_on_out_of_memory;
  return hook && hook(size);
}

// heap_call may run many times, as nothing limits the attempts while the hook returns true. Only
// the successful attempt is counted, since counted() skips null.
template <typename F>
void *retry_while_hook_releases(size_t size, F &&heap_call)
{
  for (;;)
  {
    if (void *p = tmv_heap::counted(heap_call()))
      return p;
    if (!oom_hook_released_memory(size))
      return nullptr;
  }
}

__attribute__((cold)) void log_final_memory_stats()
{
  get_memory_stats(oom_stats_text, int(sizeof(oom_stats_text)));
  logmessage(LOGLEVEL_DEBUG, "on mem finished: %s", (const char *)oom_stats_text);
}

__attribute__((cold, noinline)) void *out_of_memory(size_t size)
{
  log_final_memory_stats();
  TMV_FATAL("Not enough memory to alloc %llu bytes", (unsigned long long)size);
  return nullptr;
}
} // namespace

void *tmv_std::alloc(size_t size)
{
  // c_malloc and not malloc: the interposed malloc counts its block itself, and the retry helper
  // would then count it a second time.
  if (void *p = retry_while_hook_releases(size, [size] { return tmv_heap::c_malloc(size); }))
    return p;
  return out_of_memory(size);
}

void *tmv_std::alloc_aligned(size_t size, size_t alignment)
{
  // Alignment 0 asks for a page-aligned block.
  auto heap_call = [=] { return alignment ? tmv_heap::c_memalign(alignment, size) : tmv_heap::c_valloc(size); };
  if (void *p = retry_while_hook_releases(size, heap_call))
    return p;
  log_final_memory_stats();
  TMV_FATAL("Not enough memory to alloc %llu bytes (alignment: %u)", (unsigned long long)size, unsigned(alignment));
  return nullptr;
}

void *tmv_std::alloc_zeroed(size_t count, size_t size)
{
  const size_t total = zeroed_size(count, size);
  // The product is worked out beforehand, so an overflow such as 2^62 x 8 arrives as the largest
  // size and fails, instead of wrapping to a small block.
  if (void *p = retry_while_hook_releases(total, [total] { return tmv_heap::c_calloc(1, total); }))
    return p;
  return out_of_memory(total);
}

void *tmv_std::realloc(void *p, size_t size)
{
  for (;;)
  {
    // The retry helper does not fit here: realloc_counted does its own counting, and null for size
    // 0 means the block was freed, not that the call failed. After a real failure p is still
    // valid, so the next attempt may pass it again.
    void *r = tmv_heap::realloc_counted(p, size);
    if (r || size == 0)
      return r;
    if (!oom_hook_released_memory(size))
      break;
  }
  log_final_memory_stats();
  TMV_FATAL("Not enough memory in realloc(%p,%llu) call", p, (unsigned long long)size);
  return nullptr;
}

void TmvStdMemoryAllocator::destroy()
{
  // The global object is not a heap block and must never reach free; another instance is released
  // as raw heap memory, with no destructor run.
  if (this != &tmv_std_allocator)
    tmv_heap::free_counted(this);
}

size_t TmvStdMemoryAllocator::getSize(void *p) { return p ? tmv_heap::c_usable_size(p) : 0; }
void *TmvStdMemoryAllocator::alloc(size_t size) { return tmv_std::alloc(size); }
// One attempt only: no hook and no fatal error, so the caller must check for null.
void *TmvStdMemoryAllocator::tryAlloc(size_t size) { return tmv_heap::counted(tmv_heap::c_malloc(size)); }
void *TmvStdMemoryAllocator::allocAligned(size_t size, size_t alignment)
{
  return tmv_std::alloc_aligned(size, alignment);
}
bool TmvStdMemoryAllocator::resizeInplace(void *p, size_t size)
{
  // Size 0 reports success and leaves the block as it is; null with any other size fails.
  if (!p || !size)
    return size == 0;
  // Nothing moves and no counter changes, as blocks are counted by usable size: one with 24 usable
  // bytes takes any size up to 24.
  return tmv_heap::c_usable_size(p) >= size;
}
void *TmvStdMemoryAllocator::realloc(void *p, size_t size) { return tmv_std::realloc(p, size); }
void TmvStdMemoryAllocator::free(void *p) { tmv_heap::free_counted(p); }
void TmvStdMemoryAllocator::freeAligned(void *p) { tmv_heap::free_counted(p); }
