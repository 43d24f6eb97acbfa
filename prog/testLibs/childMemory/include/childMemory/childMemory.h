// Test support: runs a piece of work in a forked child and tells how far the child's peak resident memory grew
// while it ran, for checks that sizes read from bad input take no room before the input is refused.
// The program must have one thread when it forks: a lock another thread held at that moment (the allocator's, the
// logger's) stays held in the child for ever. A threaded test measures inside a fresh child (freshChild.h).
#pragma once
#include <dirent.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <functional>

struct ChildMemory
{
  bool ran = false;        // the child ended normally and reported
  bool result = false;     // what the work answered
  long peakGrowthKb = 0;   // growth of the peak resident memory in KiB
};

// The threads this process runs, 0 when that cannot be read.
inline int child_memory_threads()
{
  DIR *d = opendir("/proc/self/task");
  if (!d)
    return 0;
  int n = 0;
  while (const dirent *e = readdir(d))
    n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

inline ChildMemory child_memory_of(const std::function<bool()> &work)
{
  ChildMemory out;
  // A thread joined a moment ago may still be listed: the kernel drops it just after the join returns.
  int threads = child_memory_threads();
  for (int waited = 0; threads != 1 && waited < 1000; ++waited)
  {
    usleep(1000);
    threads = child_memory_threads();
  }
  if (threads != 1)
  {
    fprintf(stderr, "child_memory_of: %d threads run in this process, so the work is not forked\n", threads);
    return out;
  }
  int fds[2];
  if (pipe(fds) != 0)
    return out;
  const pid_t child = fork();
  if (child == 0)
  {
    close(fds[0]);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const bool result = work();
    getrusage(RUSAGE_SELF, &after);
    const long report[2] = {result ? 1 : 0, after.ru_maxrss - before.ru_maxrss};
    _exit(write(fds[1], report, sizeof(report)) == ssize_t(sizeof(report)) ? 0 : 1);
  }
  close(fds[1]);
  long report[2] = {0, 0};
  const bool got = child > 0 && read(fds[0], report, sizeof(report)) == ssize_t(sizeof(report));
  close(fds[0]);
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && got)
  {
    out.ran = true;
    out.result = report[0] != 0;
    out.peakGrowthKb = report[1];
  }
  return out;
}
