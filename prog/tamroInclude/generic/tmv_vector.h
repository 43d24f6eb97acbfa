// tmv::Vector: the engine's growable array. It carries its allocator (data pointer, allocator, 32-bit count,
// 32-bit capacity) and grows by the engine's container rule (container_grown_capacity).
#pragma once
#include <generic/tmv_containerAlloc.h>

namespace tmv
{
template <typename T, typename Allocator = DefaultMemAlloc>
class Vector : public detail::VectorOps<Vector<T, Allocator>, T>
{
  static_assert(alignof(T) <= alignof(std::max_align_t), "engine allocators give max_align_t alignment");
  using Ops = detail::VectorOps<Vector<T, Allocator>, T>;
  friend Ops;

public:
  using size_type = uint32_t;
  using allocator_policy = Allocator;

  Vector() : mAlloc(Allocator::get()) {}
  explicit Vector(IMemAlloc *a) : mAlloc(a) {}
  explicit Vector(size_type n, IMemAlloc *a = Allocator::get()) : mAlloc(a) { this->resize(n); }
  Vector(size_type n, const T &v, IMemAlloc *a = Allocator::get()) : mAlloc(a) { this->resize(n, v); }
  Vector(std::initializer_list<T> l, IMemAlloc *a = Allocator::get()) : mAlloc(a) { this->assign(l.begin(), l.end()); }
  template <typename It, std::enable_if_t<!std::is_integral_v<It>, int> = 0>
  Vector(It first, It last, IMemAlloc *a = Allocator::get()) : mAlloc(a)
  {
    this->assign(first, last);
  }
  // A copy lives on the same allocator as its source.
  Vector(const Vector &o) : mAlloc(o.mAlloc) { copyFrom(o); }
  Vector(Vector &&o) noexcept : mData(o.mData), mAlloc(o.mAlloc), mCount(o.mCount), mCapacity(o.mCapacity)
  {
    o.mData = nullptr;
    o.mCount = o.mCapacity = 0;
  }
  ~Vector() { release(); }

  // Assignment keeps this vector's allocator.
  Vector &operator=(const Vector &o)
  {
    if (this != &o)
    {
      this->clear();
      copyFrom(o);
    }
    return *this;
  }
  // A moved-in buffer keeps the allocator it came from.
  Vector &operator=(Vector &&o) noexcept
  {
    if (this != &o)
    {
      release();
      mData = o.mData;
      mAlloc = o.mAlloc;
      mCount = o.mCount;
      mCapacity = o.mCapacity;
      o.mData = nullptr;
      o.mCount = o.mCapacity = 0;
    }
    return *this;
  }
  Vector &operator=(std::initializer_list<T> l)
  {
    this->assign(l.begin(), l.end());
    return *this;
  }

  T *data() { return mData; }
  const T *data() const { return mData; }
  size_type size() const { return mCount; }
  size_type capacity() const { return mCapacity; }

  IMemAlloc *get_allocator() const { return mAlloc; }
  // Moves the buffer, when there is one, to the new allocator.
  void set_allocator(IMemAlloc *a)
  {
    if (a == mAlloc)
      return;
    if (mData)
    {
      T *p = static_cast<T *>(a->alloc(size_t(mCapacity) * sizeof(T)));
      detail::relocate(p, mData, mCount);
      allocator()->free(mData);
      mData = p;
    }
    mAlloc = a;
  }

  // Makes the capacity exactly `n` when it is smaller.
  void reserve(size_type n)
  {
    if (n > mCapacity)
      reallocTo(n);
  }
  // Lowers the capacity to the count (at least the 16-byte minimum). Large blocks are first resized in
  // place; otherwise the block goes through realloc and keeps its capacity when realloc yields nothing.
  void shrink_to_fit()
  {
    if (!mData || mCount >= mCapacity)
      return;
    IMemAlloc *a = allocator();
    if (size_t(mCount) * sizeof(T) > 4095 && a->resizeInplace(mData, size_t(mCount) * sizeof(T)))
    {
      mCapacity = mCount;
      return;
    }
    uint32_t cap = mCount > container_min_capacity(sizeof(T)) ? mCount : container_min_capacity(sizeof(T));
    if (cap >= mCapacity)
      return;
    if constexpr (is_trivially_relocatable_v<T>)
    {
      if (void *p = a->realloc(mData, size_t(cap) * sizeof(T)))
      {
        mData = static_cast<T *>(p);
        mCapacity = cap;
      }
    }
    else
      reallocTo(cap);
  }
  void swap(Vector &o) noexcept
  {
    std::swap(mData, o.mData);
    std::swap(mAlloc, o.mAlloc);
    std::swap(mCount, o.mCount);
    std::swap(mCapacity, o.mCapacity);
  }
  // Releases the buffer.
  void reset()
  {
    release();
    mData = nullptr;
    mCount = mCapacity = 0;
  }

private:
  T *mData = nullptr;
  IMemAlloc *mAlloc = nullptr;
  uint32_t mCount = 0;
  uint32_t mCapacity = 0;

  // Containers built before the allocators are set up pick theirs up at first use.
  IMemAlloc *allocator()
  {
    if (!mAlloc)
      mAlloc = Allocator::get();
    return mAlloc;
  }
  void setCount(uint32_t n) { mCount = n; }
  void copyFrom(const Vector &o)
  {
    if (o.mCount > mCapacity)
      reallocTo(o.mCount);
    std::uninitialized_copy(o.begin(), o.end(), mData);
    mCount = o.mCount;
  }
  void release()
  {
    std::destroy(mData, mData + mCount);
    if (mData)
      allocator()->free(mData);
  }
  // Moves the elements into a block of exactly `cap` elements.
  void reallocTo(uint32_t cap)
  {
    mData = detail::move_block(allocator(), mData, mCount, cap);
    mCapacity = cap;
  }
  // The growth rule: an empty vector drops its old block (a large one is first tried in place), a filled one
  // goes through realloc (or is moved element by element when its type cannot be moved by memcpy).
  void growTo(uint32_t need)
  {
    IMemAlloc *a = allocator();
    uint32_t cap = container_grown_capacity(mCount, need, sizeof(T));
    size_t bytes = size_t(cap) * sizeof(T);
    if (mCount == 0)
    {
      if (mData)
      {
        if (size_t(need) * sizeof(T) > 4095 && a->resizeInplace(mData, bytes))
        {
          mCapacity = cap;
          return;
        }
        a->free(mData);
        mData = nullptr;
      }
      mData = static_cast<T *>(a->alloc(bytes));
      mCapacity = cap;
      return;
    }
    if constexpr (!is_trivially_relocatable_v<T>)
    {
      if (a->resizeInplace(mData, bytes))
      {
        mCapacity = cap;
        return;
      }
    }
    reallocTo(cap);
  }
};

template <typename T, typename A>
inline void swap(Vector<T, A> &a, Vector<T, A> &b) noexcept
{
  a.swap(b);
}

template <typename T, typename A>
struct is_trivially_relocatable<Vector<T, A>> : std::true_type
{};
} // namespace tmv
