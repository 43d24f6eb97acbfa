// The monotonic reference clock (nanosecond ticks), its conversions to local wall-clock time, and the
// frame counters of the main cycle.
#pragma once
#include <stdint.h>

extern "C"
{
  void measure_cpu_freq(void *unused = nullptr); // records the start on the first call only
  int64_t ref_time_ticks();
  int64_t ref_ticks_frequency();
  int64_t rel_ref_time_ticks(int64_t ticks, int usec);
  int64_t ref_time_delta_to_usec(int64_t delta);
  int64_t ref_time_delta_to_nsec(int64_t delta);
  int64_t get_time_nsec(int64_t ref);
  int get_time_usec(int64_t ref);
  int get_time_msec(); // since the clock was started
  int64_t time_msec_to_localtime(int64_t ms);
  uint64_t profile_ref_ticks_ool();
}

namespace workcycle_internal
{
extern int fixedActPerfFrame;
extern int curFrameActs;
} // namespace workcycle_internal
void tamro_set_fixed_act_per_frame(int n);
int tamro_get_fixed_act_per_frame();
void tamro_reset_frame_acts();
