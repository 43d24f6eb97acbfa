// Reads how the process-wide heap counters moved since the probe was made.
#pragma once
#include <malloc.h>
#include <memory/tmv_memStats.h>
#include <stdint.h>

struct MemCounterProbe
{
  int64_t bytes0 = int64_t(tamro_memory_stat::get_memory_allocated());
  int64_t blocks0 = tamro_memory_stat::get_memchunk_count();

  int64_t bytes() const { return int64_t(tamro_memory_stat::get_memory_allocated()) - bytes0; }
  int64_t blocks() const { return tamro_memory_stat::get_memchunk_count() - blocks0; }
};

// What one live block adds to the usage counter: its usable size rounded up to 16 bytes.
inline int64_t counted_bytes(void *p) { return int64_t((malloc_usable_size(p) + 15) / 16 * 16); }
