#include <osApiWrappers/tmv_threads.h>
#include <osApiWrappers/tmv_cpuJobs.h>
#include <osApiWrappers/tmv_events.h>
#include <osApiWrappers/tmv_miscApi.h>
#include <perfMon/tmv_refClock.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>
#include <thread>

namespace
{
// Records what the thread saw of itself; ends on the stop request unless told to ignore it.
class Probe : public TqThread
{
public:
  using TqThread::TqThread;
  ~Probe() override { terminate(true); }

  std::atomic<bool> ignoreStop{false}, release{false}, ended{false};
  std::atomic<bool> recorded{false}; // set once the names and the stack size below are written
  std::atomic<int> runs{0};
  std::string kernelName, currentName;
  size_t stackBytes = 0;
  os_event_t *waitOn = nullptr;
  std::atomic<bool> *endedOut = nullptr; // outlives the object

  void execute() override
  {
    runs++;
    char kname[32] = {};
    prctl(PR_GET_NAME, kname, 0, 0, 0);
    kernelName = kname;
    currentName = getCurrentThreadName() ? getCurrentThreadName() : "";
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stackBytes);
    pthread_attr_destroy(&attr);
    recorded = true;
    if (waitOn)
      os_event_wait(waitOn, OS_WAIT_INFINITE);
    while ((ignoreStop || !isThreadTerminating()) && !release)
      sleep_msec(1);
    ended = true;
    if (endedOut)
      *endedOut = true;
  }
};

bool wait_for(const std::function<bool()> &cond, int ms = 5000)
{
  for (int t = 0; t < ms && !cond(); t++)
    sleep_msec(1);
  return cond();
}
} // namespace

TEST(Threads, StartOnceNamesAndDoubledStack)
{
  const int listed = TqThread::listed_thread_count();
  Probe a("abcdefghijklmnopqrst", 96 << 10);
  EXPECT_EQ(a.getStackSize(), 192 << 10);
  EXPECT_FALSE(a.isThreadStarted());
  ASSERT_TRUE(a.start());
  EXPECT_FALSE(a.start());
  EXPECT_EQ(TqThread::listed_thread_count(), listed + 1);
  ASSERT_TRUE(wait_for([&] { return a.runs == 1 && a.recorded; }));
  EXPECT_EQ(a.kernelName, "abcdefghijklmno");
  EXPECT_EQ(a.currentName, "abcdefghijklmno");
  EXPECT_GE(a.stackBytes, size_t(192) << 10);
  EXPECT_EQ(a.getAffinity(), ~uint64_t(0)) << "no job system: the affinity stays as given";

  Probe unnamed;
  ASSERT_TRUE(unnamed.start());
  ASSERT_TRUE(wait_for([&] { return unnamed.runs == 1 && unnamed.recorded; }));
  EXPECT_EQ(unnamed.kernelName, "TqThread");
  EXPECT_EQ(TqThread::getCurrentThreadName(), nullptr) << "this thread was never named";
}

TEST(Threads, JoinThenRestart)
{
  Probe t("joiner");
  t.terminate(true); // never started: nothing happens
  ASSERT_TRUE(t.start());
  ASSERT_TRUE(wait_for([&] { return t.runs == 1; }));
  EXPECT_TRUE(t.isThreadRunnning());
  t.terminate(true, -1);
  EXPECT_TRUE(t.ended);
  EXPECT_EQ(t.getThreadState(), TqThread::NOT_STARTED);
  EXPECT_EQ(t.getThreadId(), -1);
  t.ended = false;
  ASSERT_TRUE(t.start());
  t.terminate(true, -1);
  EXPECT_EQ(t.runs, 2);
  EXPECT_TRUE(t.ended);
}

TEST(Threads, ZombieStateAfterBodyReturns)
{
  Probe t("zombie");
  t.release = true;
  ASSERT_TRUE(t.start());
  ASSERT_TRUE(wait_for([&] { return t.getThreadState() == TqThread::ZOMBIE; }));
  EXPECT_TRUE(t.isThreadStarted());
  EXPECT_FALSE(t.isThreadRunnning());
  t.terminate(true, -1);
  EXPECT_EQ(t.getThreadState(), TqThread::NOT_STARTED);
}

TEST(Threads, WakeEventReachesABlockedThread)
{
  os_event_t ev;
  os_event_create(&ev);
  Probe t("waiter");
  t.waitOn = &ev;
  ASSERT_TRUE(t.start());
  ASSERT_TRUE(wait_for([&] { return t.runs == 1; }));
  t.terminate(true, -1, &ev);
  EXPECT_TRUE(t.ended);
  os_event_destroy(&ev);
}

// A timed wait that gives up leaves the thread running; a joining terminate (the one every destructor makes)
// then waits for the body, so the body never runs on destroyed members or freed memory.
TEST(Threads, TimedTerminateLeavesThreadRunningAndAJoiningTerminateWaitsForIt)
{
  std::atomic<bool> body_ended{false};
  auto *t = new Probe("stubborn");
  t->ignoreStop = true;
  t->endedOut = &body_ended;
  ASSERT_TRUE(t->start());
  ASSERT_TRUE(wait_for([&] { return t->runs == 1; }));
  const auto t0 = std::chrono::steady_clock::now();
  t->terminate(true, 100);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(90));
  EXPECT_FALSE(t->isThreadStarted());
  EXPECT_FALSE(t->ended);
  EXPECT_FALSE(t->start()) << "the old body still runs on this object";

  std::thread releaser([t] {
    sleep_msec(50);
    t->release = true;
  });
  t->terminate(true); // must not return before the body is done with the object
  EXPECT_TRUE(body_ended);
  releaser.join();
  EXPECT_TRUE(t->start()) << "the body is gone: the object may run again";
  delete t;
}

// A class without a destructor of its own relies on the base one: it stops and joins a body that is inside
// execute and touches nothing of the derived part (which is already gone then).
TEST(Threads, DestructorStopsAndJoinsARunningThread)
{
  static std::atomic<bool> entered, observed;
  entered = observed = false;
  struct Watcher : TqThread
  {
    Watcher() : TqThread("watcher") {}
    void execute() override
    {
      entered = true;
      while (!isThreadTerminating())
        sleep_msec(1);
      sleep_msec(20); // still inside the body while the owner's delete runs
      observed = true;
    }
  };
  auto *w = new Watcher;
  ASSERT_TRUE(w->start());
  ASSERT_TRUE(wait_for([] { return bool(entered); }));
  delete w;
  EXPECT_TRUE(observed) << "the body had finished before the object went away";
}

TEST(Threads, TerminateAllGivesUpAfterTimeoutAndEmptiesTheList)
{
  Probe stubborn("stubborn2"), polite("polite");
  stubborn.ignoreStop = true;
  ASSERT_TRUE(stubborn.start());
  ASSERT_TRUE(polite.start());
  const auto t0 = std::chrono::steady_clock::now();
  TqThread::terminate_all(true, 500);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(400));
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_EQ(TqThread::listed_thread_count(), 0);
  EXPECT_TRUE(wait_for([&] { return bool(polite.ended); }));
  EXPECT_FALSE(stubborn.ended);
  stubborn.release = true; // the destructors wait for both bodies
}

TEST(Threads, PriorityAndMainThreadRecord)
{
  EXPECT_TRUE(TqThread::applyThisThreadPriority(0, "main"));
  std::thread([] { EXPECT_FALSE(is_main_thread()); }).join();
  init_main_thread_id();
  EXPECT_TRUE(is_main_thread());
  EXPECT_EQ(get_main_thread_id(), get_current_thread_id());
  std::thread([] {
    EXPECT_FALSE(is_main_thread());
    EXPECT_NE(get_main_thread_id(), get_current_thread_id());
  }).join();
}

TEST(Threads, ExecuteInNewThreadRunsOnceAndCleansUp)
{
  std::atomic<int> calls{0};
  std::string name;
  os_event_t done;
  os_event_create(&done);
  const int listed = TqThread::listed_thread_count();
  execute_in_new_thread(
    [&] {
      calls++;
      name = TqThread::getCurrentThreadName();
      os_event_set(&done);
    },
    "bg-worker");
  EXPECT_EQ(os_event_wait(&done, 5000), 0);
  EXPECT_TRUE(wait_for([&] { return TqThread::listed_thread_count() == listed; })) << "the object deleted itself";
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(name, "bg-worker");
  os_event_destroy(&done);
}
