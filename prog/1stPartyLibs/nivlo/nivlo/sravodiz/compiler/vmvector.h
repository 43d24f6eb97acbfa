// A growable array over the VM's allocation context for trivially copyable elements: the capacity starts
// at 4 and doubles when full; every block is given back with its size.
#pragma once
#include <nivlo/sqmem_tamro.h>
#include <stdint.h>
#include <string.h>
#include <type_traits>

namespace SQCompilation
{
template <typename T>
class VmVector
{
  // Growth goes through realloc and append through memcpy, and clear and reset run no destructors.
  static_assert(std::is_trivially_copyable_v<T>, "elements are moved bytewise");

public:
  explicit VmVector(SQAllocContextT *ctx) : alloc(ctx) {}
  ~VmVector() { reset(); }
  VmVector(const VmVector &) = delete;
  VmVector &operator=(const VmVector &) = delete;
  // The source is left empty but keeps its context, so it can be filled again; without the
  // clearing both destructors would free the same block.
  VmVector(VmVector &&o) noexcept : alloc(o.alloc), items(o.items), count(o.count), cap(o.cap)
  {
    o.items = nullptr;
    o.count = o.cap = 0;
  }

  // v must not refer into this vector when it is full, since reserve may move the block before v
  // is read.
  void push_back(const T &v)
  {
    if (count == cap)
      reserve(cap ? cap * 2 : 4);
    items[count++] = v;
  }
  void append(const T *p, size_t n)
  {
    if (count + n > cap)
    {
      // With cap 4, count 3 and n 7 the need is 10, so c goes 4, 8, 16.
      size_t c = cap ? cap : 4;
      while (c < count + n)
        c *= 2;
      reserve(c);
    }
    memcpy(static_cast<void *>(items + count), p, n * sizeof(T));
    count += n;
  }
  void reserve(size_t n)
  {
    if (n <= cap)
      return;
    // The first growth passes a null block with size 0.
    items = (T *)sq_vm_realloc(alloc, items, cap * sizeof(T), n * sizeof(T));
    cap = n;
  }
  // Keeps the block, so refilling up to the old capacity allocates nothing.
  void clear() { count = 0; }
  void reset()
  {
    // The size given back is the capacity, not the count.
    if (items)
      sq_vm_free(alloc, items, cap * sizeof(T));
    items = nullptr;
    count = cap = 0;
  }

  size_t size() const { return count; }
  size_t capacity() const { return cap; }
  bool empty() const { return count == 0; }
  T *data() { return items; }
  const T *data() const { return items; }
  T &operator[](size_t i) { return items[i]; }
  const T &operator[](size_t i) const { return items[i]; }
  T &back() { return items[count - 1]; }
  const T *begin() const { return items; }
  const T *end() const { return items + count; }
  SQAllocContextT *allocContext() const { return alloc; }

private:
  SQAllocContextT *alloc;
  T *items = nullptr;
  size_t count = 0;
  size_t cap = 0;
};
} // namespace SQCompilation
