/*
 * Starts the self-updater that lies beside the executable, restarts the launcher and remounts its
 * resource files. At start-up check_and_run_start_app gets the paths, looks at the failure marker
 * and at whether the updater exists, and leaves the launch to launchStartApp. When the updater is
 * not started, selfupdate_fallback ends up set. The restart marker is removed both before the
 * updater is launched and on the exit that applies an update.
 */
#include "startApp.h"
#include "launcherGlobals.h"
#include "launcherSeams.h"
#include "linux/linuxHelpers.h"
#include <fileManager.h>
#include <debug/tmv_log.h>
#include <startup/tmv_argv.h>
#include <zovix2/zv_fs.h>
#include <errno.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char **environ;

void get_startapp_paths(ZvPath *start_app, ZvPath *failed_marker, ZvPath *restart_marker)
{
  const ZvPath folder = ZvFs::getCurrentExePath().base();
  if (start_app)
    *start_app = ZvPath::combine(folder, START_APP_NAME);
  if (failed_marker)
    *failed_marker = ZvPath::combine(folder, START_APP_FAILED_MARKER);
  if (restart_marker)
    *restart_marker = ZvPath::combine(folder, RESTART_MARKER);
}

void check_and_run_start_app()
{
  ZvPath app, failed, restart;
  get_startapp_paths(&app, &failed, &restart);
  const bool app_exists = ZvFs::fileExists(app);
  const bool failed_exists = ZvFs::fileExists(failed);
  if (!app_exists)
    logmessage(LOGLEVEL_DEBUG, "%s doesn't exist", app.c_str());
  // The marker outweighs an existing start app: it is not run this time. Removing the marker lets
  // the next start-up try it again.
  if (failed_exists)
  {
    logmessage(LOGLEVEL_DEBUG, "%s seems failed last time because %s exist", app.c_str(), failed.c_str());
    if (!ZvFs::removeFile(failed))
      logmessage(LOGLEVEL_DEBUG, "Couldn't remove %s", failed.c_str());
    selfupdate_fallback = true;
  }
  else if (!app_exists)
    selfupdate_fallback = true;
  else
    selfupdate_fallback = !launchStartApp(app, restart);
}

zv::string_vector start_app_argv(const ZvPath &start_app)
{
  // -execpath receives only the executable's file name; the start app lies in the same folder.
  return {start_app.str(), "-appid", app_id, "-localversion", appSettings.version.str(), "-execpath",
    ZvFs::getCurrentExePath().file().str(), "-notify_user_about_failure"};
}

bool launchStartApp(const ZvPath &start_app, const ZvPath &restart_marker)
{
  // Done before the spawn, while no child can be looking at the marker.
  if (ZvFs::fileExists(restart_marker))
    ZvFs::removeFile(restart_marker);
  struct stat st;
  if (stat(start_app.c_str(), &st) != 0)
    logmessage(LOGLEVEL_DEBUG, "Couldn't get %s attributes", start_app.c_str());
  else
  {
    // A program that others may change, or that belongs to someone else, is not run with the user's rights.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) || (st.st_uid != getuid() && st.st_uid != 0))
    {
      logmessage(LOGLEVEL_DEBUG, "%s is not safe to run", start_app.c_str());
      return false;
    }
    if (!(st.st_mode & S_IXUSR))
    {
      // st_mode also holds the file type, so the mask keeps just the permission bits: 0100644
      // becomes 0744. A failure is only logged, as the spawn below reports a program that cannot
      // be run.
      if (chmod(start_app.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0)
        logmessage(LOGLEVEL_DEBUG, "Couldn't set eXecutable %s", start_app.c_str());
      else
        logmessage(LOGLEVEL_DEBUG, "Set eXecutable %s", start_app.c_str());
    }
  }
  const zv::string_vector args = start_app_argv(start_app);
  zv::string text;
  std::vector<char *> argv;
  for (const zv::string &a : args)
  {
    text.append(" ").append(a);
    // The pointers lead into args, which must stay alive and unchanged until posix_spawn returns.
    // The cast only fits its parameter type.
    argv.push_back(const_cast<char *>(a.c_str()));
  }
  // posix_spawn finds the end of the arguments by this null.
  argv.push_back(nullptr);
  logmessage(LOGLEVEL_DEBUG, "Startapp command line %s", text.c_str());
  // posix_spawn reports a failed exec to the parent, so no log is written in the child.
  pid_t pid = -1;
  const int err = posix_spawn(&pid, start_app.c_str(), nullptr, nullptr, argv.data(), environ);
  if (err != 0)
  {
    // These two are taken as a lack of processes or memory; other errors are logged with the
    // command line.
    if (err == EAGAIN || err == ENOMEM)
      logmessage(LOGLEVEL_DEBUG, "Couldn't fork, error %d", err);
    else
      logmessage(LOGLEVEL_DEBUG, "Couldn't run %s, error %d", text.c_str(), err);
    return false;
  }
  logmessage(LOGLEVEL_DEBUG, "Forked child process with pid %d", int(pid));
  return true;
}

bool run_new_app_instance()
{
  const ZvPath exe = ZvFs::getCurrentExePath();
  // Each argument goes over as it came; the logged text only joins them.
  zv::string_vector args;
  // Starts at 1, since entry 0 is the program itself and exe is passed separately.
  for (int i = 1; i < tsg_argc; i++)
    args.push_back(tsg_argv[i]);
  zv::string text;
  for (const zv::string &a : args)
    text.append(text.empty() ? "" : " ").append(a);
  logmessage(LOGLEVEL_DEBUG, "Trying to run new %s %s", exe.c_str(), text.c_str());
  return linux_shell_execute_argv(exe.c_str(), args);
}

void request_restart_application() { restart_app_request = true; }

void exit_to_update_launcher()
{
  ZvPath marker;
  get_startapp_paths(nullptr, nullptr, &marker);
  if (ZvFs::fileExists(marker) && ZvFs::removeFile(marker))
    logmessage(LOGLEVEL_DEBUG, "Removed %s to let startapp restart Launcher after update", marker.c_str());
  logmessage(LOGLEVEL_DEBUG, "Exit to apply new Launcher update");
  launcher_seams.window.exit(0);
  request_restart_application();
}

void reload_files()
{
  // Old mounts go first, so a reload does not stack on them. Folders given in loadFolders replace
  // the archive: launcherr.dat is mounted only when there are none.
  fileMgr.clear();
  if (!loadFolders.empty())
  {
    for (const ZvPath &folder : loadFolders)
      fileMgr.addFolder("", folder);
  }
  else
    fileMgr.addZip("", ZvPath("launcherr.dat"), FileManager::SIGN_CHECK_ASK);
}
