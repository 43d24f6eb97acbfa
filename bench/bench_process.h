// Programs run once as child processes: a peer command-line tool timed, a number or the output of a child of the
// benchmark itself (within a deadline).
#pragma once
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <stdlib.h>
#include <string>
#include <vector>

// Seconds the program (looked up in PATH) took, its output dropped; negative when it could not run or
// exited with a status above `okStatus` (a checker exits with 1 when it has findings).
inline double bench_time_program(std::vector<std::string> args, int okStatus = 0)
{
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int status = -1;
  const bool spawned = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0;
  if (spawned)
    waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&fa);
  const bool ran = spawned && WIFEXITED(status) && WEXITSTATUS(status) <= okStatus;
  return ran ? seconds : -1;
}

// The number the program (argv[0] a path, not looked up) printed first on its output; negative when it could not
// run, exited with a status other than 0 or printed nothing.
inline long bench_program_number(std::vector<std::string> args)
{
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0)
    return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid;
  const bool spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  char buf[64] = {};
  const ssize_t got = spawned ? read(fds[0], buf, sizeof buf - 1) : -1;
  close(fds[0]);
  int status = 0;
  if (!spawned || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || got <= 0)
    return -1;
  return atol(buf);
}

// What a program (argv[0] a path) printed on its output, its stderr dropped, when it ended by itself with status 0
// within `seconds`; otherwise false, with the wait status it ended with, or `overDeadline` when it was killed.
inline bool bench_program_output_within(std::vector<std::string> args, double seconds, std::string &out,
                                        bool &overDeadline, int &waitStatus)
{
  out.clear();
  overDeadline = false;
  waitStatus = -1;
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const bool spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  char buf[4096];
  while (spawned)
  {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    const int ready = left.count() > 0 ? poll(&p, 1, int(left.count())) : 0;
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready == 0)
    {
      overDeadline = true;
      kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0)
      break;
    out.append(buf, size_t(n));
  }
  close(fds[0]);
  if (!spawned || waitpid(pid, &waitStatus, 0) != pid || overDeadline)
    return false;
  return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}
