#include <perfMon/tmv_fpControl.h>
#include <perfMon/tmv_refClock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <stdlib.h>
#include <string>
#include <time.h>
#include <xmmintrin.h>

TEST(RefClock, StartsOnceAndConverts)
{
  measure_cpu_freq(nullptr);
  int t0 = get_time_msec();
  EXPECT_GE(t0, 0);
  measure_cpu_freq(nullptr); // does not restart
  EXPECT_GE(get_time_msec(), t0);
  EXPECT_EQ(ref_ticks_frequency(), 1000000000LL);
  EXPECT_EQ(rel_ref_time_ticks(100000, -5), 95000);
  EXPECT_EQ(ref_time_delta_to_usec(5999), 5);
  EXPECT_EQ(ref_time_delta_to_nsec(5999), 5999);
  int64_t old = ref_time_ticks() - 3000LL * 1000000000LL;
  // The 32-bit result wraps: it holds the low 32 bits of the microseconds elapsed, read between the two others
  // (3000 s is 3e9 us, below 2^32, so those bits do not wrap between them).
  const int64_t before = get_time_nsec(old) / 1000;
  const int wrapped = get_time_usec(old);
  const int64_t after = get_time_nsec(old) / 1000;
  EXPECT_GT(before, int64_t(INT32_MAX));
  EXPECT_LT(wrapped, 0);
  EXPECT_GE(uint32_t(wrapped), uint32_t(before));
  EXPECT_LE(uint32_t(wrapped), uint32_t(after));
}

uint64_t fixed_ticks() { return 12345; }

TEST(RefClock, CounterRateAndReplacedReading)
{
  measure_cpu_freq(nullptr);
  // Any x86-64 counter runs at well over a megahertz; the two figures agree.
  EXPECT_GE(profiler_ticks_frequency, 1000000u);
  EXPECT_EQ(profiler_ticks_to_us, uint32_t(profiler_ticks_frequency / 1000000));
  const uint64_t a = profile_ref_ticks_ool();
  EXPECT_GT(profile_ref_ticks_ool(), a);
  set_profile_ticks_source(&fixed_ticks);
  EXPECT_EQ(profile_ref_ticks_ool(), 12345u);
  set_profile_ticks_source(nullptr);
  EXPECT_GT(profile_ref_ticks_ool(), a);
}

TEST(RefClock, LocalTimeAppliesDaylightSaving)
{
  measure_cpu_freq(nullptr);
  const char *prev = getenv("TZ");
  std::string saved = prev ? prev : "";
  setenv("TZ", "UTC", 1);
  tzset();
  int64_t start_utc_ms = time_msec_to_localtime(0);
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  const int64_t july = 1719835200000LL;   // 2024-07-01 12:00 UTC
  const int64_t january = 1704110400000LL; // 2024-01-01 12:00 UTC
  EXPECT_EQ(time_msec_to_localtime(july - start_utc_ms) - july, 2 * 3600000LL);
  EXPECT_EQ(time_msec_to_localtime(january - start_utc_ms) - january, 3600000LL);
  if (prev)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(RefClock, FrameCounters)
{
  workcycle_internal::curFrameActs = 7;
  tamro_set_fixed_act_per_frame(4);
  EXPECT_EQ(tamro_get_fixed_act_per_frame(), 4);
  EXPECT_EQ(workcycle_internal::curFrameActs, 0);
}

TEST(CpuProbe, ProcessorText)
{
  struct
  {
    unsigned ecx;
    const char *text;
  } cases[] = {
    {0, "<Brand> SSE2"},
    {1u << 9, "<Brand> SSE3"},
    {(1u << 9) | (1u << 19), "<Brand> SSE41"},
    {(1u << 9) | (1u << 19) | (1u << 20) | (1u << 23), "<Brand> SSE42 popcnt"},
    {1u << 23, "<Brand> SSE2 popcnt"},
  };
  char out[128];
  for (auto &c : cases)
  {
    format_cpu_name(out, sizeof(out), "Brand", c.ecx);
    EXPECT_STREQ(out, c.text);
  }
  check_cpuid();
  EXPECT_EQ(tsg_cpu_name[0], '<');
  EXPECT_STREQ(systeminfo::get_system_id(), "");
}

static void divide_by_zero_with_exceptions_on()
{
  signal(SIGFPE, SIG_DFL); // the trap itself must end the process, not a handler a runtime (a sanitizer) put in
  enable_float_exceptions(true);
  volatile double a = 1.0;
  volatile double b = 0.0;
  volatile double sse = a / b; // SSE masks stay as the default environment set them
  (void)sse;
  volatile long double x = 1.0L;
  volatile long double y = 0.0L;
  volatile long double x87 = x / y; // traps in the x87 unit
  (void)x87;
  asm volatile("fwait"); // a pending x87 exception is delivered here at the latest
  _exit(0);
}

TEST(FpControl, DefaultsAndExceptionSwitch)
{
  _mm_setcsr((_mm_getcsr() | 0x6000u) & ~0x8040u);
  set_default_fp_control_this_thread();
  unsigned csr = _mm_getcsr();
  EXPECT_EQ(csr & 0x6000u, 0u);
  EXPECT_EQ(csr & 0x8040u, 0x8040u);
  EXPECT_FALSE(is_float_exceptions_enabled());

  EXPECT_EXIT(divide_by_zero_with_exceptions_on(), testing::KilledBySignal(SIGFPE), "");
  enable_float_exceptions(false);
  EXPECT_FALSE(is_float_exceptions_enabled());
}
