// tmv::RelocatableFixedVector: room for N elements inside the object; beyond that the elements move to a
// heap block of the overflow allocator (midmem by default), which grows by the engine's container rule and
// is returned to that allocator on destruction.
#pragma once
#include <generic/tmv_containerAlloc.h>

namespace tmv
{
// Elements sit in mInline until a larger capacity is needed, then in one heap block. A null mHeap
// is what marks the inline state, and data() chooses the address from it on each call. Both
// reserve and growTo end in moveTo, so pointers to elements do not survive an increase in
// capacity. Moving the whole object hands over a heap block as it is, but has to relocate inline
// elements into the target's own storage.
template <typename T, uint32_t N, typename Allocator = MidmemAlloc>
class RelocatableFixedVector : public detail::VectorOps<RelocatableFixedVector<T, N, Allocator>, T>
{
  static_assert(N > 0, "at least one inline element");
  static_assert(alignof(T) <= alignof(std::max_align_t), "engine allocators give max_align_t alignment");
  using Ops = detail::VectorOps<RelocatableFixedVector<T, N, Allocator>, T>;
  friend Ops;

public:
  using size_type = uint32_t;
  static constexpr uint32_t static_size = N;

  RelocatableFixedVector() = default;
  RelocatableFixedVector(std::initializer_list<T> l) { this->assign(l.begin(), l.end()); }
  RelocatableFixedVector(const RelocatableFixedVector &o) { this->assign(o.begin(), o.end()); }
  RelocatableFixedVector(RelocatableFixedVector &&o) noexcept { takeFrom(o); }
  ~RelocatableFixedVector() { release(); }

  RelocatableFixedVector &operator=(const RelocatableFixedVector &o)
  {
    if (this != &o)
      this->assign(o.begin(), o.end());
    return *this;
  }
  RelocatableFixedVector &operator=(RelocatableFixedVector &&o) noexcept
  {
    if (this != &o)
    {
      // release() leaves the fields stale, and takeFrom() sets mHeap and mCapacity only for a heap
      // source, so all three are put back to the empty inline state first.
      release();
      mHeap = nullptr;
      mCount = 0;
      mCapacity = N;
      takeFrom(o);
    }
    return *this;
  }

  T *data() { return mHeap ? mHeap : inlineData(); }
  const T *data() const { return mHeap ? mHeap : inlineData(); }
  size_type size() const { return mCount; }
  size_type capacity() const { return mCapacity; }
  // True once the elements have moved to the heap.
  bool spilled() const { return mHeap != nullptr; }
  IMemAlloc *get_allocator() const { return mAlloc ? mAlloc : Allocator::get(); }

  void reserve(size_type n)
  {
    if (n > mCapacity)
      moveTo(n);
  }

private:
  T *mHeap = nullptr;
  IMemAlloc *mAlloc = nullptr; // the allocator of mHeap
  uint32_t mCount = 0;
  uint32_t mCapacity = N;
  alignas(T) unsigned char mInline[sizeof(T) * N];

  T *inlineData() { return reinterpret_cast<T *>(mInline); }
  const T *inlineData() const { return reinterpret_cast<const T *>(mInline); }
  void setCount(uint32_t n) { mCount = n; }

  void release()
  {
    std::destroy(data(), data() + mCount);
    if (mHeap)
      mAlloc->free(mHeap);
  }
  // Needs an empty target without a heap block. The source ends up empty and inline; with N = 4,
  // three inline elements are relocated and its count drops to 0.
  void takeFrom(RelocatableFixedVector &o)
  {
    if (o.mHeap)
    {
      mHeap = o.mHeap;
      mAlloc = o.mAlloc;
      mCapacity = o.mCapacity;
      o.mHeap = nullptr;
      o.mCapacity = N;
    }
    else
      detail::relocate(inlineData(), o.inlineData(), o.mCount);
    mCount = o.mCount;
    o.mCount = 0;
  }
  void moveTo(uint32_t cap)
  {
    if (!mAlloc)
      mAlloc = Allocator::get();
    T *p = detail::move_block(mAlloc, mHeap, mHeap ? mCount : 0, cap);
    // Tests the old mHeap, so this must precede the assignment below. For inline elements
    // move_block was given a count of 0, and they are brought over here.
    if (!mHeap)
      detail::relocate(p, inlineData(), mCount);
    mHeap = p;
    mCapacity = cap;
  }
  void growTo(uint32_t need) { moveTo(container_grown_capacity(mCount, need, sizeof(T))); }
};

// Inline elements travel inside the object and T may not allow a memcpy, so Vector::shrink_to_fit
// takes its reallocTo path for these.
template <typename T, uint32_t N, typename A>
struct is_trivially_relocatable<RelocatableFixedVector<T, N, A>> : std::false_type
{};
} // namespace tmv
