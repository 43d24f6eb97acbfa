// Raw insertion into a growable array (data pointer, capacity, count, allocator).
#pragma once

class IMemAlloc;

// Makes room for n elements of elem_size bytes at position `at` (a position past the end appends) and returns
// the array's data pointer, which changes when the array grows. `out_at` receives the index of the first new
// element; the new elements are left unset. With step > 0 the capacity grows to a multiple of step.
void *tmv_tab_insert2(void *data, unsigned &capacity, unsigned &count, IMemAlloc *a, long at, long n,
  long elem_size, long step, unsigned &out_at);
