/*
 * Log names are written by launcher_timed_fname and recognised again by launcher_is_timed_fname,
 * so the two must change together or the clean-up no longer finds old logs. The start picks the
 * folder, turns logPath from that folder into the file's path, starts the log and then cleans the
 * folder. The browser log's path is derived from logPath, so it has to be requested after the
 * start.
 */
#include "launcherLog.h"
#include <debug/tmv_log.h>
#include <startup/tmv_argv.h>
#include <zovix2/zv_config.h>
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <ctype.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

ZvPath logPath;
ZvPath cefLogPath;

zv::string launcher_timed_fname(const char *ext, const char *prefix, time_t t, int pid)
{
  tm local{};
  localtime_r(&t, &local);
  char buf[256];
  // The fixed widths with leading zeros are what the name check counts on; only the process id
  // varies in length.
  snprintf(buf, sizeof(buf), "%s%04d_%02d_%02d_%02d_%02d_%02d_%d.%s", prefix ? prefix : "", local.tm_year + 1900,
    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, pid, ext ? ext : "");
  return buf;
}

namespace
{
zv::string timed_fname_now(const char *ext, const char *prefix)
{
  return launcher_timed_fname(ext, prefix, time(nullptr), int(getpid()));
}

// `n` decimal digits at p, moving p past them.
bool digits(const char *&p, int n)
{
  for (int i = 0; i < n; i++, p++)
    if (!isdigit((unsigned char)*p))
      return false;
  return true;
}
} // namespace

bool launcher_is_timed_fname(const char *name)
{
  if (!name)
    return false;
  const char *p = name;
  if (strncmp(p, "browser_", 8) == 0)
    p += 8;
  if (!digits(p, 4))
    return false;
  // Five groups follow the year: month, day, hour, minute and second. A name that ends early fails
  // at its zero byte, so nothing behind it is read.
  for (int i = 0; i < 5; i++)
    if (*p++ != '_' || !digits(p, 2))
      return false;
  if (*p++ != '_' || !isdigit((unsigned char)*p))
    return false;
  while (isdigit((unsigned char)*p))
    p++;
  // Whatever follows the dot is accepted, so "..._4242.txt.old" counts as a timed name too.
  return *p == '.' && !strchr(p, '/');
}

void launcher_clean_log_folder(const ZvPath &folder, time_t now)
{
  const time_t keep = time_t(LAUNCHER_LOG_KEEP_DAYS) * 24 * 60 * 60;
  for (const ZvPath &file : ZvFs::findFiles(folder, "*", false))
  {
    // The folder may be one the user named: only files of the log's own naming are taken for old logs.
    if (!launcher_is_timed_fname(file.file().c_str()))
      continue;
    struct stat st;
    if (stat(file.c_str(), &st) != 0)
    {
      ZvDebug::out("Couldn't get stat for file %s", file.c_str());
      continue;
    }
    // The limit is 2592000 seconds, and a file of exactly that age stays.
    if (now - st.st_ctime <= keep)
      continue;
    if (ZvFs::removeFile(file))
      ZvDebug::out("File %s is older than %d days and has been removed", file.c_str(), LAUNCHER_LOG_KEEP_DAYS);
    else
      ZvDebug::out("Couldn't remove old file %s", file.c_str());
  }
}

const char *launcher_init_log_system(const char *folder_name, const char *ext)
{
  logPath = ZvFs::getCurrentExePath().base();
  logPath.append(folder_name ? folder_name : "");
  ZvConfig cfg;
  if (tsg_argv)
    cfg.parseCommandLine(tsg_argv, tsg_argc, 1);
  const zv::string &dir = cfg.getStr("log_dir");
  if (!dir.empty())
    logPath = ZvPath(dir);
  if (!ZvFs::dirExists(logPath) && !ZvFs::createTree(logPath))
  {
    ZvDebug::out("Couldn't create folder %s", logPath.c_str());
    return nullptr;
  }
  // Kept apart because the next line turns logPath into the file's path, while the clean-up needs
  // the folder.
  const ZvPath folder = logPath;
  logPath.append(timed_fname_now(ext, ""));
  ZvDebug::out("Log path %s", logPath.c_str());
  start_classic_debug_system(logPath.c_str(), true);
  launcher_clean_log_folder(folder, time(nullptr));
  return logPath.c_str();
}

const char *launcher_get_browser_log_path(const char *ext)
{
  // Made at the first call only: a new name would carry a later time, and a different `ext` in
  // later calls has no effect.
  if (cefLogPath.empty())
  {
    cefLogPath = logPath.base();
    cefLogPath.append(timed_fname_now(ext, "browser_"));
  }
  return cefLogPath.c_str();
}
