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
  // The processor's time-stamp counter (or what a test put in its place).
  uint64_t profile_ref_ticks_ool();
}

// The time-stamp counter's rate: ticks per microsecond and per second. Both are 1 until measure_cpu_freq
// measures the counter against the monotonic clock (or a host sets them).
extern uint32_t profiler_ticks_to_us;
extern uint64_t profiler_ticks_frequency;
// Replaces the counter reading (null: the counter again), for tests that need exact figures.
using ProfileTicksSource = uint64_t (*)();
void set_profile_ticks_source(ProfileTicksSource source);

namespace workcycle_internal
{
extern int fixedActPerfFrame;
extern int curFrameActs;
} // namespace workcycle_internal
void tamro_set_fixed_act_per_frame(int n);
int tamro_get_fixed_act_per_frame();
void tamro_reset_frame_acts();
