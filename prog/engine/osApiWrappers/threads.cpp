// TqThread, the process-wide thread list and the main-thread record.
#include <osApiWrappers/tmv_threads.h>
#include <osApiWrappers/tmv_cpuJobs.h>
#include <osApiWrappers/tmv_miscApi.h>
#include <osApiWrappers/tmv_spinlock.h>
#include <perfMon/tmv_fpControl.h>
#include <perfMon/tmv_refClock.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <string.h>
#include <sys/prctl.h>

uint64_t tsg_main_thread_affinity = 4;
void (*tsg_thread_start_hook)() = nullptr;
void (*tsg_thread_exit_hook)() = nullptr;

namespace
{
// Guards the list ends below and the next links of the listed objects.
OSSpinlock threads_sl;
// A thread is listed from start until terminate or its own destruction, not just while its body
// runs. Both ends are null when the list is empty.
TqThread *threads_head = nullptr, *threads_tail = nullptr;

intptr_t main_thread_id = 0;
thread_local bool main_thread_mark = false;
// Points at the caller's text, usually the name inside the TqThread, so it has to be cleared
// before that object can go away.
thread_local const char *current_thread_name = nullptr;
// The object whose body runs on this thread; cleared when that object is destroyed by its own execute.
thread_local TqThread *current_thread_obj = nullptr;
} // namespace

// The stack size is doubled here: a request for 96 KB is kept as 192 KB.
TqThread::TqThread(const char *n, int stack_size, int prio, uint64_t aff) :
  priority(prio), affinity(aff), stackSize(stack_size * 2)
{
  if (!n || !*n)
    n = "TqThread";
  strncpy(name, n, sizeof(name) - 1);
  // strncpy writes no NUL when the text fills the buffer, so a long name is cut and closed by
  // hand.
  name[sizeof(name) - 1] = '\0';
}

TqThread::~TqThread()
{
  if (current_thread_obj == this)
  {
    // Destroyed by its own execute: nothing of this object may be touched once it is gone.
    current_thread_obj = nullptr;
    debug_set_thread_name(nullptr);
    current_thread_name = nullptr;
    if (isThreadStarted())
    {
      // No one can join this thread any more, so it is detached to let the system reclaim it when
      // it ends.
      pthread_detach(pthread_t(tid));
      remove_thread_from_list(this);
      __atomic_store_n(&threadState, int(NOT_STARTED), __ATOMIC_RELEASE);
    }
    return;
  }
  // The derived part is already destroyed at this point. A class whose execute uses its own
  // members must therefore call a joining terminate in its own destructor; this call then finds
  // nothing left to wait for.
  terminate(true, -1, nullptr);
}

// Polls bodyRunning, which doThread clears as its last act on the object. Called from the body
// itself it returns at once, as it would otherwise wait for its own end.
void TqThread::waitForDetachedBody(os_event_t *wake_event)
{
  if (current_thread_obj == this || !__atomic_load_n(&bodyRunning, __ATOMIC_ACQUIRE))
    return;
  if (wake_event)
    os_event_set(wake_event);
  for (int waited = 0; __atomic_load_n(&bodyRunning, __ATOMIC_ACQUIRE); waited++)
  {
    // Each round sleeps about 1 ms, so the warning comes once after a second or so; the wait
    // itself has no limit.
    if (waited == 1000)
      logwarn("thread <%s> still runs after it was terminated; waiting for it to end", (const char *)name);
    sleep_msec(1);
  }
}

namespace
{
// What a new thread is given: its object, and the signal that start is done with it.
struct ThreadLaunch
{
  TqThread *thread;
  sem_t stored;
};
} // namespace

bool TqThread::start()
{
  int expected = NOT_STARTED;
  // The exchange claims the object: of several simultaneous calls only one moves it from
  // NOT_STARTED to RUNNING, and the others return false.
  if (!__atomic_compare_exchange_n(&threadState, &expected, int(RUNNING), false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    return false;
  // After a timed terminate the state is NOT_STARTED although the old body may still run. A second
  // body on the same fields must not start, so the claim is taken back.
  if (__atomic_load_n(&bodyRunning, __ATOMIC_ACQUIRE))
  {
    __atomic_store_n(&threadState, int(NOT_STARTED), __ATOMIC_RELEASE);
    return false;
  }
  if (affinity == ~uint64_t(0))
    affinity = cpujobs::default_thread_affinity();
  next = nullptr;
  push_thread_to_list(this);
  __atomic_store_n(&terminating, 0, __ATOMIC_RELEASE);
  // Set before the thread exists, so a terminate or destructor that comes early already sees a
  // body to wait for.
  __atomic_store_n(&bodyRunning, 1, __ATOMIC_RELEASE);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // pthread_attr_setstacksize rejects sizes below PTHREAD_STACK_MIN, so smaller ones are raised to
  // it; a size of 0 keeps the system default.
  if (stackSize > 0)
    pthread_attr_setstacksize(&attr, size_t(stackSize) < size_t(PTHREAD_STACK_MIN) ? PTHREAD_STACK_MIN : size_t(stackSize));
  // A thread that deletes itself when done could end before pthread_create returns here: it waits until start
  // has stored its id, the last touch of the object from this side.
  ThreadLaunch *launch = new ThreadLaunch{this, {}};
  sem_init(&launch->stored, 0, 0);
  pthread_t id;
  // On success launch belongs to the new thread, which frees it in threadEntry; it is freed here
  // only when creation fails.
  const int err = pthread_create(&id, &attr, &TqThread::threadEntry, launch);
  pthread_attr_destroy(&attr);
  if (err == 0)
  {
    __atomic_store_n(&tid, intptr_t(id), __ATOMIC_RELEASE);
    sem_post(&launch->stored);
    return true;
  }
  sem_destroy(&launch->stored);
  delete launch;
  __atomic_store_n(&threadState, int(NOT_STARTED), __ATOMIC_RELEASE);
  remove_thread_from_list(this);
  __atomic_store_n(&bodyRunning, 0, __ATOMIC_RELEASE);
  G_ASSERTF(0, "Failed to start thread <%s> stackSize/flexa=%d/%d KB with error %d: %s", (const char *)name,
    stackSize >> 10, -1, err, strerror(err));
  return false;
}

void *TqThread::threadEntry(void *arg)
{
  ThreadLaunch *launch = (ThreadLaunch *)arg;
  while (sem_wait(&launch->stored) != 0)
    continue; // interrupted by a signal
  TqThread *t = launch->thread;
  sem_destroy(&launch->stored);
  delete launch;
  __atomic_store_n(&t->tid, intptr_t(pthread_self()), __ATOMIC_RELEASE); // the same value start() stores
  current_thread_obj = t;
  t->doThread();
  return nullptr;
}

void TqThread::doThread()
{
  if (priority)
    applyThisThreadPriority(priority, name);
  setCurrentThreadName(name);
  update_float_exceptions();
  if (void (*hook)() = __atomic_load_n(&tsg_thread_start_hook, __ATOMIC_ACQUIRE))
    hook();
  execute();
  if (void (*hook)() = __atomic_load_n(&tsg_thread_exit_hook, __ATOMIC_ACQUIRE))
    hook();
  // Compares addresses only and reads nothing from the object: its destructor has set
  // current_thread_obj to null if execute deleted it.
  if (current_thread_obj != this)
    return; // the object deleted itself in execute
  afterThreadExecution();
  current_thread_obj = nullptr;
  __atomic_store_n(&bodyRunning, 0, __ATOMIC_RELEASE); // the last touch of the object
}

void TqThread::afterThreadExecution()
{
  debug_set_thread_name(nullptr);
  current_thread_name = nullptr;
  OSSpinlockScopedLock lock(threads_sl);
  // A terminate that did not join may already have unlisted the object, and then its state stays
  // NOT_STARTED. The exchange from RUNNING guards the same rule: a late ZOMBIE would make a
  // terminated object look started.
  for (TqThread *t = threads_head; t; t = t->next)
    if (t == this)
    {
      int expected = RUNNING;
      __atomic_compare_exchange_n(&threadState, &expected, int(ZOMBIE), false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
      break;
    }
}

// Works in three ways. With wait and a negative timeout it joins; with wait and a positive timeout
// it detaches, then polls up to that long; otherwise it detaches, asks the body to stop and
// returns. After the last two the body may still be running.
void TqThread::terminate(bool wait, int timeout_ms, os_event_t *wake_event)
{
  if (!isThreadStarted())
  {
    // A body left running detached by an earlier timed-out terminate still uses this object: a joining
    // terminate returns only once it is done, so that a derived destructor calling it may free its members.
    if (wait && timeout_ms < 0)
      waitForDetachedBody(wake_event);
    return;
  }
  const pthread_t id = pthread_t(__atomic_load_n(&tid, __ATOMIC_ACQUIRE));
  // A thread cannot join itself; it is detached instead.
  const bool join = wait && timeout_ms < 0 && !pthread_equal(id, pthread_self());
  if (!join)
    if (int r = pthread_detach(id))
      logdbg("thread_detach(%s) failed with %d", (const char *)name, r);
  // The request is stored before the event is set, so a body woken by the event finds it.
  __atomic_store_n(&terminating, 1, __ATOMIC_RELEASE);
  if (wake_event)
    os_event_set(wake_event);
  if (join)
  {
    if (int r = pthread_join(id, nullptr))
      logdbg("thread_join(%s) failed with %d", (const char *)name, r);
  }
  else if (wait && timeout_ms > 0)
  {
    const int t0 = get_time_msec();
    while (isThreadRunnning() && get_time_msec() - t0 < timeout_ms)
      sleep_msec(0);
  }
  // Unlisting comes after the join because afterThreadExecution marks only a listed object as
  // ZOMBIE, the state checked next.
  G_ASSERT(remove_thread_from_list(this));
  if (join)
    G_ASSERT(threadState == ZOMBIE);
  __atomic_store_n(&tid, intptr_t(-1), __ATOMIC_RELEASE);
  // From here on threadState says nothing about the body; bodyRunning alone tells whether it has
  // ended.
  __atomic_store_n(&threadState, int(NOT_STARTED), __ATOMIC_RELEASE);
}

void TqThread::terminate_all(bool wait, int timeout_ms)
{
  if (wait)
  {
    {
      // All threads are asked before any is waited for, so they wind down side by side and share
      // one timeout.
      OSSpinlockScopedLock lock(threads_sl);
      for (TqThread *t = threads_head; t; t = t->next)
        __atomic_store_n(&t->terminating, 1, __ATOMIC_RELEASE);
    }
    for (const int t0 = get_time_msec(); get_time_msec() - t0 < timeout_ms;)
    {
      bool any_running = false;
      {
        // The lock is held for one scan only and dropped for the sleep, because ending threads
        // need it to mark themselves ZOMBIE.
        OSSpinlockScopedLock lock(threads_sl);
        for (TqThread *t = threads_head; t && !any_running; t = t->next)
          any_running = t->isThreadRunnning();
      }
      if (!any_running)
        break;
      sleep_msec(10);
    }
  }
  // Reads the head anew each time, as terminate takes that object off the list. The lock is
  // released first because the removal takes it itself. Bodies that outlast the timeout go on
  // detached.
  for (;;)
  {
    TqThread *first;
    {
      OSSpinlockScopedLock lock(threads_sl);
      first = threads_head;
    }
    if (!first)
      break;
    first->terminate(false, -1, nullptr);
  }
}

const char *TqThread::getCurrentThreadName() { return current_thread_name; }

void TqThread::setCurrentThreadName(const char *n)
{
  debug_set_thread_name(n);
  current_thread_name = n;
  // Linux keeps 15 characters of a thread name, so "abcdefghijklmnopqrst" shows up as
  // "abcdefghijklmno". A null name leaves the kernel's copy as it was.
  if (n)
    prctl(PR_SET_NAME, n, 0, 0, 0);
}

// prio is added to the current priority, so repeated calls add up. False means the current
// settings could not be read; a refused change is only logged and still returns true.
bool TqThread::applyThisThreadPriority(int prio, const char *n)
{
  int policy = 0;
  sched_param param = {};
  if (pthread_getschedparam(pthread_self(), &policy, &param) != 0)
  {
    logerr("failed to set thread sched params <%s>", n ? n : "");
    return false;
  }
  param.sched_priority += prio;
  if (pthread_setschedparam(pthread_self(), policy, &param) != 0)
    logwarn("failed to set thread sched params (%d:%d) <%s>", policy, param.sched_priority, n ? n : "");
  return true;
}

void TqThread::applyThreadPriority()
{
  if (priority)
    applyThisThreadPriority(priority, name);
}

bool TqThread::push_thread_to_list(TqThread *t)
{
  OSSpinlockScopedLock lock(threads_sl);
  t->next = nullptr;
  if (threads_tail)
    threads_tail->next = t;
  else
    threads_head = t;
  threads_tail = t;
  return true;
}

// Returns false if the object is not listed. Taking out the last element moves the tail back to
// prev, and taking out the only one leaves both ends null.
bool TqThread::remove_thread_from_list(TqThread *t)
{
  OSSpinlockScopedLock lock(threads_sl);
  for (TqThread *prev = nullptr, *cur = threads_head; cur; prev = cur, cur = cur->next)
    if (cur == t)
    {
      (prev ? prev->next : threads_head) = cur->next;
      if (threads_tail == cur)
        threads_tail = prev;
      cur->next = nullptr;
      return true;
    }
  return false;
}

int TqThread::listed_thread_count()
{
  OSSpinlockScopedLock lock(threads_sl);
  int n = 0;
  for (TqThread *t = threads_head; t; t = t->next)
    n++;
  return n;
}

// Takes ownership of thr: a failed start deletes it here. After a successful start it is not
// touched again, since the body may already have deleted it.
void tmv_threads_internal::start_bg_thread(TqThread *thr, const char *n)
{
  if (thr->start())
    return;
  delete thr;
  tmv_assert_failed(false, __FILE__, __LINE__, __FUNCTION__, "thr->start()", "Failed to start thread <%s>", n ? n : "");
}

// Must run on the thread that is to count as main, as the mark is thread-local. Until then
// is_main_thread is false everywhere and the stored id is 0.
void init_main_thread_id()
{
  main_thread_id = intptr_t(pthread_self());
  main_thread_mark = true;
}
intptr_t get_main_thread_id() { return main_thread_id; }
intptr_t get_current_thread_id() { return intptr_t(pthread_self()); }
bool is_main_thread() { return main_thread_mark; }
