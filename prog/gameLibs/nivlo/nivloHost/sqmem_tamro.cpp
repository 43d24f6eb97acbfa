// The per-VM allocator: a stack of up to eight freed blocks per 8-byte size class (8 to 160 bytes) in each
// context, lists of freed string blocks past those classes and of the compiler's arena blocks, everything else
// from scriptmem, and the process-wide counters of VM memory.
#include <nivlo/sqmem_tamro.h>
#include <nivlo/sqmemtrace.h>
#include <debug/tmv_fatal.h>
#include <memory/tmv_memBase.h>
#include <string.h>
#if SQMEM_CHECKED_BLOCKS
#include <mutex>
#include <unordered_map>
#endif

namespace
{
constexpr int SIZE_CLASSES = 20;
constexpr unsigned BLOCKS_PER_CLASS = 8;
constexpr size_t MAX_CACHED_SIZE = SIZE_CLASSES * 8;
// Arena blocks given back are kept for the next compile up to what the compile that gave them back had out at
// its peak, so one of the same size takes none from the C library again; never less than the floor, never
// more than the ceiling.
constexpr size_t ARENA_BYTES_KEPT = size_t(128) << 20;
constexpr size_t ARENA_BYTES_KEPT_MAX = size_t(512) << 20;
constexpr size_t MAX_KEPT_STRING_SIZE = 512;
constexpr int STRING_CLASSES = int(MAX_KEPT_STRING_SIZE - MAX_CACHED_SIZE) / 8;
constexpr size_t STRING_BYTES_KEPT = size_t(32) << 20;

// Relaxed on purpose: no locked instruction on the fast path (see sqmemtrace.h).
constexpr auto relaxed = std::memory_order_relaxed;

std::atomic<uint64_t> huge_alloc_size_threshold{8388608};
std::atomic<sqmemtrace::HugeAllocHook> huge_alloc_hook_cb{nullptr};
} // namespace

// A kept arena or string block: its first bytes link it to the next one.
struct KeptBlock
{
  KeptBlock *next;
};

struct SQAllocContextT
{
  unsigned cachedCount[SIZE_CLASSES];
  void *cachedBlocks[SIZE_CLASSES][BLOCKS_PER_CLASS];
  SQVM *vm;
  KeptBlock *arenaBlocks; // all of arenaBlockSize (aligned) bytes
  size_t arenaBlockSize;
  size_t arenaBytesKept;
  KeptBlock *stringBlocks[STRING_CLASSES]; // by aligned size past MAX_CACHED_SIZE, 8 bytes a class
  size_t stringBytesKept;
  size_t arenaBytesOut;     // blocks handed out through sq_vm_alloc_arena_block and not given back
  size_t arenaBytesOutPeak; // the most out at once since none was last out
  size_t bytesInUse;        // aligned bytes of this context's live blocks, counted as mem_used counts them
};

namespace sqmemtrace
{
std::atomic<uint32_t> mem_used{0};
std::atomic<uint32_t> mem_used_max{0};
std::atomic<uint32_t> mem_cur_ptrs{0};
std::atomic<uint32_t> mem_max_ptrs{0};

int set_huge_alloc_threshold(int threshold)
{
  int prev = int(huge_alloc_size_threshold.load(relaxed));
  huge_alloc_size_threshold.store(uint64_t(int64_t(threshold)), relaxed);
  return prev;
}

void set_huge_alloc_hook(HugeAllocHook hook, unsigned threshold)
{
  huge_alloc_hook_cb.store(hook, relaxed);
  huge_alloc_size_threshold.store(threshold, relaxed);
}
} // namespace sqmemtrace

namespace
{
using namespace sqmemtrace;

// n + 7 beyond SIZE_MAX: no such block can exist, so it goes to scriptmem unrounded and fails there.
inline bool wraps_when_aligned(size_t n) { return n > SIZE_MAX - 7; }
inline size_t align8(size_t n) { return (n + 7) & ~size_t(7); }
// The size class of an aligned size, -1 for 0 and for sizes above the largest class.
inline int size_class(size_t s) { return (s != 0 && s <= MAX_CACHED_SIZE) ? int(s / 8) - 1 : -1; }
// The string list of an aligned size, -1 for the sizes the small classes serve and for those past the lists.
inline int string_class(size_t s)
{
  return (s > MAX_CACHED_SIZE && s <= MAX_KEPT_STRING_SIZE) ? int((s - MAX_CACHED_SIZE) / 8) - 1 : -1;
}

inline void raise_max(std::atomic<uint32_t> &max, uint32_t v)
{
  if (v > max.load(relaxed))
    max.store(v, relaxed);
}
inline void add_used(uint32_t delta)
{
  uint32_t v = mem_used.load(relaxed) + delta;
  mem_used.store(v, relaxed);
}
inline void add_ptrs(uint32_t delta) { mem_cur_ptrs.store(mem_cur_ptrs.load(relaxed) + delta, relaxed); }

inline void call_hook_if_huge(SQAllocContextT *ctx, size_t s)
{
  if (!ctx->vm)
    return;
  HugeAllocHook hook = huge_alloc_hook_cb.load(relaxed);
  uint64_t threshold = huge_alloc_size_threshold.load(relaxed);
  if (hook && uint64_t(s) >= threshold)
    hook(unsigned(s), unsigned(threshold), ctx->vm);
}

#if SQMEM_CHECKED_BLOCKS
// Checked build: the caches stay empty and every live block is known with its aligned size.
constexpr bool caching = false;

struct LiveBlocks
{
  std::mutex mutex;
  std::unordered_map<void *, size_t> sizes;
};
LiveBlocks &live_blocks()
{
  static LiveBlocks *blocks = new LiveBlocks; // never destroyed: blocks may be freed during exit
  return *blocks;
}
void note_alloc(void *p, size_t s)
{
  if (!p)
    return;
  LiveBlocks &lb = live_blocks();
  std::lock_guard<std::mutex> g(lb.mutex);
  lb.sizes[p] = s;
}
void note_free(void *p, size_t s)
{
  if (!p)
    return;
  LiveBlocks &lb = live_blocks();
  std::lock_guard<std::mutex> g(lb.mutex);
  auto it = lb.sizes.find(p);
  if (it == lb.sizes.end())
    TMV_FATAL("script VM block %p given back but not allocated by the VM allocator", p);
  else if (it->second != s)
    TMV_FATAL("script VM block %p given back with size %llu, allocated with %llu", p, (unsigned long long)s,
      (unsigned long long)it->second);
  lb.sizes.erase(p);
}
#else
constexpr bool caching = true;
inline void note_alloc(void *, size_t) {}
inline void note_free(void *, size_t) {}
#endif

inline void *take_cached(SQAllocContextT *ctx, int cls)
{
  if (!caching || cls < 0 || ctx->cachedCount[cls] == 0)
    return nullptr;
  return ctx->cachedBlocks[cls][--ctx->cachedCount[cls]];
}
inline bool put_cached(SQAllocContextT *ctx, int cls, void *p)
{
  if (!caching || cls < 0 || ctx->cachedCount[cls] >= BLOCKS_PER_CLASS)
    return false;
  ctx->cachedBlocks[cls][ctx->cachedCount[cls]++] = p;
  return true;
}

// A block taken from a list the context keeps, counted as sq_vm_malloc counts a block.
void count_kept_block_taken(SQAllocContextT *ctx, size_t s)
{
  ctx->bytesInUse += s;
  add_used(uint32_t(s));
  raise_max(mem_used_max, mem_used.load(relaxed));
  add_ptrs(1);
  raise_max(mem_max_ptrs, mem_cur_ptrs.load(relaxed));
  call_hook_if_huge(ctx, s);
}
// A block put on a list the context keeps: not in use, counted as sq_vm_free counts a block.
void count_kept_block_given_back(SQAllocContextT *ctx, size_t s)
{
  ctx->bytesInUse -= s;
  add_ptrs(uint32_t(-1));
  add_used(uint32_t(0) - uint32_t(s));
}

void *engine_alloc(size_t s)
{
  void *p = scriptmem->alloc(s);
  note_alloc(p, s);
  return p;
}
void engine_free(void *p, size_t s)
{
  note_free(p, s);
  scriptmem->free(p);
}

void free_kept_blocks(KeptBlock *&list, size_t s)
{
  while (KeptBlock *b = list)
  {
    list = b->next;
    engine_free(b, s);
  }
}
} // namespace

void sq_vm_init_alloc_context(SQAllocContextT **out)
{
  SQAllocContextT *ctx = static_cast<SQAllocContextT *>(midmem->alloc(sizeof(SQAllocContextT)));
  for (unsigned &count : ctx->cachedCount)
    count = 0;
  ctx->vm = nullptr;
  ctx->arenaBlocks = nullptr;
  ctx->arenaBlockSize = 0;
  ctx->arenaBytesKept = 0;
  for (KeptBlock *&list : ctx->stringBlocks)
    list = nullptr;
  ctx->stringBytesKept = 0;
  ctx->arenaBytesOut = 0;
  ctx->arenaBytesOutPeak = 0;
  ctx->bytesInUse = 0;
  *out = ctx;
}

size_t sq_vm_alloc_context_bytes_in_use(const SQAllocContextT *ctx) { return ctx ? ctx->bytesInUse : 0; }

void sq_vm_assign_to_alloc_context(SQAllocContextT *ctx, SQVM *vm)
{
  G_ASSERT(ctx);
  if (!ctx)
    return;
  G_ASSERT(!ctx->vm);
  ctx->vm = vm;
}

void sq_vm_destroy_alloc_context(SQAllocContextT **ctx)
{
  G_ASSERT_TEXT(ctx && *ctx, "ctx");
  if (!ctx || !*ctx)
    return;
  SQAllocContextT *c = *ctx;
  for (int cls = 0; cls < SIZE_CLASSES; cls++)
  {
    for (unsigned i = 0; i < c->cachedCount[cls]; i++)
      scriptmem->free(c->cachedBlocks[cls][i]);
    c->cachedCount[cls] = 0;
  }
  free_kept_blocks(c->arenaBlocks, c->arenaBlockSize);
  for (int cls = 0; cls < STRING_CLASSES; cls++)
    free_kept_blocks(c->stringBlocks[cls], MAX_CACHED_SIZE + 8 * size_t(cls + 1));
  midmem->free(c);
  *ctx = nullptr;
}

void *sq_vm_malloc(SQAllocContextT *ctx, size_t size)
{
  if (__builtin_expect(wraps_when_aligned(size), 0))
    return scriptmem->alloc(size);
  size_t s = align8(size);
  add_used(uint32_t(s));
  raise_max(mem_used_max, mem_used.load(relaxed));
  add_ptrs(1);
  raise_max(mem_max_ptrs, mem_cur_ptrs.load(relaxed));
  if (ctx)
  {
    ctx->bytesInUse += s;
    call_hook_if_huge(ctx, s);
    if (void *p = take_cached(ctx, size_class(s)))
      return p;
  }
  return engine_alloc(s);
}

void sq_vm_free(SQAllocContextT *ctx, void *p, size_t size)
{
  if (!p)
    return;
  size_t s = align8(size);
  add_ptrs(uint32_t(-1));
  add_used(uint32_t(0) - uint32_t(s));
  if (ctx)
    ctx->bytesInUse -= s;
  if (ctx && put_cached(ctx, size_class(s), p))
    return;
  engine_free(p, s);
}

void *sq_vm_realloc(SQAllocContextT *ctx, void *p, size_t oldsize, size_t size)
{
  if (__builtin_expect(wraps_when_aligned(size), 0))
    return scriptmem->realloc(p, size);
  size_t s = align8(size);
  size_t t = align8(oldsize);
  if (s == t)
    return p;
  add_used(uint32_t(s) - uint32_t(t));
  if (s != 0)
  {
    raise_max(mem_used_max, mem_used.load(relaxed));
    if (!p)
      add_ptrs(1);
  }
  else if (p)
    add_ptrs(uint32_t(-1));

  if (ctx)
  {
    ctx->bytesInUse += s - t;
    call_hook_if_huge(ctx, s);
    if (void *block = take_cached(ctx, size_class(s)))
    {
      if (p)
        memcpy(block, p, t < s ? t : s);
      if (p && !put_cached(ctx, size_class(t), p))
        engine_free(p, t);
      return block;
    }
  }
  note_free(p, t);
  void *q = scriptmem->realloc(p, s);
  note_alloc(q, s);
  return q;
}

namespace
{
size_t arena_keep_limit(const SQAllocContextT *ctx)
{
  const size_t followed = ctx->arenaBytesOutPeak > ARENA_BYTES_KEPT ? ctx->arenaBytesOutPeak : ARENA_BYTES_KEPT;
  return followed < ARENA_BYTES_KEPT_MAX ? followed : ARENA_BYTES_KEPT_MAX;
}

void keep_arena_block(SQAllocContextT *ctx, void *p, size_t s)
{
  count_kept_block_given_back(ctx, s);
  KeptBlock *b = static_cast<KeptBlock *>(p);
  b->next = ctx->arenaBlocks;
  ctx->arenaBlocks = b;
  ctx->arenaBlockSize = s;
  ctx->arenaBytesKept += s;
}

// Nothing is out any more: what is kept beyond the limit of this round goes back, and the next round's
// peak starts from zero.
void end_arena_round(SQAllocContextT *ctx)
{
  const size_t limit = arena_keep_limit(ctx);
  while (ctx->arenaBlocks && ctx->arenaBytesKept > limit)
  {
    KeptBlock *b = ctx->arenaBlocks;
    ctx->arenaBlocks = b->next;
    ctx->arenaBytesKept -= ctx->arenaBlockSize;
    engine_free(b, ctx->arenaBlockSize);
  }
  ctx->arenaBytesOutPeak = 0;
}
} // namespace

void *sq_vm_alloc_arena_block(SQAllocContextT *ctx, size_t size)
{
  if (ctx && !wraps_when_aligned(size))
  {
    ctx->arenaBytesOut += align8(size);
    if (ctx->arenaBytesOut > ctx->arenaBytesOutPeak)
      ctx->arenaBytesOutPeak = ctx->arenaBytesOut;
  }
  if (!ctx || !ctx->arenaBlocks || wraps_when_aligned(size) || align8(size) != ctx->arenaBlockSize)
    return sq_vm_malloc(ctx, size);
  const size_t s = ctx->arenaBlockSize;
  count_kept_block_taken(ctx, s);
  KeptBlock *b = ctx->arenaBlocks;
  ctx->arenaBlocks = b->next;
  ctx->arenaBytesKept -= s;
  return b;
}

void sq_vm_free_arena_block(SQAllocContextT *ctx, void *p, size_t size)
{
  const size_t s = align8(size);
  const bool counted = ctx && p && !wraps_when_aligned(size);
  if (counted)
    ctx->arenaBytesOut -= s < ctx->arenaBytesOut ? s : ctx->arenaBytesOut;
  const bool keep = caching && counted && s >= sizeof(KeptBlock) &&
                    (!ctx->arenaBlocks || s == ctx->arenaBlockSize) && ctx->arenaBytesKept + s <= arena_keep_limit(ctx);
  if (!keep)
    sq_vm_free(ctx, p, size);
  else
    keep_arena_block(ctx, p, s);
  if (counted && ctx->arenaBytesOut == 0)
    end_arena_round(ctx);
}

void *sq_vm_alloc_string_block(SQAllocContextT *ctx, size_t size)
{
  const int cls = ctx && !wraps_when_aligned(size) ? string_class(align8(size)) : -1;
  if (cls < 0 || !ctx->stringBlocks[cls])
    return sq_vm_malloc(ctx, size);
  const size_t s = align8(size);
  count_kept_block_taken(ctx, s);
  KeptBlock *b = ctx->stringBlocks[cls];
  ctx->stringBlocks[cls] = b->next;
  ctx->stringBytesKept -= s;
  return b;
}

void sq_vm_free_string_block(SQAllocContextT *ctx, void *p, size_t size)
{
  const size_t s = align8(size);
  const int cls = caching && ctx && p && !wraps_when_aligned(size) ? string_class(s) : -1;
  if (cls < 0 || ctx->stringBytesKept + s > STRING_BYTES_KEPT)
  {
    sq_vm_free(ctx, p, size);
    return;
  }
  count_kept_block_given_back(ctx, s);
  KeptBlock *b = static_cast<KeptBlock *>(p);
  b->next = ctx->stringBlocks[cls];
  ctx->stringBlocks[cls] = b;
  ctx->stringBytesKept += s;
}
