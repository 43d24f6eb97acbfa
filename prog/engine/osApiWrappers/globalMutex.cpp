// Named cross-process mutexes: POSIX named semaphores with an initial count of 1.
#include <osApiWrappers/tmv_globalMutex.h>
#include <osApiWrappers/tmv_miscApi.h>
#include <perfMon/tmv_refClock.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static constexpr size_t MAX_SEM_NAME = 259;

// "/" + name; false (after the assertion) for names the semaphore cannot safely carry.
static bool make_sem_name(const char *mutex_name, char (&out)[MAX_SEM_NAME + 1])
{
  G_ASSERT(mutex_name && *mutex_name);
  if (!mutex_name || !*mutex_name)
    return false;
  G_ASSERT_TEXT(strchr(mutex_name, '/') == nullptr, "strchr(mutex_name, '/') == NULL");
  const size_t len = strlen(mutex_name) + 1;
  G_ASSERTF(len <= MAX_SEM_NAME, "mutex name too long: %s", mutex_name);
  if (strchr(mutex_name, '/') || len > MAX_SEM_NAME)
    return false;
  snprintf(out, sizeof(out), "/%s", mutex_name);
  return true;
}

// A semaphore made by another user could be held or posted at will by that user: it is not used.
static bool owned_by_us(const char *mutex_name)
{
  char path[MAX_SEM_NAME + 32];
  snprintf(path, sizeof(path), "/dev/shm/sem.%s", mutex_name);
  struct stat st;
  if (lstat(path, &st) != 0)
    return true; // not a file-backed semaphore: nothing to check
  return S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

global_mutex_t global_mutex_create(const char *mutex_name)
{
  char name[MAX_SEM_NAME + 1];
  if (!make_sem_name(mutex_name, name))
    return nullptr;
  sem_t *sem = sem_open(name, O_CREAT | O_EXCL, 0600, 1);
  if (sem == SEM_FAILED && errno == EEXIST)
  {
    if (!owned_by_us(mutex_name))
    {
      logerr("global mutex %s belongs to another user; not used", mutex_name);
      return nullptr;
    }
    sem = sem_open(name, 0);
  }
  if (sem == SEM_FAILED)
    sem = nullptr;
  G_VERIFY(sem);
  return sem;
}

int global_mutex_enter(global_mutex_t m, int timeout_ms)
{
  sem_t *sem = (sem_t *)m;
  if (!sem)
    return -1;
  if (timeout_ms < 0)
  {
    while (sem_wait(sem) != 0)
      if (errno != EINTR)
        return -1;
    return 0;
  }
  const int deadline = get_time_msec() + timeout_ms;
  for (;;)
  {
    if (sem_trywait(sem) == 0)
      return 0;
    if (get_time_msec() >= deadline)
      return -1;
    sleep_msec(1);
  }
}

int global_mutex_leave(global_mutex_t m) { return m ? sem_post((sem_t *)m) : -1; }

int global_mutex_destroy(global_mutex_t m, const char *mutex_name)
{
  if (!m)
    return -1;
  const int r = sem_close((sem_t *)m);
  char name[MAX_SEM_NAME + 1];
  if (make_sem_name(mutex_name, name))
    sem_unlink(name);
  return r;
}
