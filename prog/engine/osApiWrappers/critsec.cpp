#include <osApiWrappers/tmv_critsec.h>
#include <debug/tmv_fatal.h>
#include <string.h>

static_assert(sizeof(CritSecStorage) >= sizeof(pthread_mutex_t));

static inline pthread_mutex_t *as_mutex(void *cs) { return static_cast<pthread_mutex_t *>(cs); }

// A null section is a programming error: it is reported and the call does nothing, rather than handing
// a null mutex to the C library.
#define CHECK_CS(cs, ...)                          \
  if (!(cs))                                       \
  {                                                \
    G_ASSERT(cs && "critical section is NULL!"); \
    return __VA_ARGS__;                            \
  }

void create_critical_section(void *cs, const char * /*name*/)
{
  CHECK_CS(cs);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  int r = pthread_mutex_init(as_mutex(cs), &attr);
  pthread_mutexattr_destroy(&attr);
  if (r != 0)
    TMV_FATAL("pthread_mutex_create failed: 0x%08X", r);
}

void destroy_critical_section(void *cs)
{
  if (!cs)
    return;
  int r = pthread_mutex_destroy(as_mutex(cs));
  if (r != 0)
    TMV_FATAL("pthread_mutex_destroy failed: 0x%08X\n", r);
  memset(cs, 0, sizeof(pthread_mutex_t));
}

void enter_critical_section_raw(void *cs)
{
  CHECK_CS(cs);
  pthread_mutex_lock(as_mutex(cs));
}

void enter_critical_section(void *cs, const char * /*waiter_name*/)
{
  CHECK_CS(cs);
  pthread_mutex_lock(as_mutex(cs));
}

void leave_critical_section(void *cs)
{
  CHECK_CS(cs);
  pthread_mutex_unlock(as_mutex(cs));
}

bool try_enter_critical_section(void *cs)
{
  CHECK_CS(cs, false);
  return pthread_mutex_trylock(as_mutex(cs)) == 0;
}

int full_leave_critical_section(void *cs)
{
  CHECK_CS(cs, 0);
  // A recursive mutex refuses (EPERM) an unlock by a thread that does not hold it.
  int released = 0;
  while (pthread_mutex_unlock(as_mutex(cs)) == 0)
    released++;
  return released;
}

void multi_enter_critical_section(void *cs, int enter_cnt)
{
  CHECK_CS(cs);
  G_ASSERT(enter_cnt > 0);
  for (int i = 0; i < enter_cnt; i++)
    pthread_mutex_lock(as_mutex(cs));
}
