/*
 * Opens a gap of n elements in a raw array, growing it when needed, and returns the address, which
 * may have changed. The gap is left unset, elements move as plain bytes without constructors, and
 * a position below 0 or past count means the end.
 */
#include <generic/tmv_tabInsert.h>
#include <memory/tmv_memBase.h>
#include <string.h>

void *tmv_tab_insert2(void *data, unsigned &capacity, unsigned &count, IMemAlloc *a, long at, long n,
  long elem_size, long step, unsigned &out_at)
{
  if (n <= 0)
  {
    out_at = unsigned(at);
    return data;
  }
  const unsigned idx = (at < 0 || (unsigned long)at > count) ? count : unsigned(at);
  const unsigned need = count + unsigned(n);
  char *p = (char *)data;
  if (need > capacity)
  {
    unsigned cap;
    if (step > 0)
      cap = unsigned((need + step - 1) / step * step);
    else
    {
      // Capacity 10 grows to 15; an empty array of elements over 16 bytes gets 0 here and is
      // raised to need below.
      cap = capacity ? capacity + (capacity + 1) / 2 : unsigned(16 / elem_size);
      if (cap < need)
        cap = need;
    }
    if (idx < count)
    {
      // Both halves go straight to their final places, so the tail is copied once instead of by
      // realloc and again by memmove.
      char *np = (char *)a->alloc(size_t(cap) * elem_size);
      memcpy(np, p, size_t(idx) * elem_size);
      memcpy(np + size_t(idx + n) * elem_size, p + size_t(idx) * elem_size, size_t(count - idx) * elem_size);
      if (p)
        a->free(p);
      p = np;
    }
    else
      p = (char *)a->realloc(p, size_t(cap) * elem_size);
    capacity = cap;
  }
  else if (idx < count)
    memmove(p + size_t(idx + n) * elem_size, p + size_t(idx) * elem_size, size_t(count - idx) * elem_size);
  count = need;
  out_at = idx;
  return p;
}
