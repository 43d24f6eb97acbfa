// A heap allocator for tests that counts its calls, can refuse realloc and can grant in-place resizes.
#pragma once
#include <memory/tmv_memBase.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

class CountingAlloc final : public IMemAlloc
{
public:
  int allocs = 0, frees = 0, reallocs = 0, inplaceTries = 0;
  bool reallocYieldsNothing = false;
  size_t slack = 0; // every block really holds at least this many bytes, so in-place growth up to it works

  long live() const { return long(allocs) - frees; }

  void destroy() override {}
  bool isEmpty() override { return live() == 0; }
  size_t getSize(void *p) override { return p ? hdr(p)->size : 0; }
  void *alloc(size_t size) override
  {
    allocs++;
    return make(size);
  }
  void *tryAlloc(size_t size) override { return alloc(size); }
  void *allocAligned(size_t size, size_t) override { return alloc(size); }
  bool resizeInplace(void *p, size_t size) override
  {
    inplaceTries++;
    if (!p || size > hdr(p)->room)
      return false;
    hdr(p)->size = size;
    return true;
  }
  void *realloc(void *p, size_t size) override
  {
    reallocs++;
    if (reallocYieldsNothing)
      return nullptr;
    if (!p)
      return alloc(size);
    void *n = make(size);
    memcpy(n, p, hdr(p)->size < size ? hdr(p)->size : size);
    ::free(hdr(p));
    return n;
  }
  void free(void *p) override
  {
    if (!p)
      return;
    frees++;
    ::free(hdr(p));
  }
  void freeAligned(void *p) override { free(p); }

private:
  struct alignas(16) Hdr
  {
    size_t size, room;
  };
  static Hdr *hdr(void *p) { return static_cast<Hdr *>(p) - 1; }
  void *make(size_t size)
  {
    size_t room = size > slack ? size : slack;
    Hdr *h = static_cast<Hdr *>(malloc(sizeof(Hdr) + room));
    h->size = size;
    h->room = room;
    return h + 1;
  }
};
