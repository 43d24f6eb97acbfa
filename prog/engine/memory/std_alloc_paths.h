// The standard allocator's operations as plain functions, and the test that picks them over a virtual call.
#pragma once
#include <memory/tmv_stdMemAlloc.h>
#include <string.h>

extern constinit TmvStdMemoryAllocator tmv_std_allocator;

namespace tmv_std
{
// Never null: a failing heap runs the out-of-memory loop and ends in a fatal error.
void *alloc(size_t size);
void *alloc_aligned(size_t size, size_t alignment);
void *alloc_zeroed(size_t count, size_t size);
void *realloc(void *p, size_t size);

// count x size; a product beyond 64 bits can never be allocated and is asked for as the largest size.
inline size_t zeroed_size(size_t count, size_t size)
{
  size_t total;
  return __builtin_mul_overflow(count, size, &total) ? ~size_t(0) : total;
}

// True when `a` would run the standard allocator's own operation `op`.
template <typename M>
inline bool is_std_op(IMemAlloc *a, M IMemAlloc::*op)
{
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
  // Bound member-function pointers give the address of the function a virtual call would reach.
  return (void *)(a->*op) == (void *)(static_cast<IMemAlloc &>(tmv_std_allocator).*op);
#pragma GCC diagnostic pop
#else
  // Other compilers: the same dynamic type means the same operation.
  (void)op;
  void *vt_a, *vt_std;
  memcpy(&vt_a, (const void *)a, sizeof(vt_a));
  memcpy(&vt_std, (const void *)&tmv_std_allocator, sizeof(vt_std));
  return vt_a == vt_std;
#endif
}
} // namespace tmv_std
