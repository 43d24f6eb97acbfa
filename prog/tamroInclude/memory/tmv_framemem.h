// Per-thread stack allocator for short-lived memory, with scoped regions that free everything made inside.
#pragma once
#include <memory/tmv_memBase.h>
#include <stdint.h>

// Blocks are a 16-byte header (first word: distance back to the previous block's data) and data rounded up
// to 16 bytes. The object sits at the start of its memory block; the area follows it up to `limit`.
class FrameMemAlloc final : public IMemAlloc
{
public:
  static constexpr size_t HEADER = 16;

  struct State
  {
    char *cur_ptr;    // first free byte of the area
    char *last_block; // data address of the most recent block still on the stack
  };
  State state;
  char *limit; // one past the end of the area

  // Places the allocator at the start of `block` (`size` bytes) and writes the sentinel.
  static FrameMemAlloc *create(void *block, size_t size);

  char *areaStart() const { return (char *)this + area_offset(); }
  char *sentinel() const { return areaStart() + HEADER; }
  bool isInside(const void *p) const { return (const char *)p >= areaStart() && (const char *)p < limit; }
  // Empties the area at once.
  void reset();

  void destroy() override {}
  // True when no block is on the stack.
  bool isEmpty() override { return state.cur_ptr == sentinel(); }
  size_t getSize(void *p) override;
  void *alloc(size_t size) override;
  void *tryAlloc(size_t size) override;
  void *allocAligned(size_t size, size_t alignment) override;
  bool resizeInplace(void *p, size_t size) override;
  void *realloc(void *p, size_t size) override;
  void free(void *p) override;
  void freeAligned(void *p) override { free(p); }

  // Stack allocation with the data address at a multiple of `alignment` (at least 16); null when it does
  // not fit the area.
  void *stackAlloc(size_t size, size_t alignment = HEADER);
  void stackFree(char *p);

private:
  static constexpr size_t area_offset() { return (sizeof(FrameMemAlloc) + 15) & ~size_t(15); }
};

// The calling thread's frame allocator, or `tmpmem` for a thread that has none.
extern constinit thread_local IMemAlloc *thread_framemem;
inline IMemAlloc *framemem_ptr()
{
  IMemAlloc *m = thread_framemem;
  return m ? m : (thread_framemem = tmpmem);
}
// The calling thread's own frame allocator, null when it has none.
FrameMemAlloc *as_framemem();

// Makes the calling thread's frame allocator from `size` bytes of `tmpmem` (0: 1 MiB). A thread that already
// has one gets an assertion and `tmpmem` back.
IMemAlloc *alloc_thread_framemem(size_t size = 0);
// The same with 512 KiB, for worker threads of a pool.
IMemAlloc *alloc_threadpool_framemem();
void free_thread_framemem();
void reset_framemem_impl();

#define IS_OUR_CUR_PTR(m, p) ((p) >= (m)->areaStart() + FrameMemAlloc::HEADER && (p) <= (m)->limit)

// Frees everything allocated on this thread's frame allocator inside the scope. Scopes must nest.
class FramememScopedRegion
{
public:
  FramememScopedRegion();
  ~FramememScopedRegion();
  FramememScopedRegion(const FramememScopedRegion &) = delete;
  FramememScopedRegion &operator=(const FramememScopedRegion &) = delete;

private:
  FrameMemAlloc::State saved;
};

// Logs an error when the scope ends with another last block than it began with.
class FramememScopedValidator
{
public:
  FramememScopedValidator(const char *file, unsigned line);
  ~FramememScopedValidator();
  FramememScopedValidator(const FramememScopedValidator &) = delete;
  FramememScopedValidator &operator=(const FramememScopedValidator &) = delete;

private:
  char *lastBlock;
  const char *file;
  unsigned line;
};
