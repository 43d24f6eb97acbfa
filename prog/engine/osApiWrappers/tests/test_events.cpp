/*
 * Tests an event on which one thread waits until another signals it: the return codes, the
 * timeouts, the reset after a wait and the arithmetic behind deadlines. A successful os_event_wait
 * uses the signal up, while os_event_wait_noreset leaves it set.
 */
#include <osApiWrappers/tmv_events.h>
#include <gtest/gtest.h>
#include <chrono>
#include <thread>
#include <time.h>

// Gives each test a fresh event that is not signalled, and checks that it can be destroyed
// afterwards.
struct Event : testing::Test
{
  os_event_t e;
  void SetUp() override { os_event_create(&e, "test"); }
  void TearDown() override { EXPECT_EQ(os_event_destroy(&e), 0); }
};

TEST_F(Event, NoWaitAndResetConventions)
{
  EXPECT_EQ(os_event_wait(&e, OS_WAIT_IMMEDIATE), OS_WAIT_TIMEOUTED);
  EXPECT_EQ(os_event_set(&e), 0);
  // Signals do not add up: after these two sets only one resetting wait succeeds, and the next one
  // times out.
  EXPECT_EQ(os_event_set(&e), 0); // already signalled: nothing to wake
  EXPECT_EQ(os_event_wait_noreset(&e, OS_WAIT_IMMEDIATE), 0);
  EXPECT_EQ(os_event_wait_noreset(&e, OS_WAIT_IMMEDIATE), 0);
  EXPECT_EQ(os_event_wait(&e, OS_WAIT_IMMEDIATE), 0);
  EXPECT_EQ(os_event_wait(&e, OS_WAIT_IMMEDIATE), OS_WAIT_TIMEOUTED);
  EXPECT_EQ(os_event_set_strict(&e), 0);
  EXPECT_EQ(os_event_reset(&e), 0);
  EXPECT_EQ(os_event_wait(&e, OS_WAIT_IMMEDIATE), OS_WAIT_TIMEOUTED);
}

TEST_F(Event, TimedWaitExpiresAndZeroWaitsForTheSetter)
{
  // The steady clock is used because changes of the system time do not affect it.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(os_event_wait(&e, 60), OS_WAIT_TIMEOUTED);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(60));

  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    os_event_set(&e);
  });
  EXPECT_EQ(os_event_wait(&e, OS_WAIT_INFINITE), 0); // 0 = no limit
  setter.join();
  EXPECT_EQ(os_event_wait(&e, OS_WAIT_IMMEDIATE), OS_WAIT_TIMEOUTED);

  // There is no delay here, so the signal may come before or during the wait, and both must work.
  // The 10 seconds only limit a hang.
  std::thread setter2([&] { os_event_set_strict(&e); });
  EXPECT_EQ(os_event_wait(&e, 10000), 0);
  setter2.join();
}

TEST(EventStandalone, InitiallySignalledAndNullEvent)
{
  os_event_t e;
  os_event_create(&e, nullptr, 0, true);
  EXPECT_EQ(os_event_wait(&e, OS_WAIT_IMMEDIATE), 0);
  EXPECT_EQ(os_event_wait(&e, OS_WAIT_IMMEDIATE), OS_WAIT_TIMEOUTED);
  EXPECT_EQ(os_event_destroy(&e), 0);

  EXPECT_EQ(os_event_set(nullptr), -1);
  EXPECT_EQ(os_event_set_strict(nullptr), -1);
  EXPECT_EQ(os_event_reset(nullptr), -1);
  EXPECT_EQ(os_event_wait(nullptr, 0), -1);
  EXPECT_EQ(os_event_wait_noreset(nullptr, 0), -1);
  EXPECT_EQ(os_event_destroy(nullptr), -1);
}

TEST(EventStandalone, DeadlineCarriesNanoseconds)
{
  // In the first row 1500 ms is 1 s and 500000000 ns. The nanoseconds add up to 1100000000, so one
  // second is carried: 100 + 1 + 1 = 102, with 100000000 left. The last row is 4294967294 ms, or
  // 4294967 s and 294 ms, which must not overflow on the way.
  struct
  {
    time_t sec;
    long nsec;
    unsigned ms;
    time_t want_sec;
    long want_nsec;
  } cases[] = {
    {100, 600000000, 1500, 102, 100000000},
    {100, 400000000, 1500, 101, 900000000},
    {100, 999999999, 1, 101, 999999},
    {7, 0, 0xFFFFFFFEu, 7 + 4294967, 294000000},
  };
  for (auto &c : cases)
  {
    timespec now{c.sec, c.nsec}, d;
    os_event_make_deadline(now, c.ms, d);
    EXPECT_EQ(d.tv_sec, c.want_sec) << c.ms;
    EXPECT_EQ(d.tv_nsec, c.want_nsec) << c.ms;
  }
}
