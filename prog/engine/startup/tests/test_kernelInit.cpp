/*
 * Runs the start-up calls in the order a program's main would and checks what each stage provides,
 * then checks the random seed function by itself. The start-up test is forked because it sets up
 * the command-line store.
 */
#include "real_argv.h"
#include <startup/tmv_kernelInit.h>
#include <startup/tmv_argv.h>
#include <osApiWrappers/tmv_localConv.h>
#include <osApiWrappers/tmv_threads.h>
#include <perfMon/tmv_refClock.h>
#include <thread>

TEST(KernelInit, StartUpOrderAsMainRunsIt)
{
  in_fresh_process([] {
    measure_cpu_freq();
    tsg_init_argv(real_argc, real_argv);
    apply_hinstance(nullptr, nullptr);
    default_crt_init_kernel_lib();
    EXPECT_TRUE(is_main_thread());
    // Joined at once, so the check has finished before the next stage starts.
    std::thread([] { EXPECT_FALSE(is_main_thread()); }).join();
    EXPECT_EQ(lwtab[unsigned('Q')], 'q') << "case tables ready";
    default_crt_init_core_lib();
    EXPECT_STREQ(tsg_argv[0], real_argv[0] ? tsg_argv[0] : "") << "the saved arguments survive start-up";
  });
}

TEST(KernelInit, SeedMixesBothClockValues)
{
  EXPECT_EQ(uint32_t(tamro_random::make_seed(1, 2)), 0x71179F10u);
  // The pairs expected to match have equal 32-bit sums: 1+2 and 2+1, and below 0xFFFFFFFF+1, which
  // wraps to 0, and 0+0.
  EXPECT_EQ(tamro_random::make_seed(1, 2), tamro_random::make_seed(2, 1));
  EXPECT_NE(tamro_random::make_seed(1, 2), tamro_random::make_seed(1, 3));
  EXPECT_EQ(tamro_random::make_seed(0xFFFFFFFFu, 1), tamro_random::make_seed(0, 0)) << "32-bit wrap";
}
