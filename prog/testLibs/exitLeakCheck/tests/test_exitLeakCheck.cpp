// Threads of each kind settled before the leak check, and programs that end through exit with them: the check
// still runs and finds a leak, and meets no thread that is still ending.
#include <exitLeakCheck/exitLeakCheck.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

extern char **environ;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_HAS_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(TEST_HAS_LSAN)
#define TEST_HAS_LSAN 1
#endif
#ifdef TEST_HAS_LSAN
constexpr bool has_lsan = true;
#else
constexpr bool has_lsan = false;
#endif

namespace
{
int named_threads(const std::string &prefix)
{
  int n = 0;
  for (const std::string &t : exit_leak_check::running_threads())
    n += t.rfind(prefix, 0) == 0;
  return n;
}

void noop(gpointer data, gpointer) { g_atomic_int_set(static_cast<gint *>(data), 1); }

// Runs the child with its argument; its exit status and what it wrote to stderr.
struct ChildEnd
{
  int status = -1;
  std::string err;
};
ChildEnd run_child(const char *what)
{
  ChildEnd end;
  int pipeFds[2];
  if (pipe(pipeFds) != 0)
    return end;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  char *argv[] = {const_cast<char *>(EXIT_CHILD_EXE), const_cast<char *>(what), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, EXIT_CHILD_EXE, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (rc != 0)
  {
    close(pipeFds[0]);
    return end;
  }
  char buf[4096];
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof(buf))) > 0;)
    end.err.append(buf, size_t(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return end;
}
} // namespace

TEST(ExitLeakCheck, SettlingEndsIdlePoolThreadsAndWaitsForThoseEnding)
{
  // An idle thread of a GLib pool, as GIO's jobs leave one for GLib's idle time.
  static gint ran = 0;
  GThreadPool *pool = g_thread_pool_new(noop, nullptr, 1, FALSE, nullptr);
  g_thread_pool_push(pool, &ran, nullptr);
  while (!g_atomic_int_get(&ran))
    usleep(1000);
  ASSERT_EQ(named_threads("pool"), 1);
  // A detached thread that ends a little later, as the desktop libraries' font threads do.
  std::atomic<bool> started{false};
  std::thread([&started] {
    pthread_setname_np(pthread_self(), "ending-soon");
    started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }).detach();
  while (!started)
    usleep(1000);

  EXPECT_TRUE(exit_leak_check::settle_threads(5000).empty()); // well below GLib's idle time
  EXPECT_EQ(named_threads("pool"), 0);
  EXPECT_EQ(named_threads("ending-soon"), 0);
  g_thread_pool_free(pool, FALSE, TRUE);
  g_thread_pool_set_max_unused_threads(2);
}

TEST(ExitLeakCheck, AThreadThatDoesNotEndIsNamedOnceTheLimitIsReached)
{
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::thread stuck([&] {
    pthread_setname_np(pthread_self(), "stuck-worker");
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return release; });
  });
  while (named_threads("stuck-worker") == 0)
    usleep(1000);
  const std::vector<std::string> left = exit_leak_check::settle_threads(100);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind("stuck-worker (", 0), 0u) << left[0];
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  stuck.join();
}

TEST(ExitLeakCheck, ProgramsEndingThroughExit)
{
  const struct
  {
    const char *what;
    bool leakFound; // with LeakSanitizer
  } cases[] = {
    {"none", false},
    {"threads", false},
    // The check still runs at exit: a lost block is reported and fails the program.
    {"leak", true},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    const ChildEnd end = run_child(c.what);
    EXPECT_EQ(end.status != 0, has_lsan && c.leakFound) << end.err;
    EXPECT_EQ(end.err.find("detected memory leaks") != std::string::npos, has_lsan && c.leakFound) << end.err;
    EXPECT_EQ(end.err.find("Tracer caught"), std::string::npos) << end.err;
    EXPECT_EQ(end.err.find("threads still running"), std::string::npos) << end.err;
  }
}
