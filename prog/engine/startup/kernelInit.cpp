// The two start-up functions of the kernel.
#include <startup/tmv_kernelInit.h>
#include <osApiWrappers/tmv_localConv.h>
#include <osApiWrappers/tmv_miscApi.h>
#include <osApiWrappers/tmv_threads.h>
#include <perfMon/tmv_fpControl.h>
#include <perfMon/tmv_profiler.h>
#include <perfMon/tmv_refClock.h>
#include <math/tmv_mathBase.h>
#include <debug/tmv_fatal.h>
#include <stdint.h>
#include <time.h>

int tamro_random::g_rnd_seed = 0;

// Only the sum of the inputs matters, so (5, 7) and (7, 5) give the same seed. The mixing stays in
// uint32_t, where overflow wraps; in int it would be undefined.
int tamro_random::make_seed(unsigned ref_ticks_low, unsigned time_low)
{
  uint32_t s = ref_ticks_low + time_low;
  s *= 0x68E31DA4u;
  s ^= s >> 8;
  s -= 0x4AD685B3u;
  s ^= s << 8;
  s *= 0x1B56C4E9u;
  s ^= s >> 8;
  return int(s);
}

void default_crt_init_kernel_lib()
{
  init_profile_timer();
  init_quit_crit_sec();
  check_cpuid();
  dd_init_local_conv();
  init_main_thread_id();
}

void default_crt_init_core_lib()
{
  // The casts keep the low 32 bits of each clock, the part that changes between runs.
  tamro_random::g_rnd_seed = tamro_random::make_seed(unsigned(uint64_t(ref_time_ticks())), unsigned(uint64_t(time(nullptr))));
  init_math();
}

void apply_hinstance(void *instance, void *) { win32_set_instance(instance); }
