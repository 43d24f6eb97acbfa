// Small fixed-size blocks for the value tree: payloads and the shared storage headers of strings,
// dictionaries and arrays. A decoded document is millions of such blocks made and freed together; the C
// heap pays for each one, this pool pops and pushes a per-thread list and goes to a shared list of 64 KiB
// slabs once per batch. A slab goes back to the heap when all its blocks are free, so a big tree's memory
// is returned once the tree is gone. Sanitizer builds use the plain heap so that they still see every block.
#pragma once
#include <stddef.h>
#include <memory>
#include <new>
#include <utility>

namespace zv_pool
{
// Blocks of up to this many bytes come from the pool, larger ones from the heap.
constexpr size_t MAX_SIZE = 64;

void *alloc(size_t size);
void release(void *p, size_t size) noexcept;

// Standard allocator over the pool (for std::allocate_shared); equal instances are interchangeable.
template <typename T>
struct Allocator
{
  using value_type = T;
  Allocator() = default;
  template <typename U>
  Allocator(const Allocator<U> &)
  {}
  T *allocate(size_t n)
  {
    if (n > MAX_SIZE / sizeof(T))
      return static_cast<T *>(::operator new(n * sizeof(T)));
    return static_cast<T *>(alloc(n * sizeof(T)));
  }
  void deallocate(T *p, size_t n) noexcept
  {
    if (n > MAX_SIZE / sizeof(T))
      ::operator delete(p);
    else
      release(p, n * sizeof(T));
  }
  template <typename U>
  bool operator==(const Allocator<U> &) const
  {
    return true;
  }
};

// std::make_shared with the storage header (and the object in it) from the pool.
template <typename T, typename... Args>
std::shared_ptr<T> make_shared(Args &&...args)
{
  return std::allocate_shared<T>(Allocator<T>(), std::forward<Args>(args)...);
}
} // namespace zv_pool
