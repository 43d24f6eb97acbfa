// An engine allocator that forwards every call to a real one and records the calls with their sizes and
// blocks: put in place of scriptmem, it shows which blocks reach the engine.
#pragma once
#include <memory/tmv_memBase.h>
#include <stddef.h>
#include <vector>

class RecordingMemAlloc final : public IMemAlloc
{
public:
  explicit RecordingMemAlloc(IMemAlloc *real) : real(real) {}

  void destroy() override {}
  bool isEmpty() override { return real->isEmpty(); }
  size_t getSize(void *p) override { return real->getSize(p); }
  void *alloc(size_t size) override
  {
    allocs.push_back(size);
    return real->alloc(size);
  }
  void *tryAlloc(size_t size) override
  {
    allocs.push_back(size);
    return real->tryAlloc(size);
  }
  void *allocAligned(size_t size, size_t alignment) override
  {
    allocs.push_back(size);
    return real->allocAligned(size, alignment);
  }
  bool resizeInplace(void *p, size_t size) override { return real->resizeInplace(p, size); }
  void *realloc(void *p, size_t size) override
  {
    reallocs.push_back({p, size});
    return real->realloc(p, size);
  }
  void free(void *p) override
  {
    frees.push_back(p);
    real->free(p);
  }
  void freeAligned(void *p) override
  {
    frees.push_back(p);
    real->freeAligned(p);
  }

  size_t calls() const { return allocs.size() + reallocs.size() + frees.size(); }
  void clear()
  {
    allocs.clear();
    reallocs.clear();
    frees.clear();
  }

  struct Realloc
  {
    void *p;
    size_t size;
  };
  IMemAlloc *real;
  std::vector<size_t> allocs;
  std::vector<Realloc> reallocs;
  std::vector<void *> frees;
};
