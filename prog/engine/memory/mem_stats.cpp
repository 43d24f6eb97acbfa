// Process-wide heap figures and the statistics text.
#include "mem_heap.h"
#include <memory/tmv_memStats.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// The per-thread counts added up at each call: the figures of one report need not agree exactly while
// other threads allocate.
size_t tamro_memory_stat::get_memory_allocated(bool) { return size_t(tmv_heap::read_totals().units) * 16; }
int tamro_memory_stat::get_memory_allocated_kb(bool) { return int(tmv_heap::read_totals().units >> 6); }
int tamro_memory_stat::get_memchunk_count(bool) { return int(tmv_heap::read_totals().blocks); }
int tamro_memory_stat::get_malloc_call_count() { return 0; }
size_t tamro_memory_stat::get_memory_committed() { return 0; }
size_t tamro_memory_stat::get_memory_committed_max() { return 0; }
size_t tamro_memory_stat::get_max_mem_used() { return 0; }

// Appends within the `len` characters of `buf` (terminator included); text that does not fit is cut.
__attribute__((format(printf, 3, 4))) static void append_cut(char *buf, int len, const char *fmt, ...)
{
  size_t used = strnlen(buf, size_t(len));
  if (used + 1 >= size_t(len))
    return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf + used, size_t(len) - used, fmt, ap);
  va_end(ap);
}

void tamro_memory_stat::get_memory_stats(char *buf, int len)
{
  if (len <= 0)
    return;
  buf[0] = '\0';
  append_cut(buf, len, "--- Mem stats ---\n");
  // Every heap block of the process is in the one counter, so the C library's own share is always 0.
  append_cut(buf, len, "%dK in %d ptrs (+CRT: %dK)\n", get_memory_allocated_kb(), get_memchunk_count(), 0);
}
