// The lag watchdog: logs when the span between begin and end outlasts its time-out.
#include <util/tmv_delayedAction.h>
#include <osApiWrappers/tmv_stackHlp.h>
#include <perfMon/tmv_refClock.h>
#include <debug/tmv_log.h>

LagTestThread lag_test;

LagTestThread::~LagTestThread()
{
  // If begin never ran, there is neither an event nor a thread to stop.
  if (wakeMade)
  {
    terminate(true, -1, &wake);
    os_event_destroy(&wake);
  }
}

// Sleeps on its event until the deadline or until begin moves it; never spins.
void LagTestThread::execute()
{
  while (!isThreadTerminating())
  {
    const int deadline = __atomic_load_n(&deadlineMs, __ATOMIC_ACQUIRE);
    const int now = get_time_msec();
    // Zero or less means that nothing is being timed; the thread then sleeps until begin sets the
    // event.
    if (deadline <= 0)
    {
      os_event_wait(&wake, OS_WAIT_INFINITE);
      continue;
    }
    if (now < deadline)
    {
      os_event_wait(&wake, unsigned(deadline - now));
      continue;
    }
    if (__atomic_load_n(&dumpStacks, __ATOMIC_ACQUIRE))
      dump_all_thread_callstacks();
    logdbg("Lag TIMEOUT: %dms", now - __atomic_load_n(&startMs, __ATOMIC_ACQUIRE));
    int expected = deadline;
    // Disarms only the deadline just reported. If begin set a new one during the dump, the
    // exchange fails and the new deadline stays.
    __atomic_compare_exchange_n(&deadlineMs, &expected, -1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  }
}

void LagTestThread::begin(int timeout_ms, bool dump_stacks)
{
  LagTestThread &t = lag_test;
  const int now = get_time_msec();
  __atomic_store_n(&t.startMs, now, __ATOMIC_RELEASE);
  __atomic_store_n(&t.dumpStacks, dump_stacks, __ATOMIC_RELEASE);
  // Stored last: the thread acquires the deadline first, so it then sees the start time and dump
  // flag that belong to it.
  __atomic_store_n(&t.deadlineMs, now + timeout_ms, __ATOMIC_RELEASE);
  // The event must exist before the thread starts, since execute waits on it.
  if (!t.wakeMade)
  {
    os_event_create(&t.wake, "lag_test");
    t.wakeMade = true;
  }
  if (!t.isThreadStarted())
    t.start();
  os_event_set(&t.wake);
}

int LagTestThread::end(bool report)
{
  LagTestThread &t = lag_test;
  const int diff = get_time_msec() - __atomic_load_n(&t.startMs, __ATOMIC_ACQUIRE);
  __atomic_store_n(&t.startMs, -1, __ATOMIC_RELEASE);
  // The event is not set here: a thread asleep wakes at the old deadline, reads -1 and goes back
  // to sleep without a report.
  __atomic_store_n(&t.deadlineMs, -1, __ATOMIC_RELEASE);
  if (diff > 1 && report)
    logdbg("Lag: %dms", diff);
  return diff;
}
