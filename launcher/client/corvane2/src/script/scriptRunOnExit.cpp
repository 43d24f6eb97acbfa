// The program to start once the launcher has exited.
#include "scriptHost.h"
#include "../linux/linuxHelpers.h"

String run_path_on_exit, run_params_on_exit, run_on_exit_shellexec_directory;
bool run_on_exit_shellexec = false;

namespace launcher_script
{
// Only a platform layer fills these values; without the shell execution nothing is started here.
void run_exe_on_exit()
{
  if (run_path_on_exit.empty())
    return;
  if (run_on_exit_shellexec)
    linux_shell_execute(run_path_on_exit.str(), run_params_on_exit.empty() ? "" : run_params_on_exit.str());
}
} // namespace launcher_script
