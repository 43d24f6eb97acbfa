#include "zv_valuePool.h"
#include "zv_nodeList.h"
#include "zv_poolRegions.h"
#include <mutex>
#include <stdint.h>
#include <stdlib.h>

#if defined(ZV_POOL_PLAIN_HEAP)

void *zv_pool::alloc(size_t size) { return ::operator new(size); }
void zv_pool::release(void *p, size_t) noexcept { ::operator delete(p); }
zv_pool::LargeTreeScope::LargeTreeScope(size_t) {}
zv_pool::LargeTreeScope::~LargeTreeScope() { (void)counted; }

#else

namespace
{
constexpr size_t GRAIN = 16;
constexpr int CLASSES = (int)(zv_pool::MAX_SIZE / GRAIN);
constexpr size_t SLAB_SIZE = zv_pool_regions::SLAB_SIZE;
constexpr size_t SLAB_HEADER = 64;
// A thread's list takes a quarter of its high water from the shared slabs at a time. A list that reaches its
// high water is set aside whole, and the list set aside before it goes back to the slabs. Blocks of up to 64
// bytes keep lists of 1024; larger ones of 64 KiB (the buffers of arrays and dictionaries).
constexpr unsigned high_water_of(size_t size) { return size <= 64 ? 1024u : (unsigned)(65536 / size); }

struct Slot
{
  Slot *next;
};

struct Slab
{
  Slab *prev, *next; // in its class's list of slabs that have free blocks
  Slot *free;       // freed blocks
  unsigned untouched; // blocks at the end never handed out yet
  unsigned freeCount, capacity, size;
  bool inRegion; // from zv_pool_regions, not the C heap
};
static_assert(sizeof(Slab) <= SLAB_HEADER);

struct SizeClass
{
  std::mutex lock;
  zv_pool::NodeList<Slab> partial; // slabs with at least one free block
  Slab *spare = nullptr;   // one wholly free slab kept back, so that a class near empty does not churn slabs
};
SizeClass classes[CLASSES];

inline int class_of(size_t size) { return size ? (int)((size - 1) / GRAIN) : 0; }
inline size_t block_size(int cls) { return (size_t)(cls + 1) * GRAIN; }
struct HighWaters
{
  unsigned of[CLASSES];
};
constexpr HighWaters HIGH_WATER = [] {
  HighWaters h{};
  for (int cls = 0; cls < CLASSES; ++cls)
    h.of[cls] = high_water_of((size_t)(cls + 1) * GRAIN);
  return h;
}();
inline Slab *slab_of(void *p) { return reinterpret_cast<Slab *>((uintptr_t)p & ~(uintptr_t)(SLAB_SIZE - 1)); }

Slab *new_slab(int cls, bool largeTree)
{
  void *mem = largeTree ? zv_pool_regions::take_slab() : nullptr;
  const bool inRegion = mem != nullptr;
  if (!mem && !(mem = aligned_alloc(SLAB_SIZE, SLAB_SIZE)))
    throw std::bad_alloc();
  Slab *s = static_cast<Slab *>(mem);
  s->inRegion = inRegion;
  s->size = (unsigned)block_size(cls);
  s->capacity = (unsigned)((SLAB_SIZE - SLAB_HEADER) / s->size);
  s->freeCount = s->capacity;
  s->untouched = s->capacity;
  s->free = nullptr;
  return s;
}

// Blocks a thread takes from the shared slabs in one go: freed blocks chained from head, or else a run of
// never used blocks (count of them at run), so that a new slab's memory is first written by its user.
struct Batch
{
  Slot *head = nullptr;
  char *run = nullptr;
  unsigned count = 0;
};

// Up to want blocks from one slab (at least one). Lock held.
Batch take(SizeClass &c, int cls, unsigned want, bool largeTree)
{
  Slab *s = c.partial.head;
  if (!s)
  {
    s = c.spare ? c.spare : new_slab(cls, largeTree);
    c.spare = nullptr;
    c.partial.push(s);
  }
  Batch b;
  if (s->free)
    for (; b.count < want && s->free; ++b.count)
    {
      Slot *slot = s->free;
      s->free = slot->next;
      slot->next = b.head;
      b.head = slot;
    }
  else
  {
    b.count = want < s->untouched ? want : s->untouched;
    b.run = reinterpret_cast<char *>(s) + SLAB_HEADER + (size_t)(s->capacity - s->untouched) * s->size;
    s->untouched -= b.count;
  }
  s->freeCount -= b.count;
  if (!s->freeCount)
    c.partial.remove(s);
  return b;
}

// Returns the chained blocks to their slabs; a slab that becomes wholly free goes back to its region, or to the
// heap (or becomes the spare). Lock held.
void give(SizeClass &c, Slot *head)
{
  while (head)
  {
    // A list freed in the order a tree was built holds runs of blocks of one slab: each run goes onto its slab's
    // free list at once, the slab's header touched once a run.
    Slab *s = slab_of(head);
    Slot *first = head, *last = head;
    unsigned count = 1;
    for (head = head->next; head && slab_of(head) == s; head = head->next)
    {
      last = head;
      ++count;
    }
    last->next = s->free;
    s->free = first;
    const unsigned before = s->freeCount;
    s->freeCount = before + count;
    if (before == 0)
      c.partial.push(s);
    if (s->freeCount == s->capacity)
    {
      c.partial.remove(s);
      if (s->inRegion)
        zv_pool_regions::give_slab(s);
      else if (!c.spare)
        c.spare = s;
      else
        ::free(s);
    }
  }
}

// The calling thread's lists. Plain data read through one thread-local access; the flusher below hands the
// blocks back when the thread ends, after which the thread works on the shared slabs directly.
enum : unsigned char
{
  CACHE_UNUSED,
  CACHE_LIVE,
  CACHE_ENDED
};
struct ThreadCache
{
  Slot *head[CLASSES];
  // Blocks the list may still take before it is full: HIGH_WATER.of[cls] less its length while the cache is live,
  // 0 before and after, so that the release's fast path needs no test of the state.
  unsigned room[CLASSES];
  char *run[CLASSES]; // never used blocks taken from a slab, runLeft[cls] of them
  unsigned runLeft[CLASSES];
  Slot *older[CLASSES]; // a full list set aside (HIGH_WATER.of[cls] blocks), used when the list runs dry
  unsigned largeTrees;  // LargeTreeScope nesting: new slabs come from the regions
  unsigned char state;
};
constinit thread_local ThreadCache cache = {};

struct CacheFlusher
{
  ~CacheFlusher()
  {
    ThreadCache &t = cache;
    for (int cls = 0; cls < CLASSES; ++cls)
    {
      for (; t.runLeft[cls]; --t.runLeft[cls], t.run[cls] += block_size(cls))
      {
        Slot *slot = reinterpret_cast<Slot *>(t.run[cls]);
        slot->next = t.head[cls];
        t.head[cls] = slot;
      }
      for (Slot **list : {&t.head[cls], &t.older[cls]})
        if (*list)
        {
          std::lock_guard<std::mutex> guard(classes[cls].lock);
          give(classes[cls], *list);
          *list = nullptr;
        }
      t.room[cls] = 0;
    }
    t.state = CACHE_ENDED;
  }
};

void start_cache(ThreadCache &t)
{
  static thread_local CacheFlusher flusher;
  (void)flusher;
  t.state = CACHE_LIVE;
  for (int cls = 0; cls < CLASSES; ++cls)
    t.room[cls] = HIGH_WATER.of[cls]; // the lists are empty until now
}

__attribute__((noinline)) void *alloc_slow(int cls)
{
  ThreadCache &t = cache;
  if (t.state == CACHE_UNUSED)
    start_cache(t);
  if (Slot *slot = t.older[cls])
  {
    t.older[cls] = nullptr;
    t.head[cls] = slot->next;
    t.room[cls] = 1;
    return slot;
  }
  SizeClass &c = classes[cls];
  std::lock_guard<std::mutex> guard(c.lock);
  Batch b = take(c, cls, t.state == CACHE_ENDED ? 1 : HIGH_WATER.of[cls] / 4, t.largeTrees != 0);
  if (b.run)
  {
    // The first block of the run is the answer, the rest stays with the thread (none once it has ended).
    t.run[cls] = b.run + block_size(cls);
    t.runLeft[cls] = b.count - 1;
    return b.run;
  }
  t.head[cls] = b.head->next;
  if (t.state == CACHE_LIVE)
    t.room[cls] = HIGH_WATER.of[cls] - (b.count - 1);
  return b.head;
}

__attribute__((noinline)) void release_slow(Slot *slot, int cls)
{
  ThreadCache &t = cache;
  if (t.state == CACHE_UNUSED)
    start_cache(t);
  SizeClass &c = classes[cls];
  if (t.state == CACHE_ENDED)
  {
    slot->next = nullptr;
    std::lock_guard<std::mutex> guard(c.lock);
    give(c, slot);
    return;
  }
  // The full list is set aside as it is (no walk over it), the one set aside before goes back: the blocks
  // freed last stay with the thread, they are the ones still in the cache.
  Slot *rest = t.older[cls];
  t.older[cls] = t.head[cls];
  slot->next = nullptr;
  t.head[cls] = slot;
  t.room[cls] = HIGH_WATER.of[cls] - 1;
  if (rest)
  {
    std::lock_guard<std::mutex> guard(c.lock);
    give(c, rest);
  }
}
} // namespace

zv_pool::LargeTreeScope::LargeTreeScope(size_t documentLength) : counted(documentLength >= LARGE_DOCUMENT)
{
  if (counted)
    ++cache.largeTrees;
}

zv_pool::LargeTreeScope::~LargeTreeScope()
{
  if (counted)
    --cache.largeTrees;
}

void *zv_pool::alloc(size_t size)
{
  const int cls = class_of(size);
  ThreadCache &t = cache;
  if (Slot *slot = t.head[cls])
  {
    t.head[cls] = slot->next;
    ++t.room[cls];
    return slot;
  }
  if (t.runLeft[cls])
  {
    char *p = t.run[cls];
    t.run[cls] = p + block_size(cls);
    --t.runLeft[cls];
    return p;
  }
  return alloc_slow(cls);
}

void zv_pool::release(void *p, size_t size) noexcept
{
  if (!p)
    return;
  const int cls = class_of(size);
  ThreadCache &t = cache;
  Slot *slot = static_cast<Slot *>(p);
  if (t.room[cls])
  {
    slot->next = t.head[cls];
    t.head[cls] = slot;
    --t.room[cls];
    return;
  }
  release_slow(slot, cls);
}

#endif
