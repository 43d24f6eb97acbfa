// POSIX reader/writer lock wrappers and the engine's re-entrant reader/writer lock.
#pragma once
#include <atomic>
#include <pthread.h>
#include <stdint.h>

struct OSReadWriteLock;
void os_rwlock_init(OSReadWriteLock &l);
void os_rwlock_destroy(OSReadWriteLock &l);
void os_rwlock_acquire_read_lock(OSReadWriteLock &l);
void os_rwlock_release_read_lock(OSReadWriteLock &l);
void os_rwlock_acquire_write_lock(OSReadWriteLock &l);
void os_rwlock_release_write_lock(OSReadWriteLock &l);
bool os_rwlock_try_acquire_read_lock(OSReadWriteLock &l);
bool os_rwlock_try_acquire_write_lock(OSReadWriteLock &l);

struct OSReadWriteLock
{
  pthread_rwlock_t rw;

  OSReadWriteLock() { os_rwlock_init(*this); }
  ~OSReadWriteLock() { os_rwlock_destroy(*this); }
  OSReadWriteLock(const OSReadWriteLock &) = delete;
  OSReadWriteLock &operator=(const OSReadWriteLock &) = delete;

  void lockRead() { os_rwlock_acquire_read_lock(*this); }
  void unlockRead() { os_rwlock_release_read_lock(*this); }
  void lockWrite() { os_rwlock_acquire_write_lock(*this); }
  void unlockWrite() { os_rwlock_release_write_lock(*this); }
};

// The thread holding the write side may take further write and read holds. A thread holding only a read
// hold must not ask for the write side.
class OSReentrantReadWriteLock
{
public:
  OSReentrantReadWriteLock() = default;
  ~OSReentrantReadWriteLock() = default; // the member lock destroys the POSIX lock
  OSReentrantReadWriteLock(const OSReentrantReadWriteLock &) = delete;
  OSReentrantReadWriteLock &operator=(const OSReentrantReadWriteLock &) = delete;

  void lockRead();
  void unlockRead();
  void lockWrite();
  void unlockWrite();

  int writeDepth() const { return depth; }

private:
  OSReadWriteLock lock;
  // Read by threads that do not hold the lock (to learn whether they do), so it is atomic.
  std::atomic<uint64_t> owner{0};
  int depth = 0;
};
