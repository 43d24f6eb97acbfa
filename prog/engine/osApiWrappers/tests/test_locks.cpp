/*
 * Exercises the locks with real threads: who may enter, how many leaves undo an enter, and who
 * goes first when readers and writers compete. Critical sections are probed from a helper thread,
 * because their holder can enter again. The ordering tests poll the lock's own state until a
 * writer is known to have announced itself, and only then start a late reader. Short sleeps give a
 * wrongly admitted thread time to show itself.
 */
#include <osApiWrappers/tmv_critsec.h>
#include <debug/tmv_fatal.h>
#include <osApiWrappers/tmv_rwlock.h>
#include <osApiWrappers/tmv_spinlock.h>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
// full_leave_critical_section unlocks until the recursive mutex refuses (EPERM: the thread holds it no more),
// which is defined for that kind of mutex; ThreadSanitizer reports the refused unlock as a misuse all the same.
extern "C" const char *__tsan_default_suppressions() { return "mutex:full_leave_critical_section\n"; }
#endif

// Whether another thread can enter right now.
static bool other_thread_enters(void *cs)
{
  bool entered = false;
  // The thread is joined at once, so entered is read without a race and the section is free of the
  // helper again on return.
  std::thread([&] {
    entered = try_enter_critical_section(cs);
    if (entered)
      leave_critical_section(cs);
  }).join();
  return entered;
}

TEST(CritSec, RecursiveEnterFullLeaveAndMultiEnter)
{
  WinCritSec cs;
  EXPECT_EQ(full_leave_critical_section(cs), 0); // held by nobody

  enter_critical_section(cs);
  EXPECT_TRUE(try_enter_critical_section(cs)); // the holder enters again
  EXPECT_FALSE(other_thread_enters(cs));
  // The result is the depth that was undone: one plain enter and one successful try make 2. A
  // single call frees the section for others.
  EXPECT_EQ(full_leave_critical_section(cs), 2);
  EXPECT_TRUE(other_thread_enters(cs));

  // Entering with a count of 3 needs three single leaves; after two of them the section is still
  // held.
  multi_enter_critical_section(cs, 3);
  leave_critical_section(cs);
  leave_critical_section(cs);
  EXPECT_FALSE(other_thread_enters(cs));
  leave_critical_section(cs);
  EXPECT_TRUE(other_thread_enters(cs));
}

TEST(CritSec, NullSectionIsReportedAndIgnored)
{
  // Static because the handler lambda captures nothing and can reach only variables that outlive
  // the call.
  static std::string cond;
  auto prev = tsg_assertion_handler;
  tsg_assertion_handler = [](bool, const char *, int, const char *, const char *c, const char *, const TamroSafeArg *,
                            int) {
    cond = c;
    return false;
  };
  // Destroying null stays silent, while entering null has to report; the empty string between the
  // two calls tells them apart.
  destroy_critical_section(nullptr);
  EXPECT_TRUE(cond.empty());
  enter_critical_section(nullptr);
  // Put back before the check, so that later asserts reach the usual handler again.
  tsg_assertion_handler = prev;
  EXPECT_NE(cond.find("critical section is NULL!"), std::string::npos);
}

TEST(CritSec, DestroyClearsStorage)
{
  CritSecStorage cs;
  create_critical_section(&cs, "x");
  destroy_critical_section(&cs);
  for (unsigned char b : cs.data)
    EXPECT_EQ(b, 0);
}

// Many threads increment a plain counter under each lock kind; any lost update shows a broken lock.
template <typename Lock, typename Unlock>
static int count_under(Lock lock, Unlock unlock)
{
  int counter = 0;
  std::vector<std::thread> th;
  for (int t = 0; t < 8; t++)
    th.emplace_back([&] {
      for (int i = 0; i < 20000; i++)
      {
        lock();
        // A plain read followed by a write: two threads that both read 5 would both store 6, and
        // one increment would be lost.
        counter = counter + 1;
        unlock();
      }
    });
  for (auto &t : th)
    t.join();
  return counter;
}

TEST(Locks, MutualExclusionUnderContention)
{
  WinCritSec cs;
  // 8 threads times 20000 rounds make 160000; a smaller result means that two threads were inside
  // together.
  EXPECT_EQ(count_under([&] { cs.lock(); }, [&] { cs.unlock(); }), 160000);
  OSSpinlock sl;
  EXPECT_EQ(count_under([&] { sl.lock(); }, [&] { sl.unlock(); }), 160000);
  NoWritersSpinLockReadWriteLock nw;
  EXPECT_EQ(count_under([&] { nw.lockWrite(); }, [&] { nw.unlockWrite(); }), 160000);
  SpinLockReadWriteLock ww;
  EXPECT_EQ(count_under([&] { ww.lockWrite(); }, [&] { ww.unlockWrite(); }), 160000);
  OSReentrantReadWriteLock rr;
  EXPECT_EQ(count_under([&] { rr.lockWrite(); }, [&] { rr.unlockWrite(); }), 160000);
}

TEST(SpinRwLock, WriterWaitsForReadersAndBlocksNewOnes)
{
  NoWritersSpinLockReadWriteLock l;
  l.lockRead();
  l.lockRead();
  std::atomic<bool> writer_in{false}, late_reader_in{false};
  std::thread writer([&] {
    l.lockWrite();
    writer_in = true;
    // Holding the lock for a while gives a reader that slipped in time to set its flag before the
    // check.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(late_reader_in.load());
    l.unlockWrite();
  });
  // The writer sets its bit while both readers are still inside. Starting the late reader before
  // that would let it in as an ordinary third reader.
  while (!(l.rawWord() & NoWritersSpinLockReadWriteLock::WRITER_BIT))
    std::this_thread::yield();
  std::thread late_reader([&] {
    l.lockRead();
    late_reader_in = true;
    EXPECT_TRUE(writer_in.load());
    l.unlockRead();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(writer_in.load());
  l.unlockRead();
  // One of the two read locks is still held, so the writer must stay out.
  EXPECT_FALSE(writer_in.load());
  l.unlockRead();
  writer.join();
  late_reader.join();
  EXPECT_TRUE(late_reader_in.load());
  EXPECT_EQ(l.rawWord(), 0u);
}

TEST(SpinRwLock, WaitingWritersGoBeforeNewReaders)
{
  SpinLockReadWriteLock l;
  l.lockRead();
  l.lockRead(); // readers share
  std::atomic<bool> writer_in{false}, writer_out{false}, late_reader_in{false};
  std::thread writer([&] {
    l.lockWrite();
    writer_in = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(late_reader_in.load());
    // Set while the lock is still held. After unlockWrite the late reader could get in first and
    // see false.
    writer_out = true;
    l.unlockWrite();
  });
  // Here the queued writer shows in a separate count, not in the lock word, so both are checked
  // for zero at the end.
  while (!l.writersWaiting())
    std::this_thread::yield();
  // A reader arriving while the writer only waits is held back until the writer has been in and out.
  std::thread late_reader([&] {
    l.lockRead();
    late_reader_in = true;
    EXPECT_TRUE(writer_out.load());
    l.unlockRead();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(writer_in.load());
  EXPECT_FALSE(late_reader_in.load());
  l.unlockRead();
  l.unlockRead();
  writer.join();
  late_reader.join();
  EXPECT_TRUE(late_reader_in.load());
  EXPECT_EQ(l.rawWord(), 0u);
  EXPECT_EQ(l.writersWaiting(), 0u);
}

TEST(ReentrantRwLock, WriterReadsAndNeedsBalancedUnlocks)
{
  OSReentrantReadWriteLock l;
  l.lockWrite();
  l.lockRead(); // the writer may read: no POSIX call, so no self-deadlock
  l.unlockRead();
  l.lockWrite();
  // Two write locks give a depth of 2; the read lock taken and released between them leaves no
  // trace in it.
  EXPECT_EQ(l.writeDepth(), 2);

  std::atomic<bool> read{false};
  std::thread reader([&] {
    l.lockRead();
    read = true;
    l.unlockRead();
  });
  // Brings the depth from 2 to 1, so the reader still has to wait; only the second unlock lets it
  // in.
  l.unlockWrite();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(read.load());
  l.unlockWrite();
  reader.join();
  EXPECT_TRUE(read.load());
  EXPECT_EQ(l.writeDepth(), 0);
}

TEST(PosixRwLock, TryLocksReportBusyQuietly)
{
  OSReadWriteLock l;
  ASSERT_TRUE(os_rwlock_try_acquire_write_lock(l));
  // Both start as true, so the false results must come from the refused calls.
  bool got_read = true, got_write = true;
  std::thread([&] {
    got_read = os_rwlock_try_acquire_read_lock(l);
    got_write = os_rwlock_try_acquire_write_lock(l);
  }).join();
  EXPECT_FALSE(got_read);
  EXPECT_FALSE(got_write);
  l.unlockWrite();
}
