/*
 * Keeps a demo-mode flag and an idle deadline measured from the last timer reset. A timeout of 0
 * disables the check, which is also false outside demo mode.
 */
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <perfMon/tmv_refClock.h>

static bool demo_mode = false;
static int demo_timeout_ms = 0;
static int idle_start_ms = 0;

void tamro_force_demo_mode(bool as_demo, int idle_timeout_ms)
{
  // Runs before idle_start_ms is read, so that the reading comes from the started clock.
  measure_cpu_freq(nullptr);
  demo_mode = as_demo;
  demo_timeout_ms = idle_timeout_ms;
  idle_start_ms = get_time_msec();
  logdbg("force %s mode, timeout=%d ms, idleStartT=%d", as_demo ? "DEMO" : "normal", idle_timeout_ms, idle_start_ms);
}
bool tamro_is_demo_mode() { return demo_mode; }
void tamro_demo_reset_idle_timer() { idle_start_ms = get_time_msec(); }
bool tamro_demo_check_idle_timeout()
{
  return demo_mode && demo_timeout_ms != 0 && get_time_msec() >= idle_start_ms + demo_timeout_ms;
}
void tamro_demo_idle_timer_set_IS(bool) {}
void tamro_demo_final_quit(const char *) {}
