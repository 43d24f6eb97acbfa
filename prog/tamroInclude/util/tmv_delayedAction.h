// Work queued by any thread for the main thread, run by the main loop's perform_delayed_actions under a time
// quota; regular idle-cycle callbacks; lag reports and watchdogs.
#pragma once
#include <osApiWrappers/tmv_threads.h>
#include <type_traits>
#include <utility>

// Owned by the queue once queued; deleted after it has run.
class DelayedAction
{
public:
  // A false precondition keeps the action queued and skipped; it is asked with the queue lock held and must
  // not wait for other threads.
  virtual bool precondition() { return true; }
  virtual ~DelayedAction() {}
  virtual void performAction() = 0;
};

template <typename F>
class GenDelayedAction final : public DelayedAction
{
public:
  explicit GenDelayedAction(F &&f) : fn(std::forward<F>(f)) {}
  void performAction() override { fn(); }

private:
  std::decay_t<F> fn;
};

template <typename F>
DelayedAction *make_delayed_action(F &&callable)
{
  return new GenDelayedAction<F>(std::forward<F>(callable));
}

#define TMV_DELAYED_STR2(x) #x
#define TMV_DELAYED_STR(x) TMV_DELAYED_STR2(x)
// The origin text of a queued record.
#define DELAYED_CALL_NAME "DelayedCall @\n\t" __FILE__ "(" TMV_DELAYED_STR(__LINE__) "):"

typedef void (*delayed_callback_t)(void *arg);

void add_delayed_action(DelayedAction *action, const char *name = nullptr, const char *extra = nullptr);
// Runs from the next pass on.
void add_delayed_action_buffered(DelayedAction *action, const char *name = nullptr, const char *extra = nullptr);
void add_delayed_callback(delayed_callback_t fn, void *arg, const char *name = nullptr, const char *extra = nullptr);
void add_delayed_callback_buffered(delayed_callback_t fn, void *arg, const char *name = nullptr,
  const char *extra = nullptr);
// Takes the action out of the normal queue and deletes it; false when it is not there.
bool remove_delayed_action(DelayedAction *action);
// One pass over the queue; called by the main loop only.
void perform_delayed_actions();
void set_delayed_action_max_quota(int usec);
// Runs `action` on the main thread and returns when it has run; other threads sleep `sleep_ms` between checks.
void execute_delayed_action_on_main_thread(DelayedAction *action, bool keep_order = false, int sleep_ms = 1);
// Number of records in the normal and the buffered queue.
int get_delayed_actions_count(bool buffered = false);

void register_regular_action_to_idle_cycle(delayed_callback_t fn, void *arg, bool perform_on_work_cycle = true);
void unregister_regular_action_to_idle_cycle(delayed_callback_t fn, void *arg);
void perform_regular_actions_for_idle_cycle(bool on_work_cycle);

extern void (*tsg_lag_handler)(const char *name, float ms);
void default_lag_handler(const char *name, float ms);

class ScopedLagTimer
{
public:
  ScopedLagTimer(const char *name, int threshold_ms);
  ~ScopedLagTimer();
  ScopedLagTimer(const ScopedLagTimer &) = delete;
  ScopedLagTimer &operator=(const ScopedLagTimer &) = delete;

private:
  const char *name;
  int thresholdMs;
  int startMs;
};

// Watchdog that logs when the span between begin and end lasts longer than its time-out.
class LagTestThread final : public TqThread
{
public:
  LagTestThread() : TqThread("LagTestThread", 64 << 10) {}
  ~LagTestThread() override;
  void execute() override;
  static void begin(int timeout_ms, bool dump_stacks = false);
  // The time since begin in milliseconds.
  static int end(bool report = true);

private:
  int startMs = -1, deadlineMs = -1;
  bool dumpStacks = false;
  os_event_t wake;
  bool wakeMade = false;
};
extern LagTestThread lag_test;
