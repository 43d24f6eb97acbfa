// Settles the process's threads at exit and then runs LeakSanitizer's check at that point.
#include <exitLeakCheck/exitLeakCheck.h>
#include <glib.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <fstream>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define EXIT_LEAK_CHECK_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(EXIT_LEAK_CHECK_LSAN)
#define EXIT_LEAK_CHECK_LSAN 1
#endif
#ifdef EXIT_LEAK_CHECK_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace
{
// GLib's threads that wait idle for the rest of the process: its worker context's, D-Bus's and the pools' spawner.
bool lifelong_glib_worker(const std::string &name)
{
  return name == "gmain" || name == "gdbus" || name == "pool-spawner";
}

} // namespace

std::vector<std::string> exit_leak_check::running_threads()
{
  std::vector<std::string> left;
  const long self = syscall(SYS_gettid);
  DIR *dir = opendir("/proc/self/task");
  if (!dir)
    return left;
  while (dirent *e = readdir(dir))
  {
    const long tid = atol(e->d_name);
    if (tid <= 0 || tid == self)
      continue;
    std::string name;
    std::getline(std::ifstream(std::string("/proc/self/task/") + e->d_name + "/comm"), name);
    // A thread gone between the listing and the read has no name left: it is no longer there.
    if (name.empty() || lifelong_glib_worker(name))
      continue;
    left.push_back(name + " (" + e->d_name + ")");
  }
  closedir(dir);
  return left;
}

namespace
{
#ifdef EXIT_LEAK_CHECK_LSAN
// The threads still ending after this long are named, and the check runs all the same.
constexpr int exit_settle_ms = 20000;

void settle_and_check_leaks()
{
  const std::vector<std::string> left = exit_leak_check::settle_threads(exit_settle_ms);
  if (!left.empty())
  {
    std::string names;
    for (const std::string &n : left)
      names += (names.empty() ? "" : ", ") + n;
    fprintf(stderr, "exitLeakCheck: threads still running at the leak check: %s\n", names.c_str());
  }
  // The end-of-process check, run here; it does not run again at the process's end.
  __lsan_do_leak_check();
}

// Registered before any of the program's static objects is made, so that it runs after all of them are gone,
// next before the sanitizer's own end-of-process check. Builds without LeakSanitizer (ThreadSanitizer keeps a
// thread of its own to the end) end as they did.
__attribute__((constructor(101))) void register_exit_check() { atexit(settle_and_check_leaks); }
#endif
} // namespace

std::vector<std::string> exit_leak_check::settle_threads(int timeoutMs)
{
  // Idle pool threads wait up to GLib's idle time (15 seconds) before they end: they end now, and threads that
  // finish a task end rather than wait.
  g_thread_pool_set_max_unused_threads(0);
  g_thread_pool_stop_unused_threads();
  timespec start{}, now{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;)
  {
    std::vector<std::string> left = running_threads();
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long ms = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (left.empty() || ms >= timeoutMs)
      return left;
    usleep(5000);
  }
}
