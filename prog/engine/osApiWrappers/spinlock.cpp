/*
 * Slow paths of the spin locks, built on GCC atomics. A contended caller first tries to take the
 * lock, then loops on plain loads with a growing backoff and tries again once the word looks free.
 * The two read-write locks differ in who gives way: in one a blocked reader counts itself out
 * again, in the other it stays counted and a writer can enter only from zero.
 */
#include <osApiWrappers/tmv_spinlock.h>
#include <osApiWrappers/tmv_miscApi.h>
#include <time.h>

void SpinWaitBackoff::wait()
{
  budget--;
  // Pauses double up to 16. Once the budget is spent the thread yields, with a 500 us sleep after
  // 511 yields counted from 0.
  if (budget > 0)
  {
    for (int i = 0; i < pauses; i++)
      __builtin_ia32_pause();
    if (pauses < 16)
      pauses *= 2;
  }
  else if (budget <= -512)
  {
    sleep_usec(500);
    budget = 0;
  }
  else
    sleep_usec(0);
}

void os_spinlock_lock_contended(os_spinlock_t *word, int /*profile_token*/)
{
  if (__atomic_exchange_n(word, 1, __ATOMIC_ACQUIRE) == 0)
    return;
  SpinWaitBackoff backoff;
  for (;;)
  {
    while (__atomic_load_n(word, __ATOMIC_RELAXED) != 0)
      backoff.wait();
    // A failed exchange overwrites this with the value it saw, so it starts at 0 in each round.
    int expected = 0;
    if (__atomic_compare_exchange_n(word, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      return;
    backoff.reset();
  }
}

void NoWritersSpinLockReadWriteLock::lockRead(int /*profile_token*/)
{
  if (!(__atomic_add_fetch(&word, 1u, __ATOMIC_ACQUIRE) & WRITER_BIT))
    return;
  // The writer holding the bit may be waiting for the reader count to reach zero; staying counted
  // here would deadlock both.
  __atomic_sub_fetch(&word, 1u, __ATOMIC_RELAXED);
  SpinWaitBackoff backoff;
  for (;;)
  {
    while (__atomic_load_n(&word, __ATOMIC_RELAXED) & WRITER_BIT)
      backoff.wait();
    if (!(__atomic_add_fetch(&word, 1u, __ATOMIC_ACQUIRE) & WRITER_BIT))
      return;
    __atomic_sub_fetch(&word, 1u, __ATOMIC_RELAXED);
    backoff.reset();
  }
}

void NoWritersSpinLockReadWriteLock::lockWrite(int /*profile_token*/)
{
  unsigned expected = 0;
  if (__atomic_compare_exchange_n(&word, &expected, WRITER_BIT, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
    return;

  SpinWaitBackoff backoff;
  for (;;)
  {
    unsigned cur = __atomic_load_n(&word, __ATOMIC_RELAXED);
    while (cur & WRITER_BIT) // another writer
    {
      backoff.wait();
      cur = __atomic_load_n(&word, __ATOMIC_RELAXED);
    }
    if (__atomic_compare_exchange_n(&word, &cur, cur | WRITER_BIT, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      break;
    backoff.wait();
  }

  // New readers are kept out now; wait for those inside to leave.
  backoff.reset();
  while (__atomic_load_n(&word, __ATOMIC_ACQUIRE) & READERS_MASK)
    backoff.wait();
}

void SpinLockReadWriteLock::lockRead(int /*profile_token*/)
{
  SpinWaitBackoff backoff;
  while (__atomic_load_n(&waitingWriters, __ATOMIC_ACQUIRE))
    backoff.wait();
  // Counted in, the reader keeps the next writer out; one that got in first is waited for.
  if (!(__atomic_add_fetch(&word, 1u, __ATOMIC_ACQUIRE) & WRITER_BIT))
    return;
  backoff.reset();
  while (__atomic_load_n(&word, __ATOMIC_ACQUIRE) & WRITER_BIT)
    backoff.wait();
}

void SpinLockReadWriteLock::lockWrite(int /*profile_token*/)
{
  // Raised before the first try, so that arriving readers hold back while this writer waits for
  // the word to become 0.
  __atomic_add_fetch(&waitingWriters, 1u, __ATOMIC_ACQUIRE);
  unsigned expected = 0;
  if (__atomic_compare_exchange_n(&word, &expected, WRITER_BIT, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
    return;
  SpinWaitBackoff backoff;
  for (;;)
  {
    backoff.wait();
    expected = 0;
    if (__atomic_load_n(&word, __ATOMIC_RELAXED) == 0 &&
        __atomic_compare_exchange_n(&word, &expected, WRITER_BIT, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      return;
  }
}
