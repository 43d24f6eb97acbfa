// Math start-up of the kernel.
#include <math/tmv_mathBase.h>
#include <math/tmv_noise.h>
#include <perfMon/tmv_fpControl.h>

void init_math()
{
  perlin_noise::init_noise(0x42C5FFB1);
  set_default_fp_control_this_thread();
}
