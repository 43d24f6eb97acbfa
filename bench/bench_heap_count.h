// Heap blocks the calling thread took from the C library since it started, for benchmarks that show a path
// allocates nothing. Include in one source of a program linked with -Wl,--wrap=__libc_malloc.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace
{
thread_local uint64_t heap_blocks_taken = 0;
} // namespace

extern "C" void *__real___libc_malloc(size_t size);
extern "C" void *__wrap___libc_malloc(size_t size)
{
  heap_blocks_taken++;
  return __real___libc_malloc(size);
}
