// The tests need the command line exactly as the system passed it: it is saved before GoogleTest edits it.
#include "real_argv.h"
#include <gtest/gtest.h>
#include <vector>

int real_argc = 0;
char **real_argv = nullptr;

int main(int argc, char **argv)
{
  static std::vector<char *> saved(argv, argv + argc + 1);
  real_argc = argc;
  real_argv = saved.data();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
