#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

// The pointers of the system's argument vector, unedited.
extern int real_argc;
extern char **real_argv;

// Runs `body` in a forked copy of the process (the command-line store can be set up once per process) and
// expects it to pass there.
template <typename F>
void in_fresh_process(F body)
{
  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0)
  {
    body();
    fflush(nullptr);
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the checks in the child process failed";
}
