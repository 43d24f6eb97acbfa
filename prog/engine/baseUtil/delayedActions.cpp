// The main-thread delayed-action queues, the regular idle-cycle actions and the lag reports.
#include <util/tmv_delayedAction.h>
#include <generic/tmv_vector.h>
#include <osApiWrappers/tmv_critsec.h>
#include <osApiWrappers/tmv_miscApi.h>
#include <osApiWrappers/tmv_stackHlp.h>
#include <perfMon/tmv_refClock.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <string.h>

namespace
{
// Holds either an action, which the queue owns and deletes, or a callback with its argument, which
// it does not own. The name is kept as a bare pointer, so it must stay valid until the record has
// run.
struct DelayedRecord
{
  DelayedAction *action;
  delayed_callback_t callback;
  void *arg;
  const char *name;
};

struct RegularAction
{
  delayed_callback_t callback;
  void *arg;
  bool performOnWorkCycle;
};

using RecordVec = tmv::Vector<DelayedRecord, tmv::MidmemAlloc>;

// Made before main, destroyed at exit: actions still queued are deleted without being run.
struct DelayedContext
{
  // Runs read only this queue; buffered records wait in the other one until a run ends and moves
  // them here.
  RecordVec normal;
  RecordVec buffered;
  WinCritSec lock;
  int maxQuotaUsec = 40000;
  tmv::Vector<RegularAction, tmv::MidmemAlloc> regular;

  DelayedContext() { normal.reserve(8); }
  ~DelayedContext()
  {
    for (RecordVec *q : {&normal, &buffered})
      for (DelayedRecord &r : *q)
        delete r.action;
  }
};
// Early, so that static initialisers of other modules may queue actions.
__attribute__((init_priority(120))) DelayedContext ctx;

const char *name_or_default(const char *name) { return name ? name : "DelayedAction"; }

void add_record(RecordVec &q, const DelayedRecord &r)
{
  WinAutoLock g(ctx.lock);
  q.push_back(r);
}

// Under the lock.
void flush_buffered()
{
  if (ctx.buffered.empty())
    return;
  // Appended behind the records still waiting, so these keep their place ahead of the buffered
  // ones.
  ctx.normal.insert(ctx.normal.end(), ctx.buffered.begin(), ctx.buffered.end());
  ctx.buffered.clear();
}

// Under the lock: takes the first runnable record at or after `i` out of the normal queue.
bool take_runnable(uint32_t &i, DelayedRecord &out)
{
  for (; i < ctx.normal.size(); i++)
  {
    // precondition() is called with the lock held. A record that is not ready stays in the queue,
    // and since `i` moves past it, it is not asked again in this run.
    DelayedRecord &r = ctx.normal[i];
    if (r.action && !r.action->precondition())
      continue;
    out = r;
    // The next record slides into position `i`, so the index must not advance here.
    ctx.normal.erase(ctx.normal.begin() + i);
    return true;
  }
  return false;
}

// Called without the lock, so that the action may queue more work. The record was already taken
// out of the queue, so it runs once.
void run_record(const DelayedRecord &r)
{
  const int64_t t0 = ref_time_ticks();
  if (r.action)
    r.action->performAction();
  else
    r.callback(r.arg);
  const int64_t usec = ref_time_delta_to_usec(ref_time_ticks() - t0);
  // Only runs longer than 100 ms are reported, in whole milliseconds: 123456 usec is passed on as
  // 123.0. The handler is read once, so the test and the call see the same pointer; a null handler
  // turns reports off.
  if (usec > 100000)
    if (void (*h)(const char *, float) = tsg_lag_handler)
      h(r.name, float(int(usec / 1000)));
  // Null for a callback record, where delete does nothing.
  delete r.action;
}

// Completes a synchronous call: runs the wrapped action, then lets the waiting caller go.
class SyncDoWaitAction final : public DelayedAction
{
public:
  SyncDoWaitAction(int *done, DelayedAction *a) : doneFlag(done), action(a) {}
  void performAction() override
  {
    if (action)
    {
      action->performAction();
      delete action;
    }
    // Must be the last use of the flag: it lives on the waiter's stack and may be gone right after
    // this store. The release pairs with the waiter's acquire, so the caller sees what the action
    // wrote.
    __atomic_store_n(doneFlag, 1, __ATOMIC_RELEASE);
  }

private:
  int *doneFlag;
  DelayedAction *action;
};
} // namespace

void (*tsg_lag_handler)(const char *name, float ms) = &default_lag_handler;

void default_lag_handler(const char *name, float ms)
{
  logmessage(tmv_make_tag("LAG "), "WARNING: %s lag %.1fms", name, ms);
}

void add_delayed_action(DelayedAction *action, const char *name, const char *)
{
  if (action)
    add_record(ctx.normal, {action, nullptr, nullptr, name_or_default(name)});
}

void add_delayed_action_buffered(DelayedAction *action, const char *name, const char *)
{
  if (action)
    add_record(ctx.buffered, {action, nullptr, nullptr, name_or_default(name)});
}

void add_delayed_callback(delayed_callback_t fn, void *arg, const char *name, const char *)
{
  if (fn)
    add_record(ctx.normal, {nullptr, fn, arg, name_or_default(name)});
}

void add_delayed_callback_buffered(delayed_callback_t fn, void *arg, const char *name, const char *)
{
  if (fn)
    add_record(ctx.buffered, {nullptr, fn, arg, name_or_default(name)});
}

// Searches the normal queue only: an action still buffered, or already taken out to run, gives
// false and is not deleted.
bool remove_delayed_action(DelayedAction *a)
{
  G_ASSERT_TEXT(a, "a || c");
  if (!a)
    return false;
  {
    WinAutoLock g(ctx.lock);
    auto it = ctx.normal.begin();
    for (; it != ctx.normal.end() && it->action != a; ++it)
    {
    }
    if (it == ctx.normal.end())
      return false;
    ctx.normal.erase(it);
  }
  // Deleted after the lock is released, so the destructor does not run under it.
  delete a;
  return true;
}

// Runs ready records in order until none is left or the quota is spent. Normal records added by a
// running action can still run in this call, while buffered ones wait for the next, as they are
// moved over on the way out.
void perform_delayed_actions()
{
  uint32_t i = 0;
  DelayedRecord r;
  {
    WinAutoLock g(ctx.lock);
    if (!take_runnable(i, r))
    {
      flush_buffered();
      return;
    }
  }
  const int64_t start = ref_time_ticks();
  for (int performed = 0;;)
  {
    run_record(r);
    performed++;
    const int64_t elapsed = ref_time_delta_to_usec(ref_time_ticks() - start);
    WinAutoLock g(ctx.lock);
    // Tested after each action, so at least one ready record runs even with a quota of 0, and a
    // long action is never cut short.
    if (elapsed > ctx.maxQuotaUsec)
    {
      logwarn("stop perform_delayed_actions() after %d actions performed for %d usec; quota is %d usec; actions "
              "left in list: %d normal and %d buffered",
        performed, int(elapsed), ctx.maxQuotaUsec, int(ctx.normal.size()), int(ctx.buffered.size()));
      flush_buffered();
      return;
    }
    if (!take_runnable(i, r))
    {
      flush_buffered();
      return;
    }
  }
}

void set_delayed_action_max_quota(int usec)
{
  WinAutoLock g(ctx.lock);
  ctx.maxQuotaUsec = usec;
}

int get_delayed_actions_count(bool buffered)
{
  WinAutoLock g(ctx.lock);
  return int((buffered ? ctx.buffered : ctx.normal).size());
}

// Returns once the action has run, and deletes it. From another thread this needs the main thread
// to keep calling perform_delayed_actions, or the wait does not end. A null action that goes
// through the queue merely waits for its turn to come.
void execute_delayed_action_on_main_thread(DelayedAction *action, bool keep_order, int sleep_ms)
{
  if (is_main_thread() && !keep_order)
  {
    // Run at once, ahead of whatever is queued, and without asking its precondition().
    if (action)
    {
      action->performAction();
      delete action;
    }
    return;
  }
  int done = 0;
  add_delayed_action(new SyncDoWaitAction(&done, action), "DelayedAction");
  if (is_main_thread())
    while (!__atomic_load_n(&done, __ATOMIC_ACQUIRE))
      perform_delayed_actions();
  else
    while (!__atomic_load_n(&done, __ATOMIC_ACQUIRE))
      sleep_msec(sleep_ms);
}

void register_regular_action_to_idle_cycle(delayed_callback_t fn, void *arg, bool perform_on_work_cycle)
{
  WinAutoLock g(ctx.lock);
  // A pair of function and argument is registered once; a repeat changes nothing and must come
  // with the same flag.
  for (const RegularAction &a : ctx.regular)
    if (a.callback == fn && a.arg == arg)
    {
      G_ASSERT_TEXT(a.performOnWorkCycle == perform_on_work_cycle,
        "regular_actions[i].performOnWorkCycle == perform_on_work_cycle");
      return;
    }
  ctx.regular.push_back({fn, arg, perform_on_work_cycle});
}

void unregister_regular_action_to_idle_cycle(delayed_callback_t fn, void *arg)
{
  WinAutoLock g(ctx.lock);
  for (auto it = ctx.regular.begin(); it != ctx.regular.end(); ++it)
    if (it->callback == fn && it->arg == arg)
    {
      ctx.regular.erase(it);
      return;
    }
}

void perform_regular_actions_for_idle_cycle(bool on_work_cycle)
{
  tmv::Vector<RegularAction, tmv::MidmemAlloc> taken;
  {
    WinAutoLock g(ctx.lock);
    if (ctx.regular.empty())
      return;
    // Moved out so that the callbacks run without the lock and may register others. A nested call
    // finds the list empty and returns.
    taken = std::move(ctx.regular);
    ctx.regular = tmv::Vector<RegularAction, tmv::MidmemAlloc>();
  }
  for (const RegularAction &a : taken)
    if (!on_work_cycle || a.performOnWorkCycle)
      a.callback(a.arg);
  WinAutoLock g(ctx.lock);
  // Actions registered meanwhile go behind the older ones and first run in the next cycle.
  taken.insert(taken.end(), ctx.regular.begin(), ctx.regular.end());
  ctx.regular = std::move(taken);
}

ScopedLagTimer::ScopedLagTimer(const char *n, int threshold_ms) : name(n), thresholdMs(threshold_ms), startMs(get_time_msec())
{}

ScopedLagTimer::~ScopedLagTimer()
{
  // The threshold is inclusive: with 50, an elapsed time of 50 ms is logged and 49 is not.
  const int elapsed = get_time_msec() - startMs;
  if (elapsed >= thresholdMs)
    logmessage(tmv_make_tag("LAG "), "WARNING: %s lag timeout %dms", name, elapsed);
}
