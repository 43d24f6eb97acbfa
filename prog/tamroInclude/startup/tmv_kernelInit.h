// Kernel start-up as the program's main calls it: measure_cpu_freq, tsg_init_argv, apply_hinstance,
// default_crt_init_kernel_lib, the start of the log, default_crt_init_core_lib.
#pragma once

namespace tamro_random
{
extern int g_rnd_seed;
// The seed made from the two 32-bit clock values.
int make_seed(unsigned ref_ticks_low, unsigned time_low);
} // namespace tamro_random

// Profile timer, the "quitcrit" section, the processor probe, the case tables, the main-thread record.
void default_crt_init_kernel_lib();
// Seeds tamro_random::g_rnd_seed and sets up the math tables.
void default_crt_init_core_lib();
void apply_hinstance(void *instance, void *);
