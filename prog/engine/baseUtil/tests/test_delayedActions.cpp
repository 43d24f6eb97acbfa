/*
 * Checks the queue of actions that are added from any thread and run by perform_delayed_actions on
 * the main one. Steps append letters to the shared g_trace, so comparing one string proves both
 * what ran and in which order. The fixture makes the test thread the main thread, restores the
 * quota and drains leftovers, because the queue outlives a single test. Later tests cover
 * callbacks for idle cycles, reports about slow actions and the watchdog for overlong spans.
 */
#include <util/tmv_delayedAction.h>
#include <debug/tmv_assertCapture.h>
#include <debug/tmv_logCapture.h>
#include <osApiWrappers/tmv_miscApi.h>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Needs no lock, because the actions that write it run on the main thread.
std::string g_trace;

// Appends its letter when run; counts its deletions; runs only while `*gate` is true (when set).
struct Step : DelayedAction
{
  char letter;
  const bool *gate;
  // Runs after the letter is recorded, so whatever it queues or appends shows up later in the
  // trace.
  std::function<void()> then;
  static inline int deleted = 0;
  explicit Step(char l, const bool *g = nullptr, std::function<void()> t = {}) : letter(l), gate(g), then(std::move(t)) {}
  ~Step() override { deleted++; }
  // The gate is read again on each call, so a test can open it after the step was queued.
  bool precondition() override { return !gate || *gate; }
  void performAction() override
  {
    g_trace += letter;
    if (then)
      then();
  }
};

class DelayedActions : public testing::Test
{
protected:
  void SetUp() override
  {
    init_main_thread_id();
    g_trace.clear();
    drain();
    g_trace.clear();
    // Reset only after draining, since leftover steps from an earlier test raise the count and
    // write to the trace as they go.
    Step::deleted = 0;
    set_delayed_action_max_quota(40000);
  }
  void TearDown() override
  {
    // The quota comes back before the drain, because a test may leave it at zero or below, where a
    // pass can end after one action.
    set_delayed_action_max_quota(40000);
    drain();
  }
  static void drain()
  {
    // Buffered records need one pass to move and another to run, hence the loop over both counts.
    // The limit of 100 passes stops it when some precondition never becomes true.
    for (int i = 0; i < 100 && (get_delayed_actions_count() || get_delayed_actions_count(true)); i++)
      perform_delayed_actions();
  }
};
} // namespace

TEST_F(DelayedActions, PreconditionsSkipWithoutBlockingAndQueueOrderHolds)
{
  bool open = false;
  add_delayed_action(new Step('a', &open));
  add_delayed_action(new Step('b'));
  add_delayed_callback([](void *p) { g_trace += *(const char *)p; }, (void *)"c");
  // A null action and a null callback add no record: the count below is 1, which is the gated step
  // alone.
  add_delayed_action(nullptr);
  add_delayed_callback(nullptr, nullptr);
  perform_delayed_actions();
  EXPECT_EQ(g_trace, "bc");
  EXPECT_EQ(get_delayed_actions_count(), 1);
  perform_delayed_actions();
  EXPECT_EQ(g_trace, "bc");
  open = true;
  perform_delayed_actions();
  EXPECT_EQ(g_trace, "bca");
  // Steps a and b are each deleted once after running; c was a plain callback and has no object to
  // delete.
  EXPECT_EQ(Step::deleted, 2);
}

TEST_F(DelayedActions, QueuedFromAnActionRunsInThisPassBufferedInTheNext)
{
  add_delayed_action(new Step('a', nullptr, [] {
    add_delayed_action(make_delayed_action([] { g_trace += 'n'; }));
    add_delayed_action_buffered(make_delayed_action([] { g_trace += 'B'; }));
    add_delayed_callback_buffered([](void *) { g_trace += 'C'; }, nullptr);
  }));
  perform_delayed_actions();
  EXPECT_EQ(g_trace, "an");
  EXPECT_EQ(get_delayed_actions_count(), 2) << "the buffered records moved into the queue at the end of the pass";
  perform_delayed_actions();
  EXPECT_EQ(g_trace, "anBC");

  // This step is still queued when the test ends, and the drain in TearDown runs it.
  add_delayed_action_buffered(new Step('x'));
  perform_delayed_actions(); // nothing to run: the buffered record moves over
  EXPECT_EQ(g_trace, "anBC");
  EXPECT_EQ(get_delayed_actions_count(), 1);
  EXPECT_EQ(get_delayed_actions_count(true), 0);
}

TEST_F(DelayedActions, QuotaEndsThePass)
{
  LogCapture log;
  // Even a pass that took no time exceeds a negative quota. The first action still runs, because
  // the quota is checked after an action, so each pass makes progress.
  set_delayed_action_max_quota(-1);
  for (char c : std::string("abc"))
    add_delayed_action(new Step(c));
  perform_delayed_actions();
  EXPECT_EQ(g_trace, "a");
  EXPECT_EQ(log.count("stop perform_delayed_actions() after 1 actions performed for"), 1);
  EXPECT_EQ(log.count("actions left in list: 2 normal and 0 buffered"), 1);

  set_delayed_action_max_quota(40000);
  perform_delayed_actions();
  EXPECT_EQ(g_trace, "abc");

  set_delayed_action_max_quota(0);
  // The sleep makes the elapsed time certainly more than zero; without it the step could finish
  // within the quota and let e run in the same pass.
  add_delayed_action(new Step('d', nullptr, [] { sleep_msec(1); }));
  add_delayed_action(new Step('e'));
  perform_delayed_actions();
  EXPECT_EQ(g_trace, "abcd") << "a pass that has used one microsecond of a zero quota ends";
  perform_delayed_actions();
  EXPECT_EQ(g_trace, "abcde");
}

TEST_F(DelayedActions, RemoveSearchesOnlyTheNormalQueue)
{
  auto *queued = new Step('q');
  auto *buffered = new Step('b');
  add_delayed_action(queued);
  add_delayed_action_buffered(buffered);
  EXPECT_FALSE(remove_delayed_action(buffered));
  // Removal also deletes the action without running it, so the count becomes 1 and q never reaches
  // the trace.
  EXPECT_TRUE(remove_delayed_action(queued));
  EXPECT_EQ(Step::deleted, 1);
  EXPECT_FALSE(remove_delayed_action(queued));

  {
    AssertCapture asserts;
    EXPECT_FALSE(remove_delayed_action(nullptr));
    EXPECT_EQ(asserts.last(), "a || c");
  }
  // The first pass only moves the buffered step into the queue; the second one runs it.
  perform_delayed_actions();
  perform_delayed_actions();
  EXPECT_EQ(g_trace, "b");
}

TEST_F(DelayedActions, SynchronousExecution)
{
  add_delayed_action(new Step('e'));
  execute_delayed_action_on_main_thread(new Step('m'));
  EXPECT_EQ(g_trace, "m") << "on the main thread at once, without touching the queue";
  EXPECT_EQ(get_delayed_actions_count(), 1);
  // The flag makes the call run the waiting e before k; without it, m above overtook e.
  execute_delayed_action_on_main_thread(new Step('k'), true);
  EXPECT_EQ(g_trace, "mek") << "keeping order: earlier records run first";

  std::atomic<bool> returned{false};
  // The worker's call returns only after the main thread has run the action. The main thread must
  // therefore keep performing passes until the flag is set; joining first would wait forever.
  std::thread worker([&] {
    execute_delayed_action_on_main_thread(make_delayed_action([] { g_trace += is_main_thread() ? 'M' : '?'; }));
    returned = true;
  });
  while (!returned)
    perform_delayed_actions();
  worker.join();
  EXPECT_EQ(g_trace, "mekM");
}

TEST_F(DelayedActions, ProducersOnManyThreadsKeepTheirOrder)
{
  constexpr int THREADS = 4, EACH = 500;
  // Static so that the queued lambdas can reach it without a capture, and therefore cleared by
  // hand at the start. Only the main thread appends, so there is no lock.
  static std::vector<int> seen[THREADS];
  for (auto &v : seen)
    v.clear();
  std::vector<std::thread> producers;
  for (int t = 0; t < THREADS; t++)
    producers.emplace_back([t] {
      for (int i = 0; i < EACH; i++)
        add_delayed_action(make_delayed_action([t, i] {
          EXPECT_TRUE(is_main_thread());
          seen[t].push_back(i);
        }),
          DELAYED_CALL_NAME);
    });
  for (auto &p : producers)
    p.join();
  drain();
  // Order is promised within one producer only; how the four threads interleave is left open.
  for (auto &v : seen)
  {
    ASSERT_EQ(v.size(), size_t(EACH));
    for (int i = 0; i < EACH; i++)
      EXPECT_EQ(v[i], i);
  }
}

TEST_F(DelayedActions, RegularIdleActions)
{
  static std::string calls;
  calls.clear();
  static void (*const a)(void *) = [](void *p) { calls += *(const char *)p; };
  static const char A = 'A', B = 'B';
  register_regular_action_to_idle_cycle(a, (void *)&A, true);
  // The same callback with the same argument is registered once, as the single A in the first run
  // shows. With another argument it is a separate record, so A and B also have to be unregistered
  // separately.
  register_regular_action_to_idle_cycle(a, (void *)&A, true);
  register_regular_action_to_idle_cycle(a, (void *)&B, false);
  perform_regular_actions_for_idle_cycle(false);
  EXPECT_EQ(calls, "AB");
  // Passing true runs just the records registered with true, so B is left out.
  perform_regular_actions_for_idle_cycle(true);
  EXPECT_EQ(calls, "ABA");

  // Unregistering from inside a callback finds nothing while the list is out for the run.
  static void (*const unreg)(void *) = [](void *) {
    calls += 'u';
    unregister_regular_action_to_idle_cycle(a, (void *)&A);
  };
  register_regular_action_to_idle_cycle(unreg, nullptr, true);
  perform_regular_actions_for_idle_cycle(true);
  EXPECT_EQ(calls, "ABAAu");
  // The attempt from inside the callback removed nothing, so the record is still there and has to
  // be removed here.
  unregister_regular_action_to_idle_cycle(a, (void *)&A);
  unregister_regular_action_to_idle_cycle(a, (void *)&B);
  unregister_regular_action_to_idle_cycle(unreg, nullptr);
  perform_regular_actions_for_idle_cycle(false);
  EXPECT_EQ(calls, "ABAAu");
}

TEST_F(DelayedActions, LagReports)
{
  static std::vector<std::pair<std::string, float>> lags;
  lags.clear();
  auto prev = tsg_lag_handler;
  tsg_lag_handler = [](const char *name, float ms) { lags.push_back({name, ms}); };
  add_delayed_action(make_delayed_action([] { sleep_msec(150); }), DELAYED_CALL_NAME);
  add_delayed_action(make_delayed_action([] { sleep_msec(20); }), "short");
  perform_delayed_actions();
  // Restored before the assertion below, which leaves the test on failure and would otherwise keep
  // the test's handler installed.
  tsg_lag_handler = prev;
  // Only the 150 ms action is reported; 20 ms stays under the limit.
  ASSERT_EQ(lags.size(), 1u);
  EXPECT_GE(lags[0].second, 150.0f);
  EXPECT_EQ(lags[0].second, float(int(lags[0].second))) << "whole milliseconds";
  EXPECT_EQ(lags[0].first.rfind("DelayedCall @\n\t", 0), 0u);
  EXPECT_NE(lags[0].first.find("test_delayedActions.cpp("), std::string::npos);

  LogCapture log;
  default_lag_handler("thing", 12.25f);
  {
    ScopedLagTimer quick("quick", 1000);
  }
  {
    ScopedLagTimer slow("slow", 5);
    sleep_msec(10);
  }
  // 12.25 lies halfway between two one-digit results, so either rounding is accepted.
  EXPECT_EQ(log.count("WARNING: thing lag 12.2ms") + log.count("WARNING: thing lag 12.3ms"), 1);
  EXPECT_EQ(log.count("quick"), 0);
  EXPECT_EQ(log.count("WARNING: slow lag timeout "), 1);
  // Every line captured, from the handler as well as the scoped timer, must carry the lag tag.
  for (const auto &l : log.lines())
    EXPECT_EQ(l.level, tmv_make_tag("LAG "));
}

TEST_F(DelayedActions, LagWatchdogReportsAnOverlongSpan)
{
  LogCapture log;
  LagTestThread::begin(20);
  // Polls because the report comes at a time the test doesn't control; it stops at the first
  // report and gives up after 5000 sleeps.
  for (int i = 0; i < 5000 && !log.count("Lag TIMEOUT: "); i++)
    sleep_msec(1);
  EXPECT_EQ(log.count("Lag TIMEOUT: "), 1);
  EXPECT_GE(LagTestThread::end(true), 20);
  EXPECT_EQ(log.count("Lag: "), 1);
  LagTestThread::begin(60000);
  // Ending well before the limit returns the short elapsed time and must leave the number of
  // timeout reports at one.
  EXPECT_LT(LagTestThread::end(false), 60000);
  EXPECT_EQ(log.count("Lag TIMEOUT: "), 1);
}
