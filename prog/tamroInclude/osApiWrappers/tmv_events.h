// Events: auto-reset and no-reset waits on the monotonic clock.
// Time-outs are milliseconds: 0 waits without limit, 0xFFFFFFFF does not wait at all.
#pragma once
#include <pthread.h>

struct _os_event_t
{
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int signalled; // 0 or 1, only under the mutex
};
typedef _os_event_t os_event_t;

enum : unsigned
{
  OS_WAIT_INFINITE = 0,
  OS_WAIT_IMMEDIATE = 0xFFFFFFFFu,
};
enum
{
  OS_WAIT_OK = 0,
  OS_WAIT_TIMEOUTED = 110, // ETIMEDOUT
};

void os_event_create(os_event_t *e, const char *name = nullptr, int flag = 0, bool initially_signalled = false);
int os_event_destroy(os_event_t *e);
int os_event_set(os_event_t *e);
int os_event_set_strict(os_event_t *e);
int os_event_reset(os_event_t *e);
int os_event_wait(os_event_t *e, unsigned timeout_ms);
int os_event_wait_noreset(os_event_t *e, unsigned timeout_ms);

struct timespec;
// Absolute deadline `timeout_ms` after `now`, with nanoseconds carried into seconds.
void os_event_make_deadline(const struct timespec &now, unsigned timeout_ms, struct timespec &deadline);
