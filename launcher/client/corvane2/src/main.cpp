// The launcher's process entry: the engine comes up, then the launcher's main function runs.
#include "instanceLock.h"
#include "launcherMain.h"
#include <zvd_heapSettings.h>
#include <launcherLog.h>
#include <debug/tmv_fatal.h>
#include <osApiWrappers/tmv_dbgStr.h>
#include <perfMon/tmv_fpControl.h>
#include <perfMon/tmv_refClock.h>
#include <startup/tmv_addBasePathDef.h>
#include <startup/tmv_argv.h>
#include <startup/tmv_kernelInit.h>
#include <startup/tmv_settings.h>
#include <debug/tmv_log.h>
#include <zovix2/zv_fs.h>
#include <locale.h>
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <string>

int main(int argc, char **argv)
{
  // The downloads run in this process: fix the heap's mmap threshold as the downloader needs it.
  mallopt(M_MMAP_THRESHOLD, ZVD_MMAP_THRESHOLD);
  measure_cpu_freq();
  setlocale(LC_NUMERIC, "C");
  tsg_init_argv(argc, argv);
  tsg_report_fatal_error = messagebox_report_fatal_error;
  apply_hinstance(nullptr, nullptr);
  if (tsg_get_argv("quiet"))
    tsg_execute_quiet = true;
  if (!tsg_get_argv("noeh"))
    TamroHwException::setHandler("main");
  signal(SIGPIPE, SIG_IGN);
  default_crt_init_kernel_lib();

  tamro_init_base_path();
  const char *root = tsg_get_argv("rootdir");
  tamro_change_root_directory(root && *root ? root : nullptr);

  // A second launcher of this folder hands over to the first before it writes anything here, its log included.
  std::string lock_note;
  if (launcher_take_instance_lock(ZvFs::getCurrentExePath().base(), lock_note) == InstanceLock::RUNNING)
  {
    fprintf(stderr, "%s\n", lock_note.c_str());
    return 0;
  }

  // A log folder that cannot be made leaves the launcher without a log file; it starts all the same.
  launcher_init_log_system(".launcher_log", "txt");
  if (tsg_get_argv("copy_log_to_stdout"))
    set_debug_console_handle(stdout);
  if (!lock_note.empty())
    logmessage(LOGLEVEL_DEBUG, "%s", lock_note.c_str());

  static TamroSettingsBlkHolder settings_holder;
  default_crt_init_core_lib();
  return TamroWinMain(0, false);
}
