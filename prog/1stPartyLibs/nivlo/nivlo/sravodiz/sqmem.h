// Allocation of the VM's objects from their family's allocation context, always with the exact size.
#pragma once
#include <nivlo/sqmem_tamro.h>
#include <new>
#include <utility>

template <typename T, typename... A>
inline T *sq_vm_new(SQAllocContextT *ctx, A &&...a)
{
  return new (sq_vm_malloc(ctx, sizeof(T))) T(std::forward<A>(a)...);
}

template <typename T>
inline void sq_vm_delete(SQAllocContextT *ctx, T *p)
{
  p->~T();
  sq_vm_free(ctx, p, sizeof(T));
}
