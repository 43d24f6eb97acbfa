// The engine's allocator interface and its global allocators.
#pragma once
#include <stddef.h>

class IMemAlloc
{
public:
  virtual void destroy() = 0;
  virtual bool isEmpty() = 0;
  virtual size_t getSize(void *p) = 0;
  // Never returns null: a failed allocation ends in the out-of-memory loop and a fatal error.
  virtual void *alloc(size_t size) = 0;
  virtual void *tryAlloc(size_t size) = 0;
  virtual void *allocAligned(size_t size, size_t alignment) = 0;
  virtual bool resizeInplace(void *p, size_t size) = 0;
  virtual void *realloc(void *p, size_t size) = 0;
  virtual void free(void *p) = 0;
  virtual void freeAligned(void *p) = 0;

protected:
  ~IMemAlloc() = default;
};

// All of these point to the one standard allocator over the process heap.
extern IMemAlloc *stdmem;
extern IMemAlloc *tmpmem;
extern IMemAlloc *inimem;
extern IMemAlloc *midmem;
extern IMemAlloc *strmem;
extern IMemAlloc *uimem;
extern IMemAlloc *globmem;
extern IMemAlloc *scriptmem;
extern IMemAlloc *defaultmem;

// Called while an allocation that may not fail keeps failing; true means "memory was released, try again".
extern bool (*tsg_on_out_of_memory)(size_t size);

extern "C"
{
  void *memalloc(size_t size);
  void memfree_anywhere(void *p);
  void *memalloc_default(size_t size);
  void memfree_default(void *p);
  void *memalloc_aligned_default(size_t size, size_t alignment);
  void memfree_aligned_default(void *p);
  void *memrealloc_default(void *p, size_t size);
  bool memresizeinplace_default(void *p, size_t size);
  void *memcalloc_default(size_t count, size_t size);
}

char *str_dup(const char *s, IMemAlloc *a);

namespace tq_profiler
{
void *unprofiled_mem_alloc(size_t size);
void unprofiled_mem_free(void *p);
} // namespace tq_profiler
