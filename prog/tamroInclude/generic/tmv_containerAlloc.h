// Allocator policies of the engine containers and the element helpers they share.
//
// A policy is a type with `static IMemAlloc *get()`: the allocator a container starts with. The container
// keeps that pointer itself (it can be changed per object), so a block always goes back to the allocator
// that gave it out.
#pragma once
#include <memory/tmv_memBase.h>
#include <stdint.h>
#include <string.h>
#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace tmv
{
struct DefaultMemAlloc
{
  static IMemAlloc *get() { return defaultmem; }
};
struct MidmemAlloc
{
  static IMemAlloc *get() { return midmem; }
};
struct StrmemAlloc
{
  static IMemAlloc *get() { return strmem; }
};
struct TmpmemAlloc
{
  static IMemAlloc *get() { return tmpmem; }
};
struct InimemAlloc
{
  static IMemAlloc *get() { return inimem; }
};

// Types whose objects may be moved to another address with memcpy (the old copy is then simply dropped).
// Containers grow such elements with the allocator's realloc; other types are moved one by one.
template <typename T>
struct is_trivially_relocatable : std::bool_constant<std::is_trivially_copyable_v<T>>
{};
template <typename T>
inline constexpr bool is_trivially_relocatable_v = is_trivially_relocatable<T>::value;

// The growth rule of every engine container, in bytes: the capacity doubles while the used size is at most
// 4095 bytes, then grows by half, and is never below 16 bytes. `used` and `need` count elements; the rule
// is computed from the used count, not from the capacity. With 4-byte elements the minimum is 4 elements
// and doubling applies up to 1023 elements.
constexpr uint32_t container_min_capacity(size_t elem_size) { return elem_size >= 16 ? 1u : uint32_t(16 / elem_size); }
constexpr uint32_t container_doubling_limit(size_t elem_size) { return uint32_t(4095 / elem_size); }
constexpr uint32_t container_grown_capacity(uint32_t used, uint32_t need, size_t elem_size)
{
  uint64_t cap = 0;
  if (used == 0)
    cap = need;
  else
  {
    cap = used <= container_doubling_limit(elem_size) ? uint64_t(used) * 2 : used + (uint64_t(used) + 1) / 2;
    if (cap < need)
      cap = need;
  }
  if (cap < container_min_capacity(elem_size))
    cap = container_min_capacity(elem_size);
  return cap > UINT32_MAX ? UINT32_MAX : uint32_t(cap);
}

namespace detail
{
// Moves `n` live objects from `src` to uninitialised `dst` (non-overlapping) and ends them at `src`.
template <typename T>
inline void relocate(T *dst, T *src, uint32_t n)
{
  if constexpr (is_trivially_relocatable_v<T>)
  {
    if (n)
      memcpy(static_cast<void *>(dst), static_cast<const void *>(src), size_t(n) * sizeof(T));
  }
  else
  {
    for (uint32_t i = 0; i < n; i++)
    {
      ::new (static_cast<void *>(dst + i)) T(std::move(src[i]));
      src[i].~T();
    }
  }
}

// Moves `n` elements from the block `old` (null for none) of `a` into a block of `cap` elements of `a` and
// returns it: realloc for memcpy-movable types, and allocate, move and release when realloc yields nothing
// or the type must be moved one by one.
template <typename T>
inline T *move_block(IMemAlloc *a, T *old, uint32_t n, uint32_t cap)
{
  if constexpr (is_trivially_relocatable_v<T>)
    if (old)
      if (void *p = a->realloc(old, size_t(cap) * sizeof(T)))
        return static_cast<T *>(p);
  T *p = static_cast<T *>(a->alloc(size_t(cap) * sizeof(T)));
  relocate(p, old, n);
  if (old)
    a->free(old);
  return p;
}

// Element operations shared by the engine's vectors. `D` supplies data(), size(), capacity(), the count
// setter setCount(n) and growTo(need) (which makes the capacity at least `need` under the growth rule).
template <typename D, typename T>
class VectorOps
{
public:
  using value_type = T;
  using size_type = uint32_t;
  using difference_type = ptrdiff_t;
  using reference = T &;
  using const_reference = const T &;
  using pointer = T *;
  using const_pointer = const T *;
  using iterator = T *;
  using const_iterator = const T *;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  bool empty() const { return self().size() == 0; }
  T &operator[](size_type i) { return self().data()[i]; }
  const T &operator[](size_type i) const { return self().data()[i]; }
  T &front() { return self().data()[0]; }
  const T &front() const { return self().data()[0]; }
  T &back() { return self().data()[self().size() - 1]; }
  const T &back() const { return self().data()[self().size() - 1]; }

  iterator begin() { return self().data(); }
  iterator end() { return self().data() + self().size(); }
  const_iterator begin() const { return self().data(); }
  const_iterator end() const { return self().data() + self().size(); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  template <typename... A>
  T &emplace_back(A &&...a)
  {
    uint32_t n = self().size();
    if (n < self().capacity())
    {
      T *p = ::new (static_cast<void *>(self().data() + n)) T(std::forward<A>(a)...);
      self().setCount(n + 1);
      return *p;
    }
    // The arguments may refer to an element of this vector: build the value before the buffer moves.
    T tmp(std::forward<A>(a)...);
    self().growTo(n + 1);
    T *p = ::new (static_cast<void *>(self().data() + n)) T(std::move(tmp));
    self().setCount(n + 1);
    return *p;
  }
  void push_back(const T &v) { emplace_back(v); }
  void push_back(T &&v) { emplace_back(std::move(v)); }
  T &push_back() { return emplace_back(); }
  void pop_back()
  {
    uint32_t n = self().size() - 1;
    self().data()[n].~T();
    self().setCount(n);
  }

  void clear() { truncate(0); }

  void resize(size_type n)
  {
    if (n <= self().size())
      return truncate(n);
    reserveForCount(n);
    std::uninitialized_value_construct(self().data() + self().size(), self().data() + n);
    self().setCount(n);
  }
  void resize(size_type n, const T &v)
  {
    if (n <= self().size())
      return truncate(n);
    if (n > self().capacity())
    {
      T tmp(v);
      self().growTo(n);
      std::uninitialized_fill(self().data() + self().size(), self().data() + n, tmp);
    }
    else
      std::uninitialized_fill(self().data() + self().size(), self().data() + n, v);
    self().setCount(n);
  }
  // Resizes without initialising new elements (plain data only).
  void resize_noinit(size_type n)
  {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    reserveForCount(n);
    self().setCount(n);
  }

  iterator insert(const_iterator pos, const T &v) { return emplace(pos, v); }
  iterator insert(const_iterator pos, T &&v) { return emplace(pos, std::move(v)); }
  template <typename... A>
  iterator emplace(const_iterator pos, A &&...a)
  {
    uint32_t at = uint32_t(pos - begin());
    T tmp(std::forward<A>(a)...);
    T *p = openGap(at, 1);
    ::new (static_cast<void *>(p)) T(std::move(tmp));
    return p;
  }
  iterator insert(const_iterator pos, size_type n, const T &v)
  {
    uint32_t at = uint32_t(pos - begin());
    if (n == 0)
      return begin() + at;
    T tmp(v);
    T *p = openGap(at, n);
    std::uninitialized_fill(p, p + n, tmp);
    return p;
  }
  template <typename It, std::enable_if_t<!std::is_integral_v<It>, int> = 0>
  iterator insert(const_iterator pos, It first, It last)
  {
    uint32_t at = uint32_t(pos - begin());
    uint32_t n = uint32_t(std::distance(first, last));
    if (n == 0)
      return begin() + at;
    // Copy the source first: it may lie inside this vector.
    if constexpr (std::is_trivially_copyable_v<T> && std::is_pointer_v<It>)
    {
      const T *src = first;
      if (src >= begin() && src < end())
      {
        D copy(self());
        return insert(pos, copy.begin() + (src - begin()), copy.begin() + (src - begin()) + n);
      }
      T *p = openGap(at, n);
      memcpy(static_cast<void *>(p), static_cast<const void *>(src), size_t(n) * sizeof(T));
      return p;
    }
    else
    {
      T *p = openGap(at, n);
      std::uninitialized_copy(first, last, p);
      return p;
    }
  }
  iterator insert(const_iterator pos, std::initializer_list<T> l) { return insert(pos, l.begin(), l.end()); }

  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  iterator erase(const_iterator first, const_iterator last)
  {
    T *f = begin() + (first - begin());
    T *l = begin() + (last - begin());
    if (f == l)
      return f;
    T *e = end();
    std::move(l, e, f);
    std::destroy(f + (e - l), e);
    self().setCount(self().size() - uint32_t(l - f));
    return f;
  }
  // Removes one element by moving the last one into its place (order is not kept).
  iterator erase_unsorted(const_iterator pos)
  {
    T *p = begin() + (pos - begin());
    if (p != end() - 1)
      *p = std::move(back());
    pop_back();
    return p;
  }

  template <typename It, std::enable_if_t<!std::is_integral_v<It>, int> = 0>
  void assign(It first, It last)
  {
    clear();
    insert(end(), first, last);
  }
  void assign(size_type n, const T &v)
  {
    T tmp(v);
    clear();
    resize(n, tmp);
  }

  friend bool operator==(const D &a, const D &b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

protected:
  D &self() { return *static_cast<D *>(this); }
  const D &self() const { return *static_cast<const D *>(this); }

  void truncate(uint32_t n)
  {
    std::destroy(self().data() + n, self().data() + self().size());
    self().setCount(n);
  }
  void reserveForCount(uint32_t n)
  {
    if (n > self().capacity())
      self().growTo(n);
  }
  // Makes room for `n` elements at `at`; returns the uninitialised gap (the count already includes it).
  T *openGap(uint32_t at, uint32_t n)
  {
    uint32_t cnt = self().size();
    reserveForCount(cnt + n);
    T *d = self().data();
    if constexpr (is_trivially_relocatable_v<T>)
    {
      if (at < cnt)
        memmove(static_cast<void *>(d + at + n), static_cast<const void *>(d + at), size_t(cnt - at) * sizeof(T));
    }
    else
    {
      for (uint32_t i = cnt; i > at; i--)
      {
        ::new (static_cast<void *>(d + i - 1 + n)) T(std::move(d[i - 1]));
        d[i - 1].~T();
      }
    }
    self().setCount(cnt + n);
    return d + at;
  }
};
} // namespace detail
} // namespace tmv
