// The standard allocator over the C library heap: every engine allocator pointer leads to its one instance.
#pragma once
#include <memory/tmv_memBase.h>

class TmvStdMemoryAllocator : public IMemAlloc
{
public:
  constexpr TmvStdMemoryAllocator() = default;

  // Takes this object's own heap block off the usage counters and frees it; the process's instance stays.
  void destroy() override;
  bool isEmpty() override { return false; }
  size_t getSize(void *p) override;
  void *alloc(size_t size) override;
  void *tryAlloc(size_t size) override;
  // Alignment 0 gives a page-aligned block.
  void *allocAligned(size_t size, size_t alignment) override;
  bool resizeInplace(void *p, size_t size) override;
  void *realloc(void *p, size_t size) override;
  void free(void *p) override;
  void freeAligned(void *p) override;
};
