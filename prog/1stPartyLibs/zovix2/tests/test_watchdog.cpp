/*
 * Tests the watchdog in real time with a limit of one second. Tests in which it must stay quiet
 * run in this process and look at its fired event and the captured log. Tests in which it fires
 * end the process, so they run in death-test children and are judged by exit status and stderr.
 */
#include "zv_test_support.h"
#include <zovix2/zv_system.h>
#include <zovix2/zv_watchdog.h>
#include <chrono>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

namespace
{
void hook_line() { fputs("hook ran\n", stderr); }

// Runs in a death-test child: a never-pinged watchdog of one second.
[[noreturn]] void unpinged(ZvWatchdog::Hook terminate, ZvWatchdog::Hook crash)
{
  ZvWatchdog *w = new ZvWatchdog(1);
  w->onTerminate = terminate;
  w->onCrash = crash;
  w->start();
  // The loop neither pings nor returns, so only the watchdog can end the child.
  for (;;)
    ZvSystem::sleep(1000);
}
} // namespace

TEST(Watchdog, RegularPingsKeepItQuiet)
{
  zvtest::LogCapture log;
  ZvWatchdog w(1);
  ASSERT_TRUE(w.start());
  // 25 rounds of 100 ms make 2.5 s, well past the limit, so the pings must be what keeps it quiet.
  for (int i = 0; i < 25; i++)
  {
    w.ping();
    ZvSystem::sleep(100);
  }
  EXPECT_FALSE(w.firedEvent.check());
  EXPECT_FALSE(log.has("hasn't been pinged"));
}

TEST(Watchdog, SuspensionAndResumeDoNotFire)
{
  zvtest::LogCapture log;
  ZvWatchdog w(1);
  ASSERT_TRUE(w.start());
  w.suspend();
  ZvSystem::sleep(1600);
  w.resume();
  ZvSystem::sleep(400);
  EXPECT_FALSE(w.firedEvent.check());
  EXPECT_FALSE(log.has("Unexpected time wrap"));
}

TEST(Watchdog, ReactivatedWithoutPingLogsOneTimeWrap)
{
  zvtest::LogCapture log;
  ZvWatchdog w(1);
  ASSERT_TRUE(w.start());
  w.suspend();
  ZvSystem::sleep(2500);
  // Setting the event directly bypasses resume(), leaving the last ping 2.5 s old. The watchdog
  // must take that for a time jump and not for a hang.
  w.activeEvent.set();
  ZvSystem::sleep(500);
  EXPECT_FALSE(w.firedEvent.check());
  EXPECT_EQ(log.count("Unexpected time wrap in"), 1u);
}

TEST(WatchdogDeathTest, TerminateHookExitsWithCode100)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EXIT(unpinged(&hook_line, nullptr), ::testing::ExitedWithCode(100), "hook ran");
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(1000));
}

TEST(WatchdogDeathTest, CrashHookRunsAndTheProcessEndsAsByACrash)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(unpinged(nullptr, &hook_line), ::testing::KilledBySignal(SIGILL), "hook ran");
}

TEST(WatchdogDeathTest, FiringLogsTheSilence)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto child = [] {
    // EXPECT_EXIT matches its pattern against the child's stderr, so the log has to be sent there.
    ZvDebug::redirectDebug([](const char *s) { fputs(s, stderr); });
    unpinged(&hook_line, nullptr);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(100), "Watchdog hasn't been pinged for 1 seconds \\(1\\.[0-9]{3}\\)");
}
