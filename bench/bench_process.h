// A peer program run once as a child process and timed, for the benchmarks whose peer is a command-line tool.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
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
