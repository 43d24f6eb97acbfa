#include <zovix2/zv_critSec.h>
#include <zovix2/zv_event.h>
#include <zovix2/zv_timer.h>
#include <gtest/gtest.h>
#include <atomic>
#include <filesystem>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

static long elapsed_ms(Clock::time_point since)
{
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

TEST(ZvEvent, WaitZeroAndTimeout)
{
  ZvEvent e;
  EXPECT_FALSE(e.check());
  EXPECT_FALSE(e.wait(0));
  auto t0 = Clock::now();
  EXPECT_FALSE(e.wait(120));
  EXPECT_GE(elapsed_ms(t0), 115); // the full time is waited out, whatever the wall clock does
  e.set();
  EXPECT_TRUE(e.wait(0));
  EXPECT_TRUE(e.wait(-1));
  EXPECT_TRUE(e.check()); // waits and checks never clear it
  e.reset();
  EXPECT_FALSE(e.check());
}

TEST(ZvEvent, SetWakesEveryWaiterAndStaysSet)
{
  ZvEvent e;
  std::atomic<int> woke{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; i++)
    threads.emplace_back([&, i] {
      if (e.wait(i % 2 ? -1 : 60000))
        woke++;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  e.set();
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(woke, 4);
  EXPECT_TRUE(e.wait(0));
}

TEST(ZvEvent, WaitMultiple)
{
  ZvEvent a, b, c;
  const ZvEvent *list[] = {&a, &b, &c};
  EXPECT_EQ(ZvEvent::waitMultiple(nullptr, 3, 1000), -1);
  EXPECT_EQ(ZvEvent::waitMultiple(list, 0, 1000), -1);
  auto t0 = Clock::now();
  EXPECT_EQ(ZvEvent::waitMultiple(list, 3, 0), -1);
  EXPECT_EQ(ZvEvent::waitMultiple(a, b, 0), -1);
  EXPECT_LT(elapsed_ms(t0), 40); // a zero limit tests once and does not sleep
  c.set();
  b.set();
  EXPECT_EQ(ZvEvent::waitMultiple(list, 3, 0), 1);
  EXPECT_EQ(ZvEvent::waitMultiple(c, b, 0), 0);
  EXPECT_EQ(ZvEvent::waitMultiple(a, b, 0), 1);

  ZvEvent late;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    late.set();
  });
  EXPECT_EQ(ZvEvent::waitMultiple(a, late, -1), 1);
  setter.join();
  t0 = Clock::now();
  EXPECT_EQ(ZvEvent::waitMultiple(a, a, 120), -1);
  EXPECT_GE(elapsed_ms(t0), 115);
}

TEST(ZvCriticalSection, RecursiveAndExclusive)
{
  ZvCriticalSection cs;
  cs.lock();
  cs.lock(); // the holder re-enters at once
  std::atomic<bool> otherGot{false};
  std::thread other([&] {
    cs.lock();
    otherGot = true;
    cs.unlock();
  });
  cs.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(otherGot); // one level is still held
  cs.unlock();
  other.join();
  EXPECT_TRUE(otherGot);

  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; i++)
      {
        cs.lock();
        counter++;
        cs.unlock();
      }
    });
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(counter, 80000);
}

TEST(ZvTimer, ExpiriesCoalesceIntoOneCheck)
{
  ZvTimer t;
  EXPECT_FALSE(t.reset()); // never started: no system timer
  EXPECT_FALSE(t.check());
  ASSERT_TRUE(t.start(10));
  EXPECT_TRUE(t.wait(5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(60)); // several expiries
  t.stop();
  EXPECT_TRUE(t.check());
  EXPECT_FALSE(t.check());
  EXPECT_FALSE(t.reset()); // stopped: no system timer any more
  EXPECT_FALSE(t.wait(100)); // and no more expiries
  EXPECT_FALSE(t.check());
}

TEST(ZvTimer, ZeroPeriodNeverFiresAndRestartChangesPeriod)
{
  ZvTimer t;
  EXPECT_TRUE(t.start(0));
  EXPECT_FALSE(t.wait(150));
  EXPECT_FALSE(t.check());
  EXPECT_TRUE(t.start(10)); // re-arms the same timer
  EXPECT_TRUE(t.wait(5000));
  EXPECT_TRUE(t.reset());
  EXPECT_TRUE(t.wait(5000));
}

TEST(ZvTimer, WaitDoesNotSeeAnEarlierExpiry)
{
  ZvTimer t;
  ASSERT_TRUE(t.start(10));
  ASSERT_TRUE(t.wait(5000));
  t.stop(); // the expiry already signalled is not waited for again
  EXPECT_FALSE(t.wait(50));
  EXPECT_TRUE(t.check());
}

// Timers destroyed while they fire fast: late notifications must find nothing to touch.
TEST(ZvTimer, DestroyWhileFiring)
{
  for (int round = 0; round < 50; round++)
  {
    std::vector<std::unique_ptr<ZvTimer>> timers;
    for (int i = 0; i < 8; i++)
    {
      timers.push_back(std::make_unique<ZvTimer>());
      ASSERT_TRUE(timers.back()->start(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    timers.clear();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

static size_t thread_count()
{
  size_t n = 0;
  for (const auto &e : std::filesystem::directory_iterator("/proc/self/task"))
    (void)e, n++;
  return n;
}

// A joined thread's entry leaves /proc/self/task a moment after the join returns (the kernel reaps it last):
// the count is read again until it is `want`, for at most two seconds.
static size_t thread_count_settled(size_t want)
{
  size_t n = thread_count();
  for (int i = 0; i < 200 && n != want; i++)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = thread_count();
  }
  return n;
}

// Each timer's expiries come from a thread of its own, which stop and destruction end: nothing outlives them.
TEST(ZvTimer, StopLeavesNoThreadBehind)
{
  std::thread([] {}).join(); // a sanitizer's run-time starts its helper thread with the process's first thread
  const size_t before = thread_count();
  {
    ZvTimer t;
    ASSERT_TRUE(t.start(5));
    EXPECT_TRUE(t.wait(5000));
    t.stop();
    EXPECT_EQ(thread_count_settled(before), before);
    ASSERT_TRUE(t.start(5)); // a stopped timer starts again
    EXPECT_TRUE(t.wait(5000));
  }
  EXPECT_EQ(thread_count_settled(before), before);
}

TEST(ZvTimer, RestartReplacesTheEarlierSchedule)
{
  ZvTimer t;
  ASSERT_TRUE(t.start(10));
  ASSERT_TRUE(t.start(600000));
  EXPECT_FALSE(t.wait(200));
  ASSERT_TRUE(t.start(10));
  EXPECT_TRUE(t.wait(5000));
}

// Start, reset, stop, check and wait from several threads at once on one timer.
TEST(ZvTimer, OperationsFromSeveralThreads)
{
  ZvTimer t;
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; k++)
    threads.emplace_back([&t, k] {
      for (int i = 0; i < 200; i++)
        switch ((i + k) % 5)
        {
          case 0: t.start(1 + i % 3); break;
          case 1: t.reset(); break;
          case 2: t.check(); break;
          case 3: t.wait(1); break;
          default: t.stop(); break;
        }
    });
  for (auto &th : threads)
    th.join();
  ASSERT_TRUE(t.start(1));
  EXPECT_TRUE(t.wait(5000));
}
