#include "nivlorun.h"
#include <bindNivloEx/tamroSystem.h>
#include <startup/tmv_argv.h>
#include <stdio.h>
#include <unistd.h>

namespace
{
// A script's exit(n) ends the runner at once with status n.
void exit_now(int code)
{
  fflush(stdout);
  fflush(stderr);
  _exit(code);
}
} // namespace

int main(int argc, char **argv)
{
  // The saved copies from here on: the system's argument memory becomes the process-title area.
  tsg_init_argv(argc, argv);
  bindnivlo::set_sq_exit_function_ptr(&exit_now);
  argc = tsg_argc;
  argv = tsg_argv;
  NivloRunOptions opts;
  if (!nivlorun_parse_args(argc - 1, argv + 1, opts, stderr))
    return NIVLORUN_COMPILE_ERROR;
  return nivlorun_run(opts, stdout, stderr);
}
