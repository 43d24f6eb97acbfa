/*
 * Tests the job managers by recording which jobs ran and which were released, in order. Most queue
 * tests first park a job at a gate event inside its manager, so that the jobs added next are known
 * to be waiting; opening the gate then lets the queue go on. Results made on manager threads are
 * polled for with a time limit instead of being read at once. The fixture starts the library for
 * four cores before each test and shuts it down after.
 */
#include <osApiWrappers/tmv_cpuJobs.h>
#include <osApiWrappers/tmv_events.h>
#include <osApiWrappers/tmv_miscApi.h>
#include <osApiWrappers/tmv_threads.h>
#include <debug/tmv_assertCapture.h>
#include <atomic>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Jobs append their letter to one shared trace when they run and when they are released.
struct Trace
{
  std::mutex m;
  std::string ran, released;
  void add(std::string &s, char c)
  {
    std::lock_guard<std::mutex> g(m);
    s += c;
  }
  // Returns a copy made under the lock, because manager threads may append while the test
  // compares.
  std::string get(std::string &s)
  {
    std::lock_guard<std::mutex> g(m);
    return s;
  }
};

struct Job : cpujobs::IJob
{
  Trace &trace;
  char letter;
  unsigned tag;
  os_event_t *gate = nullptr; // the job waits here before it finishes
  // Atomic because a manager thread writes them while the test thread reads them.
  std::atomic<bool> started{false}, inJob{false};
  Job(Trace &t, char l, unsigned tg = 0) : trace(t), letter(l), tag(tg) {}
  void doJob() override
  {
    // Set before the gate wait; holdManager relies on this to know that the job has left the
    // waiting part of the queue.
    started = true;
    inJob = cpujobs::is_in_job();
    if (gate)
      os_event_wait(gate, OS_WAIT_INFINITE);
    trace.add(trace.ran, letter);
  }
  void releaseJob() override { trace.add(trace.released, letter); }
  unsigned getJobTag() override { return tag; }
};

// Polls about once a millisecond. The condition is evaluated again for the result, so it must be
// repeatable and free of side effects.
bool wait_for(const std::function<bool()> &cond, int ms = 5000)
{
  for (int t = 0; t < ms && !cond(); t++)
    sleep_msec(1);
  return cond();
}

class CpuJobs : public testing::Test
{
protected:
  Trace trace;
  os_event_t gate;
  std::deque<Job> jobs; // outlive the managers, which may still run them in TearDown
  // A deque does not move its elements when it grows at the end, so references given out earlier,
  // and the pointers held by managers, stay valid.
  Job &mk(char letter, unsigned tag = 0) { return jobs.emplace_back(trace, letter, tag); }
  void SetUp() override
  {
    cpujobs::init(4, true);
    os_event_create(&gate);
  }
  void TearDown() override
  {
    // Opened before the shutdown: a job still parked at the gate would otherwise keep its manager
    // from finishing.
    os_event_set(&gate);
    cpujobs::term(false, 5000);
    EXPECT_FALSE(cpujobs::is_inited());
    os_event_destroy(&gate);
  }
  // Runs a gated first job and waits until it is running, so that later jobs wait in the queue.
  void holdManager(int id, Job &first)
  {
    first.gate = &gate;
    ASSERT_TRUE(cpujobs::add_job(id, &first));
    ASSERT_TRUE(wait_for([&] { return bool(first.started); }));
  }
};
} // namespace

TEST_F(CpuJobs, ImmediateJobsAndDefaults)
{
  EXPECT_TRUE(cpujobs::is_inited());
  EXPECT_EQ(cpujobs::get_logical_core_count(), 4);
  EXPECT_EQ(cpujobs::get_physical_core_count(), 4);
  // The mask is all ones except bit 2, whose value is 4.
  EXPECT_EQ(cpujobs::default_thread_affinity(), ~uint64_t(4)) << "processor 2 stays for the main thread";
  Job &j = mk('a');
  // The job runs and is released inside this call, so the trace can be read without polling.
  EXPECT_TRUE(cpujobs::add_job(cpujobs::COREID_IMMEDIATE, &j));
  EXPECT_EQ(trace.get(trace.ran), "a");
  EXPECT_EQ(trace.get(trace.released), "a");
  EXPECT_FALSE(j.inJob);
  EXPECT_FALSE(cpujobs::is_job_manager_busy(cpujobs::COREID_IMMEDIATE));

  struct Plain : TqThread
  {
    Plain() : TqThread("plain") {}
    void execute() override {}
  } t;
  ASSERT_TRUE(t.start());
  // A thread that sets no affinity of its own gets the library's default mask.
  EXPECT_EQ(t.getAffinity(), ~uint64_t(4));
  t.terminate(true);
}

TEST_F(CpuJobs, QueueOrderPrependDoneListAndRelease)
{
  const int id = cpujobs::create_virtual_job_manager(64 << 10, ~uint64_t(0), "vjm");
  ASSERT_GE(id, 4) << "virtual managers follow the per-core slots";
  EXPECT_FALSE(cpujobs::is_job_manager_busy(id));
  Job &a = mk('a');
  Job &b = mk('b');
  Job &c = mk('c');
  Job &d = mk('d');
  holdManager(id, a);
  EXPECT_TRUE(a.inJob);
  EXPECT_TRUE(cpujobs::is_job_manager_busy(id));
  ASSERT_TRUE(cpujobs::add_job(id, &b));
  ASSERT_TRUE(cpujobs::add_job(id, &c, false, false));
  // With a running and b, c waiting, putting d in front gives the order d, b, c.
  ASSERT_TRUE(cpujobs::add_job(id, &d, true));
  EXPECT_TRUE(cpujobs::is_job_running(id, &a));
  // This also holds for a job that is still waiting, such as c here.
  EXPECT_TRUE(cpujobs::is_job_running(id, &c));
  EXPECT_NE(cpujobs::get_job_manager_thread_id(id), 0);
  os_event_set(&gate);
  ASSERT_TRUE(wait_for([&] { return !cpujobs::is_job_manager_busy(id); }));
  EXPECT_EQ(trace.get(trace.ran), "adbc") << "a prepended job runs right after the running one";
  EXPECT_TRUE(cpujobs::is_job_done(id, &a));
  EXPECT_FALSE(cpujobs::is_job_done(id, &c)) << "added without release";
  // Finished jobs stay on a done list until release_done_jobs is called; running them does not
  // release them.
  EXPECT_EQ(trace.get(trace.released), "");
  cpujobs::release_done_jobs();
  EXPECT_EQ(trace.get(trace.released), "adb");
  // Once released, the job has left the done list and no longer counts as done.
  EXPECT_FALSE(cpujobs::is_job_done(id, &a));
}

TEST_F(CpuJobs, RemovingAndResettingNeverTouchesTheRunningJob)
{
  const int id = cpujobs::create_virtual_job_manager(64 << 10);
  Job &a = mk('a', 7);
  Job &b = mk('b', 7);
  Job &c = mk('c', 1);
  Job &d = mk('d', 7);
  Job &e = mk('e', 1);
  holdManager(id, a);
  for (Job *j : {&b, &c, &d, &e})
    ASSERT_TRUE(cpujobs::add_job(id, j));
  // Three jobs carry tag 7, but a is already running, so b and d are the two removed. They go to
  // the done list, not yet released.
  EXPECT_EQ(cpujobs::remove_jobs_by_tag(id, 7, false), 2);
  EXPECT_TRUE(cpujobs::is_job_done(id, &b));
  EXPECT_TRUE(cpujobs::is_job_running(id, &a));
  cpujobs::reset_job_queue(id, true);
  // b and d come first because they were already on the done list; the reset adds c and e after
  // them.
  EXPECT_EQ(trace.get(trace.released), "bdce") << "waiting jobs released without running";
  os_event_set(&gate);
  ASSERT_TRUE(wait_for([&] { return !cpujobs::is_job_manager_busy(id); }));
  EXPECT_EQ(trace.get(trace.ran), "a");
}

TEST_F(CpuJobs, JobWithoutReleaseCanBeQueuedAgainOnceItRan)
{
  const int id = cpujobs::create_virtual_job_manager(64 << 10);
  Job &a = mk('a');
  a.gate = &gate;
  ASSERT_TRUE(cpujobs::add_job(id, &a, false, false));
  ASSERT_TRUE(wait_for([&] { return bool(a.started); }));
  // The second add_job blocks this thread, so another one has to open the gate.
  std::thread opener([&] {
    sleep_msec(30);
    os_event_set(&gate);
  });
  ASSERT_TRUE(cpujobs::add_job(id, &a, false, false)); // waits until the first run has left the queue
  opener.join();
  // The job still has its gate, so its second run waits there as well.
  os_event_set(&gate);
  ASSERT_TRUE(wait_for([&] { return trace.get(trace.ran) == "aa"; }));

  Job &b = mk('b');
  holdManager(id, b);
  Job &c = mk('c');
  ASSERT_TRUE(cpujobs::add_job(id, &c));
  // Catches the failed assertion, so that its condition text can be checked below.
  AssertCapture asserts;
  EXPECT_FALSE(cpujobs::add_job(id, &c)) << "one job cannot wait twice";
  EXPECT_EQ(asserts.last(), "!job.isInQueue(j)");
}

TEST_F(CpuJobs, IdleVirtualManagerEndsItsThreadAndRestarts)
{
  const int id = cpujobs::create_virtual_job_manager(64 << 10, ~uint64_t(0), "idler", 0, 1);
  EXPECT_EQ(cpujobs::get_job_manager_thread_id(id), 0) << "no thread before the first job";
  Job &a = mk('a');
  Job &b = mk('b');
  ASSERT_TRUE(cpujobs::add_job(id, &a));
  ASSERT_TRUE(wait_for([&] { return trace.get(trace.ran) == "a"; }));
  // The thread ends on its own after idling, hence the longer limit of ten seconds.
  ASSERT_TRUE(wait_for([&] { return cpujobs::get_job_manager_thread_id(id) == 0; }, 10000));
  // An idle thread's end is not a stop request: the manager still accepts jobs, and the next one
  // starts a thread again.
  EXPECT_FALSE(cpujobs::is_exit_requested(id));
  ASSERT_TRUE(cpujobs::add_job(id, &b));
  ASSERT_TRUE(wait_for([&] { return trace.get(trace.ran) == "ab"; }));
}

TEST_F(CpuJobs, StoppingSlotsAndRunningOutOfThem)
{
  const int unused = cpujobs::create_virtual_job_manager(64 << 10);
  EXPECT_TRUE(cpujobs::stop_job_manager(unused, true));
  EXPECT_TRUE(cpujobs::is_exit_requested(unused));
  Job &a = mk('a');
  EXPECT_FALSE(cpujobs::add_job(unused, &a)) << "a stopped manager refuses jobs";
  EXPECT_FALSE(cpujobs::stop_job_manager(unused, true));
  // Stopping alone does not hand the slot back in this test; it is created anew after this call.
  cpujobs::release_done_jobs();
  EXPECT_EQ(cpujobs::create_virtual_job_manager(64 << 10), unused) << "the freed slot is reused";

  std::vector<int> ids;
  for (int id; (id = cpujobs::create_virtual_job_manager(16 << 10)) >= 0;)
    ids.push_back(id);
  // One less than the total, because the reused slot is still taken.
  EXPECT_EQ(ids.size(), size_t(cpujobs::VIRTUAL_JOB_MANAGERS - 1));

  ASSERT_TRUE(cpujobs::start_job_manager(1, 64 << 10, "core1"));
  EXPECT_TRUE(cpujobs::start_job_manager(1, 32 << 10)) << "already running with a large enough stack";
  // A running manager's stack is not enlarged: 32 KB fits within the 64 KB it has, 128 KB does
  // not.
  EXPECT_FALSE(cpujobs::start_job_manager(1, 128 << 10));
  Job &b = mk('b');
  Job &c = mk('c');
  holdManager(1, b);
  ASSERT_TRUE(cpujobs::add_job(1, &c));
  // The stop is requested while b is parked and c waits; both must still run.
  EXPECT_TRUE(cpujobs::stop_job_manager(1, true));
  os_event_set(&gate);
  ASSERT_TRUE(wait_for([&] { return trace.get(trace.ran) == "bc"; })) << "finishing the queue before stopping";
}

TEST_F(CpuJobs, TermCancelsQueuedJobsAndAllowsInitAgain)
{
  const int id = cpujobs::create_virtual_job_manager(64 << 10);
  Job &a = mk('a');
  Job &b = mk('b');
  holdManager(id, a);
  ASSERT_TRUE(cpujobs::add_job(id, &b));
  // term waits for the running job, so the gate has to be opened from another thread while this
  // one is blocked.
  std::thread opener([&] {
    sleep_msec(20);
    os_event_set(&gate);
  });
  cpujobs::term(true, 5000);
  opener.join();
  EXPECT_FALSE(cpujobs::is_inited());
  EXPECT_EQ(trace.get(trace.ran), "a") << "the queued job was cancelled";
  // The cancelled job b is not released either, so its owner gets no callback for it.
  EXPECT_EQ(trace.get(trace.released), "a");
  cpujobs::init(8, false);
  // Here bits 2 and 3 (values 4 and 8) are cleared, where the four-core setup cleared bit 2 alone.
  EXPECT_EQ(cpujobs::default_thread_affinity(), ~uint64_t(4 | 8));
  EXPECT_EQ(cpujobs::create_virtual_job_manager(16 << 10), 0) << "without per-core managers every slot is virtual";
}
