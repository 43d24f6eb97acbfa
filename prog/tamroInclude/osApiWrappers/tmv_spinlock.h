// Test-and-set spin lock with a fixed back-off schedule (not recursive).
#pragma once

typedef int os_spinlock_t; // 0 = free, 1 = held

// Every spin lock of the engine passes this profile token.
enum
{
  OS_SPINLOCK_PROFILE_TOKEN = 3
};

void os_spinlock_lock_contended(os_spinlock_t *word, int profile_token);

inline void os_spinlock_init(os_spinlock_t *word) { __atomic_store_n(word, 0, __ATOMIC_RELAXED); }
inline void os_spinlock_destroy(os_spinlock_t *) {}
inline void os_spinlock_lock(os_spinlock_t *word, int profile_token = OS_SPINLOCK_PROFILE_TOKEN)
{
  if (__builtin_expect(__atomic_exchange_n(word, 1, __ATOMIC_ACQUIRE) != 0, 0))
    os_spinlock_lock_contended(word, profile_token);
}
inline bool os_spinlock_trylock(os_spinlock_t *word) { return __atomic_exchange_n(word, 1, __ATOMIC_ACQUIRE) == 0; }
inline void os_spinlock_unlock(os_spinlock_t *word) { __atomic_store_n(word, 0, __ATOMIC_RELEASE); }

class OSSpinlock
{
public:
  OSSpinlock() { os_spinlock_init(&word); }
  ~OSSpinlock() { os_spinlock_destroy(&word); }
  OSSpinlock(const OSSpinlock &) = delete;
  OSSpinlock &operator=(const OSSpinlock &) = delete;

  void lock(int profile_token = OS_SPINLOCK_PROFILE_TOKEN) { os_spinlock_lock(&word, profile_token); }
  bool tryLock() { return os_spinlock_trylock(&word); }
  void unlock() { os_spinlock_unlock(&word); }

private:
  os_spinlock_t word;
};

class OSSpinlockScopedLock
{
public:
  explicit OSSpinlockScopedLock(OSSpinlock &l) : lock(l) { lock.lock(); }
  ~OSSpinlockScopedLock() { lock.unlock(); }
  OSSpinlockScopedLock(const OSSpinlockScopedLock &) = delete;
  OSSpinlockScopedLock &operator=(const OSSpinlockScopedLock &) = delete;

private:
  OSSpinlock &lock;
};

// Waiter's back-off: 511 pause bursts (1, 2, 4, 8, 16, 16, ... pauses), then yields, with a 500 us sleep
// after every 512 yields. reset() starts the schedule again.
class SpinWaitBackoff
{
public:
  void reset()
  {
    pauses = 1;
    budget = 512;
  }
  void wait();

private:
  int pauses = 1;
  int budget = 512;
};

// The lock word of the reader/writer spin locks below: bit 30 marks a writer, the other bits count readers.
class SpinRwLockWord
{
public:
  static constexpr unsigned WRITER_BIT = 0x40000000u;
  static constexpr unsigned READERS_MASK = 0xBFFFFFFFu;

  void unlockRead() { __atomic_sub_fetch(&word, 1u, __ATOMIC_RELEASE); }
  unsigned rawWord() const { return __atomic_load_n(&word, __ATOMIC_ACQUIRE); }

protected:
  unsigned word = 0;
};

// Reader/writer spin lock in one word. Readers do not wait for writers that only wait.
// Suits data that is read very often and written rarely.
class NoWritersSpinLockReadWriteLock : public SpinRwLockWord
{
public:
  void lockRead(int profile_token = OS_SPINLOCK_PROFILE_TOKEN);
  void lockWrite(int profile_token = OS_SPINLOCK_PROFILE_TOKEN);
  void unlockWrite() { __atomic_and_fetch(&word, READERS_MASK, __ATOMIC_RELEASE); }
};

// Reader/writer spin lock that lets waiting writers in first: a lock word (bit 30 marks the writer, the other
// bits count readers) and a count of writers waiting. A reader waits while any writer waits, counts itself in
// and then waits while the writer bit is set; a writer counts itself as waiting and takes the lock once no
// reader and no other writer holds it. Not re-entrant on either side.
class SpinLockReadWriteLock : public SpinRwLockWord
{
public:
  void lockRead(int profile_token = OS_SPINLOCK_PROFILE_TOKEN);
  void lockWrite(int profile_token = OS_SPINLOCK_PROFILE_TOKEN);
  void unlockWrite()
  {
    __atomic_and_fetch(&word, READERS_MASK, __ATOMIC_RELEASE);
    __atomic_sub_fetch(&waitingWriters, 1u, __ATOMIC_RELEASE);
  }
  unsigned writersWaiting() const { return __atomic_load_n(&waitingWriters, __ATOMIC_ACQUIRE); }

private:
  unsigned waitingWriters = 0;
};

// Scoped read or write hold of a reader/writer spin lock above.
template <typename L, bool write>
class ScopedSpinLockHold
{
public:
  explicit ScopedSpinLockHold(L &l, int profile_token = OS_SPINLOCK_PROFILE_TOKEN) : lock(l)
  {
    if constexpr (write)
      lock.lockWrite(profile_token);
    else
      lock.lockRead(profile_token);
  }
  ~ScopedSpinLockHold()
  {
    if constexpr (write)
      lock.unlockWrite();
    else
      lock.unlockRead();
  }
  ScopedSpinLockHold(const ScopedSpinLockHold &) = delete;
  ScopedSpinLockHold &operator=(const ScopedSpinLockHold &) = delete;

private:
  L &lock;
};
template <typename L>
using ScopedSpinReadLock = ScopedSpinLockHold<L, false>;
template <typename L>
using ScopedSpinWriteLock = ScopedSpinLockHold<L, true>;
