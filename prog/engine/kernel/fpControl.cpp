#include <perfMon/tmv_fpControl.h>
#include <fenv.h>
#include <xmmintrin.h>

bool g_should_throw_float_exceptions = false;

void set_default_fp_control_this_thread()
{
  // Round to nearest (bits 13-14 clear), denormals-are-zero (bit 6) and flush-to-zero (bit 15).
  unsigned csr = _mm_getcsr();
  csr &= ~0x6000u;
  csr |= 0x8040u;
  _mm_setcsr(csr);
}

void update_float_exceptions_this_thread(bool on)
{
  if (on)
  {
    fesetenv(FE_DFL_ENV);
    unsigned short cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    cw &= ~(unsigned short)0x0D; // unmask invalid (0), divide-by-zero (2) and overflow (3) in the x87 unit
    __asm__ __volatile__("fldcw %0" : : "m"(cw));
  }
  else
    fedisableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW | FE_INEXACT);
  set_default_fp_control_this_thread();
}

void enable_float_exceptions(bool on)
{
  g_should_throw_float_exceptions = on;
  update_float_exceptions_this_thread(on);
}
void update_float_exceptions() { update_float_exceptions_this_thread(g_should_throw_float_exceptions); }
bool is_float_exceptions_enabled() { return g_should_throw_float_exceptions; }

// The main thread runs with the defaults before main.
static struct FpCtrlEarlyInit
{
  FpCtrlEarlyInit() { set_default_fp_control_this_thread(); }
} tamro_fp_ctrl_early_init;

namespace systeminfo
{
const char *get_system_id() { return ""; }
} // namespace systeminfo
