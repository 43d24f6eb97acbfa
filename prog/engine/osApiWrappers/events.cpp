/*
 * Implements events as a flag guarded by a mutex, with a condition variable for waiting threads.
 * Setting raises the flag and signals only if it was down. A wait returns at once when the flag is
 * up, and on success either lowers it or leaves it up; running out of time gives ETIMEDOUT.
 */
#include <osApiWrappers/tmv_events.h>
#include <debug/tmv_fatal.h>
#include <errno.h>
#include <time.h>

void os_event_make_deadline(const timespec &now, unsigned timeout_ms, timespec &deadline)
{
  deadline.tv_sec = now.tv_sec + timeout_ms / 1000;
  deadline.tv_nsec = now.tv_nsec + long(timeout_ms % 1000) * 1000000L;
  // With tv_nsec at 800000000, a timeout of 1500 ms gives one more second and 1300000000 ns; the
  // carry turns that into two more seconds and 300000000 ns.
  if (deadline.tv_nsec > 999999999L)
  {
    deadline.tv_sec += deadline.tv_nsec / 1000000000L;
    deadline.tv_nsec %= 1000000000L;
  }
}

void os_event_create(os_event_t *e, const char *name, int /*flag*/, bool initially_signalled)
{
  G_ASSERT(e);
  if (!e)
    return;
  int r = pthread_mutex_init(&e->mutex, nullptr);
  if (r == 0)
  {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must match the clock that event_wait reads for its deadline.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    r = pthread_cond_init(&e->cond, &attr);
    pthread_condattr_destroy(&attr);
    if (r != 0)
      pthread_mutex_destroy(&e->mutex);
  }
  if (r != 0)
  {
    TMV_FATAL("failed to create os event '%s' with error %d (0x%x)", name ? name : "", r, r);
    return;
  }
  e->signalled = initially_signalled ? 1 : 0;
}

int os_event_destroy(os_event_t *e)
{
  if (!e)
    return -1;
  int rc = pthread_cond_destroy(&e->cond);
  int rm = pthread_mutex_destroy(&e->mutex);
  if (rm != 0)
    return -2;
  return rc != 0 ? -1 : 0;
}

int os_event_set(os_event_t *e)
{
  if (!e)
    return -1;
  if (int r = pthread_mutex_lock(&e->mutex))
    return r;
  if (e->signalled)
    return pthread_mutex_unlock(&e->mutex);
  e->signalled = 1;
  pthread_mutex_unlock(&e->mutex);
  return pthread_cond_signal(&e->cond);
}

int os_event_set_strict(os_event_t *e)
{
  if (!e)
    return -1;
  if (int r = pthread_mutex_lock(&e->mutex))
    return r;
  int r = 0;
  if (!e->signalled)
  {
    e->signalled = 1;
    // Signalled under the mutex: a woken waiter cannot return before the unlock, so this call is
    // over before that waiter can go on to destroy the event.
    r = pthread_cond_signal(&e->cond);
  }
  pthread_mutex_unlock(&e->mutex);
  return r;
}

int os_event_reset(os_event_t *e)
{
  if (!e)
    return -1;
  if (int r = pthread_mutex_lock(&e->mutex))
    return r;
  e->signalled = 0;
  return pthread_mutex_unlock(&e->mutex);
}

static int event_wait(os_event_t *e, unsigned timeout_ms, bool reset)
{
  if (!e)
    return -1;
  if (int r = pthread_mutex_lock(&e->mutex))
    return r;
  int r = 0;
  if (!e->signalled)
  {
    if (timeout_ms == OS_WAIT_IMMEDIATE)
      r = ETIMEDOUT;
    else if (timeout_ms == OS_WAIT_INFINITE)
    {
      while (!e->signalled && r == 0)
        r = pthread_cond_wait(&e->cond, &e->mutex);
    }
    else
    {
      timespec now, deadline;
      clock_gettime(CLOCK_MONOTONIC, &now);
      os_event_make_deadline(now, timeout_ms, deadline);
      // Loops because a wakeup may be spurious or another waiter may have taken the flag; the
      // fixed deadline keeps the total wait from growing.
      while (!e->signalled && r == 0)
        r = pthread_cond_timedwait(&e->cond, &e->mutex, &deadline);
    }
  }
  // A wait that timed out leaves the flag alone, so a set that comes just then is kept for the
  // next wait.
  if (r == 0 && reset)
    e->signalled = 0;
  pthread_mutex_unlock(&e->mutex);
  return r;
}

int os_event_wait(os_event_t *e, unsigned timeout_ms) { return event_wait(e, timeout_ms, true); }
int os_event_wait_noreset(os_event_t *e, unsigned timeout_ms) { return event_wait(e, timeout_ms, false); }
