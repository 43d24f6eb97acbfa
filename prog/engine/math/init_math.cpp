// Math start-up of the kernel.
#include <math/tmv_mathBase.h>
#include <math/tmv_noise.h>

// Floating-point control of the kernel's time module. Referenced weakly so that the math library links on
// its own (its tests) as well as with the kernel that defines it.
void set_default_fp_control_this_thread() __attribute__((weak));

void init_math()
{
  perlin_noise::init_noise(0x42C5FFB1);
  if (set_default_fp_control_this_thread)
    set_default_fp_control_this_thread();
}
