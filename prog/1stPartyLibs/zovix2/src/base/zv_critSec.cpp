/*
 * Wraps a recursive pthread mutex: a thread that holds the lock may take it again, and must unlock
 * once for each lock.
 */
#include <zovix2/zv_critSec.h>

ZvCriticalSection::ZvCriticalSection()
{
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

ZvCriticalSection::~ZvCriticalSection() { pthread_mutex_destroy(&mutex); }

void ZvCriticalSection::lock() const { pthread_mutex_lock(&mutex); }

void ZvCriticalSection::unlock() const { pthread_mutex_unlock(&mutex); }
