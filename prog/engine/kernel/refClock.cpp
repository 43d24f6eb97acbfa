/*
 * Supplies elapsed time, local time and profiling ticks. measure_cpu_freq records the monotonic
 * and the real clock once and calibrates the processor's counter; get_time_msec and
 * time_msec_to_localtime build on those start readings, so it has to run before them. Reference
 * ticks are nanoseconds, while profiling ticks come from the counter or from a source set in its
 * place. A small separate part keeps the per-frame act settings.
 */
#include <perfMon/tmv_refClock.h>
#include <time.h>
#include <x86intrin.h>

static bool measured = false;
static int64_t start_ticks = 0;      // CLOCK_MONOTONIC at start, ns
static int64_t start_realtime = 0;   // CLOCK_REALTIME at start, ns since the epoch (UTC)

static inline int64_t to_ns(const timespec &ts) { return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec; }

// Both stay at 1 unless a rate of at least 1000000 ticks per second is measured.
uint32_t profiler_ticks_to_us = 1;
uint64_t profiler_ticks_frequency = 1;
static ProfileTicksSource ticks_source = nullptr;

void set_profile_ticks_source(ProfileTicksSource source) { ticks_source = source; }

// The counter's rate, counted over about a millisecond of the monotonic clock.
static void measure_counter_rate()
{
  timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  const uint64_t t0 = __rdtsc();
  do
    clock_gettime(CLOCK_MONOTONIC, &b);
  while (to_ns(b) - to_ns(a) < 1000000);
  const uint64_t ticks = __rdtsc() - t0;
  const uint64_t ns = uint64_t(to_ns(b) - to_ns(a));
  // 3000000 ticks in 1000000 ns give 3000000000 per second; the 128-bit product does not overflow
  // even when the loop was held up for long.
  const uint64_t freq = uint64_t((unsigned __int128)ticks * 1000000000u / ns);
  if (freq >= 1000000)
  {
    profiler_ticks_frequency = freq;
    profiler_ticks_to_us = uint32_t(freq / 1000000);
  }
}

extern "C" void measure_cpu_freq(void *)
{
  if (measured)
    return;
  measured = true;
  timespec mono, real;
  // Read back to back so that both stand for the same start instant.
  clock_gettime(CLOCK_MONOTONIC, &mono);
  clock_gettime(CLOCK_REALTIME, &real);
  // localtime_r need not load the time zone itself, so that is done here.
  tzset();
  start_ticks = to_ns(mono);
  start_realtime = to_ns(real);
  measure_counter_rate();
}

extern "C" int64_t ref_time_ticks()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return to_ns(ts);
}

extern "C" int64_t ref_ticks_frequency() { return 1000000000LL; }
extern "C" int64_t rel_ref_time_ticks(int64_t ticks, int usec) { return ticks + int64_t(usec) * 1000; }
extern "C" int64_t ref_time_delta_to_usec(int64_t delta) { return delta / 1000; }
extern "C" int64_t ref_time_delta_to_nsec(int64_t delta) { return delta; }
extern "C" int64_t get_time_nsec(int64_t ref) { return ref_time_ticks() - ref; }
extern "C" int get_time_usec(int64_t ref) { return int((ref_time_ticks() - ref) / 1000); }
extern "C" int get_time_msec() { return int((ref_time_ticks() - start_ticks) / 1000000); }

// The instant's own offset from UTC, daylight-saving time included.
extern "C" int64_t time_msec_to_localtime(int64_t ms)
{
  int64_t utc_ms = ms + start_realtime / 1000000;
  // Rounds down before the epoch too: -1 ms becomes second -1, where plain division would give 0.
  time_t secs = time_t(utc_ms >= 0 ? utc_ms / 1000 : (utc_ms - 999) / 1000);
  tm lt;
  if (!localtime_r(&secs, &lt))
    return utc_ms;
  return utc_ms + int64_t(lt.tm_gmtoff) * 1000;
}

extern "C" uint64_t profile_ref_ticks_ool() { return ticks_source ? ticks_source() : __rdtsc(); }

namespace workcycle_internal
{
int fixedActPerfFrame = 0;
int curFrameActs = 0;
} // namespace workcycle_internal

void tamro_set_fixed_act_per_frame(int n)
{
  workcycle_internal::fixedActPerfFrame = n;
  workcycle_internal::curFrameActs = 0;
}
int tamro_get_fixed_act_per_frame() { return workcycle_internal::fixedActPerfFrame; }
void tamro_reset_frame_acts() { workcycle_internal::curFrameActs = 0; }
