// The product and configuration defaults.
#include <breakpad/binder.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <folders/folders.h>
#include <perfMon/tmv_fpControl.h>
#include <startup/tmv_argv.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace breakpad
{
namespace
{
// Year, month, day, hours, minutes and seconds of the build, joined: "Aug  7 2026" at "13:24:15" gives
// 2026Aug7132415.
String build_id()
{
  char month[6] = "", day[6] = "", year[6] = "", hh[6] = "", mm[6] = "", ss[6] = "";
  sscanf(tamro_exe_build_date ? tamro_exe_build_date : "", "%5s %5s %5s", month, day, year);
  sscanf(tamro_exe_build_time ? tamro_exe_build_time : "", "%2s:%2s:%2s", hh, mm, ss);
  return String(0, "%s%s%s%s%s%s", year, month, day, hh, mm, ss);
}

// The executable's path when its link reads whole in 515 bytes; a longer one would come back cut, so the saved
// first argument stays then.
void add_command_line(tmv::Vector<String> &out)
{
  if (!tsg_argv || !tsg_argc || !tsg_argv[0])
    return;
  char exe[516];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe));
  out.push_back(n > 0 && size_t(n) < sizeof(exe) ? String(exe, int(n)) : String(tsg_argv[0]));
  for (int i = 1; i < tsg_argc && tsg_argv[i]; i++)
    out.push_back(strchr(tsg_argv[i], ' ') ? String(0, "\\\"%s\\\"", tsg_argv[i]) : String(tsg_argv[i]));
}
} // namespace

Product::Product(bool fill_defaults)
{
  if (!fill_defaults)
    return;
  version = "0.0.0.0";
  name = "Unknown";
  buildId = build_id();
  startupTime = String(0, "%llu", (unsigned long long)time(nullptr));
  releaseChannel = "dev";
  add_command_line(commandLine);
}

Configuration::Configuration() :
  silent(tsg_execute_quiet),
  doubleCrashDump(tsg_get_argv("doublecrashdump") != nullptr),
  userAgent("Breakpad/1.1"),
  dumpPath(get_log_directory()),
  logFile(get_log_filename()),
  senderPath(getSenderPath()),
  systemId(systeminfo::get_system_id()),
  userId(0),
  crashType("Exception"),
  locale("en-US"),
  d3dDriver("<Unknown>"),
  gpuVendor("<Unknown>"),
  cleanupCallback(nullptr),
  notifyCallback(nullptr),
  crashTypeCallback(nullptr)
{
}

String Configuration::getSenderPath()
{
  if (tsg_get_argv("disable_breakpad"))
    return String();
  String fullpath = folders::get_exe_dir();
  G_ASSERT_TEXT(!fullpath.empty(), "!fullpath.empty()");
  fullpath += "bpreport";
  return fullpath;
}
} // namespace breakpad
