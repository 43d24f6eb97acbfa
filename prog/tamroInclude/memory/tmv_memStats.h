// Heap usage figures of the whole process (all heap blocks, the C library's included).
#pragma once
#include <stddef.h>

namespace tamro_memory_stat
{
size_t get_memory_allocated(bool with_crt = false); // bytes, in 16-byte steps
int get_memory_allocated_kb(bool with_crt = false);
int get_memchunk_count(bool with_crt = false);      // live heap blocks
int get_malloc_call_count();
size_t get_memory_committed();
size_t get_memory_committed_max();
size_t get_max_mem_used();
// "--- Mem stats ---" text; never writes more than `len` characters, the terminator included.
void get_memory_stats(char *buf, int len);
} // namespace tamro_memory_stat

using tamro_memory_stat::get_max_mem_used;
using tamro_memory_stat::get_memory_committed;
using tamro_memory_stat::get_memory_committed_max;
using tamro_memory_stat::get_memory_stats;
