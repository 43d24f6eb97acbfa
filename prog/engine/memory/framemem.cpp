// The per-thread frame allocator: a pointer-bump stack inside one block, spilling to tmpmem when full.
#include <memory/tmv_framemem.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <new>
#include <string.h>

constinit thread_local IMemAlloc *thread_framemem = nullptr;
// This is the frame allocator the thread created, while thread_framemem is what callers use and
// may point elsewhere. as_framemem returns one only while the two agree.
static thread_local FrameMemAlloc *own_framemem = nullptr;

static constexpr size_t DEFAULT_FRAMEMEM_SIZE = size_t(1) << 20;
static constexpr size_t THREADPOOL_FRAMEMEM_SIZE = size_t(512) << 10;

// The word before each block stores how far back the previous block's data lies, which lets
// stackFree step down without a separate list.
static inline uint32_t &distance_word(char *data) { return *(uint32_t *)(data - FrameMemAlloc::HEADER); }

// The allocator object sits at the start of the block it manages, so releasing the object's
// address releases the whole area.
FrameMemAlloc *FrameMemAlloc::create(void *block, size_t size)
{
  FrameMemAlloc *m = new (block) FrameMemAlloc;
  m->limit = (char *)block + size;
  m->reset();
  return m;
}

void FrameMemAlloc::reset()
{
  char *a = areaStart();
  *(uint32_t *)a = 0;
  // An empty stack has both pointers on the bottom marker, whose distance of 0 tells it apart from
  // a real block.
  state.cur_ptr = state.last_block = a + HEADER;
}

// All size arithmetic is 64-bit and checked against the room left before rounding, so huge requests spill.
void *FrameMemAlloc::stackAlloc(size_t size, size_t alignment)
{
  const uintptr_t lim = uintptr_t(limit);
  uintptr_t data = uintptr_t(state.cur_ptr) + HEADER;
  if (alignment > HEADER)
  {
    // Rejecting alignments as large as the area keeps the rounding sum below from wrapping.
    if (alignment >= lim - uintptr_t(areaStart()))
      return nullptr;
    data = (data + alignment - 1) / alignment * alignment;
  }
  if (data >= lim || size >= lim - data)
    return nullptr;
  // Sizes round up to 16: 1 becomes 16 and 17 becomes 32, which keeps cur_ptr aligned for the next
  // header.
  const size_t rounded = (size + 15) & ~size_t(15);
  if (rounded >= lim - data)
    return nullptr;
  const uintptr_t dist = data - uintptr_t(state.last_block);
  if (dist > UINT32_MAX)
    return nullptr;
  char *p = (char *)data;
  distance_word(p) = uint32_t(dist);
  state.last_block = p;
  state.cur_ptr = p + rounded;
  return p;
}

void FrameMemAlloc::stackFree(char *p)
{
  if (p < state.last_block && p >= sentinel())
    return; // freed out of order: reclaimed when the blocks above it go, or when the region ends
  if (p != state.last_block || p == sentinel())
  {
    TMV_FATAL("Framemem: free of %p, which is not an allocated block (last block %p)", (const void *)p,
      (const void *)state.last_block);
    return;
  }
  const uint32_t dist = distance_word(p);
  char *prev = p - dist;
  // A real block has a non-zero distance to an aligned predecessor at or above the bottom marker.
  // Anything else means the header was overwritten, and following it would corrupt the stack.
  if (state.cur_ptr < p || dist == 0 || prev < sentinel() || ((prev - areaStart()) & 15) != 0)
  {
    TMV_FATAL("Framemem: corrupt block header at %p", (const void *)(p - HEADER));
    return;
  }
  // The top returns to this block's header, so padding added below it for a large alignment stays
  // taken until a lower position is restored.
  state.cur_ptr = p - HEADER;
  state.last_block = prev;
}

size_t FrameMemAlloc::getSize(void *p)
{
  if (!p)
    return 0;
  if (!isInside(p))
    return tmpmem->getSize(p);
  // Only the top block's size can be worked out, as the gap up to cur_ptr, and it is the rounded
  // size: 20 requested bytes report 32. Blocks below the top report 0.
  return p == state.last_block ? size_t(state.cur_ptr - (char *)p) : 0;
}

void *FrameMemAlloc::alloc(size_t size)
{
  if (void *p = stackAlloc(size))
    return p;
  return tmpmem->alloc(size);
}

void *FrameMemAlloc::tryAlloc(size_t size)
{
  if (void *p = stackAlloc(size))
    return p;
  return tmpmem->tryAlloc(size);
}

void *FrameMemAlloc::allocAligned(size_t size, size_t alignment)
{
  if (void *p = stackAlloc(size, alignment < HEADER ? HEADER : alignment))
    return p;
  return tmpmem->allocAligned(size, alignment);
}

bool FrameMemAlloc::resizeInplace(void *ptr, size_t size)
{
  if (!ptr)
    return false;
  if (!isInside(ptr))
    return tmpmem->resizeInplace(ptr, size);
  char *p = (char *)ptr;
  // Only the top block can change size, since growing another would run into its neighbour.
  // Testing size before rounding it also keeps the addition from wrapping.
  if (p != state.last_block || p == sentinel() || size > size_t(limit - p))
    return false;
  const size_t rounded = (size + 15) & ~size_t(15);
  if (rounded > size_t(limit - p))
    return false;
  state.cur_ptr = p + rounded;
  return true;
}

void *FrameMemAlloc::realloc(void *ptr, size_t size)
{
  if (!ptr)
    return alloc(size);
  if (!isInside(ptr))
    return tmpmem->realloc(ptr, size);
  char *p = (char *)ptr;
  if (size == 0)
  {
    stackFree(p);
    return nullptr;
  }
  if (p > state.last_block || p == sentinel())
  {
    stackFree(p); // reports the bad pointer
    return nullptr;
  }
  if (resizeInplace(p, size))
    return p;
  char *n = (char *)stackAlloc(size);
  // The old size is not stored, so the copy is bounded by the distance to the new block, or to the
  // limit if the new one spilled. With p at offset 64 and n at 160, at most 96 bytes are copied,
  // so the ranges cannot overlap.
  const size_t extent = n ? size_t(n - p) : size_t(limit - p);
  if (!n)
    n = (char *)tmpmem->alloc(size);
  memcpy(n, p, size < extent ? size : extent);
  // With the new block above it on the stack, the old one is not the top and this call leaves it
  // in place. After a spill, it is popped if it was the top.
  stackFree(p);
  return n;
}

void FrameMemAlloc::free(void *p)
{
  if (!p)
    return;
  if (isInside(p))
    stackFree((char *)p);
  else
    tmpmem->free(p);
}

FrameMemAlloc *as_framemem()
{
  FrameMemAlloc *m = own_framemem;
  return (m && thread_framemem == m) ? m : nullptr;
}

IMemAlloc *alloc_thread_framemem(size_t size)
{
  G_ASSERT(!as_framemem());
  if (as_framemem())
    return tmpmem;
  if (size == 0)
    size = DEFAULT_FRAMEMEM_SIZE;
  const size_t min_size = sizeof(FrameMemAlloc) + 4 * FrameMemAlloc::HEADER;
  // The floor leaves room for the object and a few headers, so even a tiny request yields a
  // working stack.
  if (size < min_size)
    size = min_size;
  void *block = tmpmem->allocAligned(size, FrameMemAlloc::HEADER);
  FrameMemAlloc *m = FrameMemAlloc::create(block, size);
  own_framemem = m;
  thread_framemem = m;
  return m;
}

IMemAlloc *alloc_threadpool_framemem() { return alloc_thread_framemem(THREADPOOL_FRAMEMEM_SIZE); }

void free_thread_framemem()
{
  if (FrameMemAlloc *m = own_framemem)
  {
    own_framemem = nullptr;
    tmpmem->freeAligned(m);
  }
  // Pointing at tmpmem and not at null lets later frame allocations on this thread continue on the
  // general heap.
  thread_framemem = tmpmem;
}

void reset_framemem_impl()
{
  if (FrameMemAlloc *m = as_framemem())
    m->reset();
}

FramememScopedRegion::FramememScopedRegion()
{
  FrameMemAlloc *m = as_framemem();
  if (!m)
  {
    // Null pointers record that no frame allocator was active, and the destructor then restores
    // nothing.
    saved = {nullptr, nullptr};
    return;
  }
  G_ASSERT(IS_OUR_CUR_PTR(m, m->state.cur_ptr));
  saved = m->state;
}

FramememScopedRegion::~FramememScopedRegion()
{
  FrameMemAlloc *m = as_framemem();
  if (!m || !saved.cur_ptr)
    return;
  const FrameMemAlloc::State &p = saved;
  G_ASSERT(IS_OUR_CUR_PTR(m, p.cur_ptr));
  // Restoring both pointers at once drops the stack blocks made in the region without visiting
  // them. Blocks that spilled to tmpmem are unaffected and must be freed one by one.
  m->state = p;
}

FramememScopedValidator::FramememScopedValidator(const char *f, unsigned l) : file(f), line(l)
{
  FrameMemAlloc *m = as_framemem();
  lastBlock = m ? m->state.last_block : nullptr;
}

// If allocations and frees inside the scope are balanced, last_block ends where it began; a
// difference is logged and the state is left unchanged.
FramememScopedValidator::~FramememScopedValidator()
{
  FrameMemAlloc *m = as_framemem();
  char *now = m ? m->state.last_block : nullptr;
  if (now != lastBlock)
    logerr("Framemem: non-nesting lifetimes detected within validator at %s:%d! Expected last allocation at %p "
           "observed at %p.",
      file, int(line), (const void *)lastBlock, (const void *)now);
}

namespace
{
// The main thread's frame allocator, made before main and given back at exit (only by the thread that owns it).
struct RAIIThreadFramememAllocator
{
  FrameMemAlloc *made;
  RAIIThreadFramememAllocator()
  {
    alloc_thread_framemem(DEFAULT_FRAMEMEM_SIZE);
    made = as_framemem();
  }
  ~RAIIThreadFramememAllocator()
  {
    if (made && as_framemem() == made)
      free_thread_framemem();
  }
};
// The low priority number constructs this before objects of default priority and destroys it after
// them, so their constructors and destructors can use frame memory.
__attribute__((init_priority(103))) RAIIThreadFramememAllocator main_thread_framemem;
} // namespace
