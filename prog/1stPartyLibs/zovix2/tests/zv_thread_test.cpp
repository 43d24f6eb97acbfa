#include "zv_testUtil.h"
#include "zv_test_support.h"
#include <zovix2/zv_thread.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <sys/resource.h>
#include <thread>

namespace
{
std::atomic<int> deleted{0};

// A job that runs until released or asked to stop.
class Job : public ZvBetterThread
{
public:
  explicit Job(const char *n, bool untilStop = true) : ZvBetterThread(n), waitForStop(untilStop) {}
  ~Job() override
  {
    stopEvent.set();
    doneEvent.wait(-1);
    deleted++;
  }
  void action() override
  {
    runs++;
    running.set();
    if (waitForStop)
      ZvEvent::waitMultiple(stopEvent, release, -1);
    if (then)
      then();
    finishedRun.set();
  }
  ZvEvent running, release, finishedRun;
  std::atomic<int> runs{0};
  bool waitForStop;
  zv::function<void()> then;
};

// Stands for the thread-exit handlers a library leaves on a job's thread (libcrypto's among them): they run after the
// action has returned and the job is marked done, and take their time on a loaded machine.
std::atomic<int> exitHandlersDone{0};
struct ExitHandler
{
  ~ExitHandler()
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    exitHandlersDone++;
  }
  void use() {}
};
thread_local ExitHandler exitHandler;

bool eventually(const zv::function<bool()> &cond)
{
  for (int i = 0; i < 1000; i++)
  {
    if (cond())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}
} // namespace

class ZvThreadTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    LogCapture::clear();
    deleted = 0;
  }
  LogCapture log;
};

TEST_F(ZvThreadTest, StartWaitRestart)
{
  Job j("worker");
  EXPECT_TRUE(j.check());
  EXPECT_TRUE(j.wait(0));
  ASSERT_TRUE(j.start());
  ASSERT_TRUE(j.running.wait(10000));
  EXPECT_FALSE(j.check());
  EXPECT_FALSE(j.wait(0));
  EXPECT_FALSE(j.start());
  EXPECT_TRUE(LogCapture::contains("Thread \"worker\" is already running"));
  EXPECT_EQ(j.runs, 1);
  j.release.set();
  EXPECT_TRUE(j.wait(0xFFFFFFFFu));
  EXPECT_TRUE(j.check());
  EXPECT_FALSE(j.startFailed());
  for (const char *line : {"Creating thread \"worker\"...", "Thread \"worker\" started", "Thread \"worker\" done"})
    EXPECT_TRUE(LogCapture::contains(line)) << line;

  j.release.reset();
  j.running.reset();
  ASSERT_TRUE(j.start()); // idle again: may run once more
  ASSERT_TRUE(j.running.wait(10000));
  EXPECT_FALSE(j.stopEvent.check()); // start cleared it
  j.stopEvent.set();
  EXPECT_TRUE(j.wait(0xFFFFFFFFu));
  EXPECT_EQ(j.runs, 2);
}

TEST_F(ZvThreadTest, DeletingARunningJobStopsAndWaits)
{
  auto *j = new Job("busy");
  ASSERT_TRUE(j->start());
  ASSERT_TRUE(j->running.wait(10000));
  delete j; // the action watches stopEvent and returns
  EXPECT_EQ(deleted, 1);
}

// A job's last thread has ended, its exit handlers included, once the job starts again and once it is deleted: none
// is left running into the process's exit.
TEST_F(ZvThreadTest, ItsLastThreadHasEndedWhenAJobStartsAgainOrIsDeleted)
{
  exitHandlersDone = 0;
  auto j = std::make_unique<Job>("exiting", false);
  j->then = [] { exitHandler.use(); };
  j->start(); // false when the short action has already returned
  ASSERT_FALSE(j->startFailed());
  ASSERT_TRUE(j->wait(0xFFFFFFFFu));
  j->start();
  ASSERT_FALSE(j->startFailed());
  EXPECT_GE(exitHandlersDone, 1);
  j.reset();
  EXPECT_EQ(exitHandlersDone, 2);
}

TEST_F(ZvThreadTest, UnlimitedPoolStartsAtOnceAndReapsOnNextAdd)
{
  ZvBetterThreadPool pool;
  pool.add(nullptr);
  EXPECT_FALSE(pool.owned(nullptr));
  auto *a = new Job("a"), *b = new Job("b");
  pool.add(a);
  pool.add(b);
  ASSERT_TRUE(a->running.wait(10000));
  ASSERT_TRUE(b->running.wait(10000));
  a->release.set();
  ASSERT_TRUE(a->wait(0xFFFFFFFFu));
  EXPECT_TRUE(pool.owned(a)); // finished, still alive until the next add
  EXPECT_EQ(deleted, 0);
  auto *c = new Job("c", false);
  pool.add(c);
  EXPECT_FALSE(pool.owned(a));
  EXPECT_EQ(deleted, 1);
  EXPECT_TRUE(pool.owned(b));
  EXPECT_TRUE(pool.owned(c));
}

TEST_F(ZvThreadTest, LimitedPoolStartsQueuedJobWhenARunningJobEnds)
{
  ZvBetterThreadPool pool(1);
  auto *first = new Job("first"), *second = new Job("second"), *third = new Job("third");
  pool.add(first);
  ASSERT_TRUE(first->running.wait(10000));
  pool.add(second);
  EXPECT_TRUE(pool.owned(second));
  EXPECT_FALSE(second->running.wait(100)); // queued: no thread yet
  EXPECT_FALSE(LogCapture::contains("Creating thread \"second\""));

  first->release.set();
  ASSERT_TRUE(second->running.wait(10000)); // no further add needed
  pool.add(third);
  EXPECT_FALSE(third->running.wait(100)); // queued in its turn
  second->release.set();
  ASSERT_TRUE(third->running.wait(10000));
  third->release.set();
  ASSERT_TRUE(third->finishedRun.wait(10000));
}

TEST_F(ZvThreadTest, LimitedPoolDrainsItsQueue)
{
  static std::atomic<int> done{0};
  done = 0;
  {
    ZvBetterThreadPool pool(2);
    for (int i = 0; i < 20; i++)
    {
      auto *j = new Job("short", false);
      j->then = [] { done++; };
      pool.add(j);
    }
    EXPECT_TRUE(eventually([] { return done == 20; }));
  }
  EXPECT_EQ(deleted, 20);
}

TEST_F(ZvThreadTest, ClearStopsWaitsAndDropsQueuedJobs)
{
  ZvBetterThreadPool pool(2);
  auto *fast = new Job("fast"), *slow = new Job("slow"), *queued = new Job("queued");
  std::atomic<bool> slowReturned{false};
  slow->then = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // lingers after the stop request
    slowReturned = true;
  };
  std::atomic<bool> queuedRan{false};
  queued->then = [&] { queuedRan = true; };
  pool.add(fast);
  pool.add(slow);
  pool.add(queued);
  ASSERT_TRUE(fast->running.wait(10000));
  ASSERT_TRUE(slow->running.wait(10000));
  pool.clear();
  EXPECT_TRUE(slowReturned);
  EXPECT_EQ(deleted, 3);
  EXPECT_FALSE(queuedRan);
  EXPECT_TRUE(LogCapture::contains("Thread \"slow\" is still running"));
  EXPECT_FALSE(LogCapture::contains("Creating thread \"queued\""));

  // The pool keeps working after a clear.
  auto *again = new Job("again", false);
  pool.add(again);
  ASSERT_TRUE(again->finishedRun.wait(10000));
}

TEST_F(ZvThreadTest, JobAddingToItsPoolDuringClearDoesNotDeadlock)
{
  std::atomic<bool> lateStarted{false};
  {
    ZvBetterThreadPool pool;
    auto *adder = new Job("adder");
    adder->then = [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100)); // clear() is waiting by now
      auto *late = new Job("late", false);
      late->then = [&] { lateStarted = true; };
      pool.add(late);
      EXPECT_TRUE(pool.owned(late));
    };
    pool.add(adder);
    ASSERT_TRUE(adder->running.wait(10000));
    pool.clear();
    EXPECT_EQ(deleted, 2);
  }
  EXPECT_FALSE(lateStarted);
}

static void start_without_room()
{
  if (!zvtest::leave_no_room_for_threads())
    _exit(10);
  LogCapture capture;
  Job j("no room", false);
  if (j.start())
    _exit(11);
  if (!j.startFailed() || !j.wait(0) || !LogCapture::contains("Couldn't start thread \"no room\""))
    _exit(12);
  ZvBetterThreadPool pool(1);
  auto *a = new Job("a", false), *b = new Job("b", false);
  pool.add(a);
  pool.add(b); // a's slot is free again at once: b is tried, not queued behind a
  if (!a->startFailed() || !b->startFailed() || !pool.owned(b))
    _exit(13);
  _exit(0);
}

// With no room for a new thread's stack, start reports the failure to its waiters and nothing stalls.
TEST_F(ZvThreadTest, ThreadThatCannotBeCreatedIsReported)
{
#ifdef ZV_TEST_SANITIZED
  GTEST_SKIP() << "the address limit below cannot coexist with the sanitizer's shadow memory";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: no cached thread stacks
  EXPECT_EXIT(start_without_room(), ::testing::ExitedWithCode(0), "");
}
