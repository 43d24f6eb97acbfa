/*
 * Tests the named mutex and the named shared memory within one process and between a parent and a
 * forked child. Each child opens the object by name and reports through its exit code, in one case
 * through a pipe as well. Names contain the process id, because these objects are visible to the
 * whole system and would otherwise clash between parallel runs. The last part of each bad-name
 * test needs root and is skipped without it.
 */
#include <osApiWrappers/tmv_globalMutex.h>
#include <osApiWrappers/tmv_sharedMem.h>
#include <osApiWrappers/tmv_miscApi.h>
#include <debug/tmv_assertCapture.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
std::string unique_name(const char *what) { return std::string("tmv_test_") + what + "_" + std::to_string(getpid()); }
} // namespace

TEST(GlobalMutex, TimeoutsAndHandOver)
{
  const std::string name = unique_name("mutex");
  global_mutex_t m = global_mutex_create(name.c_str());
  ASSERT_NE(m, nullptr);
  global_mutex_t again = global_mutex_create(name.c_str()); // the same semaphore, opened again
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(global_mutex_enter(m, 0), 0);
  // The second handle is refused although the same thread holds the mutex through the first, so
  // entering does not nest. A timeout of 0 only tries.
  EXPECT_EQ(global_mutex_enter(again, 0), -1);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(global_mutex_enter(again, 50), -1);
  // Asks for 40 ms although the wait was 50, which leaves some slack for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(40));

  std::atomic<bool> entered{false};
  std::thread other([&] {
    // A timeout of -1 waits until the holder leaves.
    EXPECT_EQ(global_mutex_enter(again, -1), 0);
    entered = true;
    global_mutex_leave(again);
  });
  sleep_msec(20);
  EXPECT_FALSE(entered);
  EXPECT_EQ(global_mutex_leave(m), 0);
  other.join();
  EXPECT_TRUE(entered);

  // Another process waits on the same name; it reports through a pipe once it found the mutex busy.
  ASSERT_EQ(global_mutex_enter(m, -1), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0)
  {
    global_mutex_t c = global_mutex_create(name.c_str());
    const char busy = global_mutex_enter(c, 0) == -1 ? 'b' : 'f';
    (void)!write(fds[1], &busy, 1);
    // Exits with 0 only if the mutex was busy at first and was then obtained within 20 seconds.
    // _exit keeps the child from running the rest of the test program.
    _exit(busy == 'b' && global_mutex_enter(c, 20000) == 0 ? 0 : 1);
  }
  char busy = 0;
  // Blocks until the child has found the mutex busy. Leaving earlier could let the child see it
  // free and fail.
  EXPECT_EQ(read(fds[0], &busy, 1), 1);
  EXPECT_EQ(busy, 'b');
  global_mutex_leave(m);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(fds[0]);
  close(fds[1]);

  EXPECT_EQ(global_mutex_enter(nullptr, 0), -1);
  EXPECT_EQ(global_mutex_leave(nullptr), -1);
  EXPECT_EQ(global_mutex_destroy(nullptr, name.c_str()), -1);
  EXPECT_EQ(global_mutex_destroy(again, name.c_str()), 0);
  // Destroying the second handle under a name that was already destroyed once must still succeed.
  EXPECT_EQ(global_mutex_destroy(m, name.c_str()), 0);
}

TEST(GlobalMutex, BadNamesAndForeignSemaphores)
{
  AssertCapture asserts;
  EXPECT_EQ(global_mutex_create("a/b"), nullptr);
  EXPECT_EQ(asserts.last(), "strchr(mutex_name, '/') == NULL");
  EXPECT_EQ(global_mutex_create(std::string(300, 'n').c_str()), nullptr);

  if (geteuid() != 0)
    GTEST_SKIP() << "handing a semaphore to another user needs root";
  const std::string name = unique_name("foreign");
  global_mutex_t m = global_mutex_create(name.c_str());
  ASSERT_NE(m, nullptr);
  // On Linux a named semaphore is a file in /dev/shm with the prefix "sem.", so its owner can be
  // changed there.
  ASSERT_EQ(chown(("/dev/shm/sem." + name).c_str(), 65534, 65534), 0);
  EXPECT_EQ(global_mutex_create(name.c_str()), nullptr) << "a semaphore of another user is not used";
  global_mutex_destroy(m, name.c_str());
}

TEST(SharedMem, CreateOpenAcrossProcessesAndReadOnlyPages)
{
  const std::string name = unique_name("shm");
  // With 4096-byte pages this is 12298 bytes: three whole pages and 10 bytes of a fourth. The page
  // protection checks below depend on that remainder.
  const size_t size = 3 * 4096 + 10;
  intptr_t fd = -1;
  char *p = (char *)create_global_map_shared_mem(name.c_str(), nullptr, size, fd);
  ASSERT_NE(p, nullptr);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(int(fd), &st), 0);
  // Only the owner may read and write the object.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  strcpy(p, "from parent");

  pid_t pid = fork();
  if (pid == 0)
  {
    intptr_t cfd = -1;
    char *c = (char *)open_global_map_shared_mem(name.c_str(), nullptr, size, cfd);
    const bool ok = c && strcmp(c, "from parent") == 0;
    if (c)
      strcpy(c + 100, "from child");
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_STREQ(p + 100, "from child");

  intptr_t big_fd = -1;
  // Touching a page past the end of the object would raise SIGBUS, so the size has to be checked
  // when opening.
  EXPECT_EQ(open_global_map_shared_mem(name.c_str(), nullptr, size * 100, big_fd), nullptr)
    << "an object smaller than the mapping is refused";
  EXPECT_EQ(big_fd, -1);

  mark_global_shared_mem_readonly(p + 1, 100, true); // no whole page inside: nothing changes
  // This write would fault if the call above had rounded its range out to the whole first page.
  p[50] = 'w';
  mark_global_shared_mem_readonly(p, size, true);
  // The block runs in a child process, so the fault does not end the test. Offset 8192 is the
  // start of the third page, the last one that is wholly inside the range.
  EXPECT_EXIT(
    {
      signal(SIGSEGV, SIG_DFL); // the fault itself must end the process, not a sanitizer's handler
      p[2 * 4096] = 'x';
      _exit(0);
    },
    testing::KilledBySignal(SIGSEGV), "");
  // Offset 12293 lies in the 10 bytes after the third page.
  p[3 * 4096 + 5] = 'y'; // the partial last page stays writable
  mark_global_shared_mem_readonly(p, size, false);
  p[2 * 4096] = 'x';

  close_global_map_shared_mem(fd, p, size);
  unlink_global_shared_mem(("/" + name).c_str());
  intptr_t gone = 0;
  EXPECT_EQ(open_global_map_shared_mem(name.c_str(), nullptr, size, gone), nullptr);
}

TEST(SharedMem, BadNamesAndForeignObjects)
{
  AssertCapture asserts;
  // Starts as 0, which is a valid descriptor number, so the later check for -1 proves that a
  // failed call sets it.
  intptr_t fd = 0;
  EXPECT_EQ(create_global_map_shared_mem("x/y", nullptr, 4096, fd), nullptr);
  EXPECT_EQ(asserts.last(), "strchr(shared_mem_fname, '/') == NULL");
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(open_global_map_shared_mem(std::string(300, 's').c_str(), nullptr, 4096, fd), nullptr);

  if (geteuid() != 0)
    GTEST_SKIP() << "handing an object to another user needs root";
  const std::string name = unique_name("foreign_shm");
  int raw = shm_open(("/" + name).c_str(), O_CREAT | O_RDWR, 0666);
  ASSERT_GE(raw, 0);
  ASSERT_EQ(ftruncate(raw, 4096), 0);
  // Root passes the ordinary permission checks, so the mode bits alone would not keep this process
  // from opening the object.
  ASSERT_EQ(fchown(raw, 65534, 65534), 0);
  close(raw);
  EXPECT_EQ(create_global_map_shared_mem(name.c_str(), nullptr, 4096, fd), nullptr);
  EXPECT_EQ(open_global_map_shared_mem(name.c_str(), nullptr, 4096, fd), nullptr);
  EXPECT_EQ(fd, -1);
  unlink_global_shared_mem(("/" + name).c_str());
}
