// The program to start once the launcher has exited, and the download module's manifest-master addresses.
#include "scriptHost.h"
#include "../linux/linuxHelpers.h"

String run_path_on_exit, run_params_on_exit, run_on_exit_shellexec_directory;
bool run_on_exit_shellexec = false;
std::string zvpmaster_url = "https://zvpmaster.tamro.example/api/v1";
std::string zvpmaster_fallback_ip = "192.0.2.10";
std::vector<std::string> zvpmaster_hosts;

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
