/*
 * Wraps the POSIX read-write lock and builds on it a lock whose writer may lock again. The writing
 * thread's id sits in owner and its nesting count in depth; the underlying lock is taken at the
 * first lockWrite and released when depth returns to zero. Read calls by the owner leave the lock
 * untouched, so it must finish its reads before its last unlockWrite.
 */
#include <osApiWrappers/tmv_rwlock.h>
#include <debug/tmv_fatal.h>
#include <errno.h>

// A failing POSIX call is a programming error: reported, and the caller goes on.
static inline void check(int r) { G_ASSERTF(r == 0, "%#x", r); }

void os_rwlock_init(OSReadWriteLock &l) { check(pthread_rwlock_init(&l.rw, nullptr)); }
void os_rwlock_destroy(OSReadWriteLock &l) { check(pthread_rwlock_destroy(&l.rw)); }
void os_rwlock_acquire_read_lock(OSReadWriteLock &l) { check(pthread_rwlock_rdlock(&l.rw)); }
void os_rwlock_release_read_lock(OSReadWriteLock &l) { check(pthread_rwlock_unlock(&l.rw)); }
void os_rwlock_acquire_write_lock(OSReadWriteLock &l) { check(pthread_rwlock_wrlock(&l.rw)); }
void os_rwlock_release_write_lock(OSReadWriteLock &l) { check(pthread_rwlock_unlock(&l.rw)); }

static inline bool check_try(int r)
{
  G_ASSERTF(r == 0 || r == EBUSY, "%#x", r);
  return r == 0;
}
bool os_rwlock_try_acquire_read_lock(OSReadWriteLock &l) { return check_try(pthread_rwlock_tryrdlock(&l.rw)); }
bool os_rwlock_try_acquire_write_lock(OSReadWriteLock &l) { return check_try(pthread_rwlock_trywrlock(&l.rw)); }

static inline uint64_t this_thread_id() { return (uint64_t)pthread_self(); }

void OSReentrantReadWriteLock::lockRead()
{
  // Relaxed order is enough: a thread finds its own id here only if it stored it itself.
  if (owner.load(std::memory_order_relaxed) == this_thread_id())
    return; // the writer may read
  if (!os_rwlock_try_acquire_read_lock(lock))
    os_rwlock_acquire_read_lock(lock);
}

void OSReentrantReadWriteLock::unlockRead()
{
  if (owner.load(std::memory_order_relaxed) == this_thread_id())
    return;
  os_rwlock_release_read_lock(lock);
}

void OSReentrantReadWriteLock::lockWrite()
{
  uint64_t self = this_thread_id();
  if (owner.load(std::memory_order_relaxed) != self)
  {
    os_rwlock_acquire_write_lock(lock);
    owner.store(self, std::memory_order_relaxed);
  }
  depth++;
}

void OSReentrantReadWriteLock::unlockWrite()
{
  if (depth < 1 || owner.load(std::memory_order_relaxed) != this_thread_id())
    __builtin_trap();
  if (--depth == 0)
  {
    // Clear owner while the lock is still held; afterwards the store could wipe out the next
    // writer's id.
    owner.store(0, std::memory_order_relaxed);
    os_rwlock_release_write_lock(lock);
  }
}
