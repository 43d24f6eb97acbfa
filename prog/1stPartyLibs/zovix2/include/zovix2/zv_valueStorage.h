// Where the value tree keeps its small blocks: payloads, shared storage headers and the element buffers of
// arrays and dictionaries come from the SDK's per-thread value pool (blocks of up to zv_pool::MAX_SIZE bytes;
// larger ones from the heap). ZvParserVal::Array and ZvParserVal::Dict stay the standard containers: the
// standard allocator of their two element types is specialized below, and behaves as the standard one does
// but for where a small buffer lives.
#pragma once
#include <zovix2/zv_types.h>
#include <stddef.h>
#include <stdint.h>
#include <new>
#include <type_traits>

class ZvParserVal;

namespace zv_pool
{
// Blocks of up to this many bytes come from the pool, larger ones from the heap.
constexpr size_t MAX_SIZE = 320;

void *alloc(size_t size);
void release(void *p, size_t size) noexcept;

// Standard allocator over the pool; equal instances are interchangeable.
template <typename T>
struct Allocator
{
  using value_type = T;
  using size_type = size_t;
  using difference_type = ptrdiff_t;
  using propagate_on_container_move_assignment = std::true_type;
  using is_always_equal = std::true_type;

  constexpr Allocator() noexcept = default;
  template <typename U>
  constexpr Allocator(const Allocator<U> &) noexcept
  {}
  T *allocate(size_t n)
  {
    if (n > MAX_SIZE / sizeof(T))
    {
      if (n > SIZE_MAX / sizeof(T))
        throw std::bad_array_new_length();
      return static_cast<T *>(::operator new(n * sizeof(T)));
    }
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
} // namespace zv_pool

// The element buffers of the tree's arrays and dictionaries (and of any other vector of these element types).
template <>
class std::allocator<ZvParserVal> : public zv_pool::Allocator<ZvParserVal>
{
public:
  constexpr allocator() noexcept = default;
  constexpr allocator(const allocator &) noexcept = default;
  template <typename U>
  constexpr allocator(const allocator<U> &) noexcept
  {}
};
template <>
class std::allocator<std::pair<zv::string, ZvParserVal>> : public zv_pool::Allocator<std::pair<zv::string, ZvParserVal>>
{
public:
  constexpr allocator() noexcept = default;
  constexpr allocator(const allocator &) noexcept = default;
  template <typename U>
  constexpr allocator(const allocator<U> &) noexcept
  {}
};
