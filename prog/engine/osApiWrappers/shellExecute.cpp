#include <osApiWrappers/tmv_shellExecute.h>
#include <debug/tmv_log.h>
#include <errno.h>
#include <pthread.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

const char *os_shell_opener_path = "/usr/bin/xdg-open";

static const char *str_or_null(const char *s) { return s ? s : "(null)"; }

// Children are never waited for by the caller; one detached thread per child collects its exit status.
static void *reap_child(void *arg)
{
  pid_t pid = pid_t(intptr_t(arg));
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
  {
  }
  return nullptr;
}

static void reap_in_background(pid_t pid)
{
  pthread_t th;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 64 << 10);
  if (pthread_create(&th, &attr, &reap_child, (void *)intptr_t(pid)) != 0)
    reap_child((void *)intptr_t(pid)); // no thread: wait here rather than leave a zombie
  pthread_attr_destroy(&attr);
}

// The environment for the desktop opener, prepared in the parent: the loader variables of this process
// must not reach the programs the desktop starts.
static std::vector<char *> opener_environment()
{
  std::vector<char *> env;
  for (char **e = environ; e && *e; e++)
    if (strncmp(*e, "LD_PRELOAD=", 11) != 0 && strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0)
      env.push_back(*e);
  env.push_back(nullptr);
  return env;
}

static pid_t spawn(const char *path, const std::vector<const char *> &argv, const char *dir, char **envp,
  int *exec_errno, bool reap)
{
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (dir && *dir)
    posix_spawn_file_actions_addchdir_np(&fa, dir);
  pid_t pid = -1;
  // glibc reports a program that cannot be started (or a folder that cannot be entered) as the result of
  // posix_spawn; that child has then exited with 127 and has been reaped already.
  int r = posix_spawn(&pid, path, &fa, nullptr, const_cast<char *const *>(argv.data()), envp);
  posix_spawn_file_actions_destroy(&fa);
  if (exec_errno)
    *exec_errno = r;
  if (r != 0)
  {
    logerr("shell_execute: cannot start '%s': %s", path, strerror(r));
    return -1;
  }
  if (reap)
    reap_in_background(pid);
  return pid;
}

static bool is_option_like(const char *s) { return s && s[0] == '-'; }

pid_t os_shell_execute_ex(const char *op, const char *file, const char *params, const char *dir, int *exec_errno,
  bool reap)
{
  if (exec_errno)
    *exec_errno = 0;
  if (params && !*params)
    params = nullptr;

  bool open = !op || strcmp(op, "open") == 0;
  bool explore = op && strcmp(op, "explore") == 0;
  if (open || explore)
  {
    std::vector<const char *> argv{os_shell_opener_path};
    if (open)
    {
      argv.push_back(file);
      if (params)
        argv.push_back(params);
    }
    else
      argv.push_back(dir);
    for (size_t i = 1; i < argv.size(); i++)
      if (!argv[i] || is_option_like(argv[i]))
      {
        // A target read as an option of the opener would change what the opener does.
        logerr("shell_execute(%s): refused target '%s'", open ? "open" : "explore", str_or_null(argv[i]));
        return -1;
      }
    argv.push_back(nullptr);
    std::vector<char *> env = opener_environment();
    return spawn(os_shell_opener_path, argv, open ? dir : nullptr, env.data(), exec_errno, reap);
  }
  if (strcmp(op, "start") == 0)
  {
    if (!file || !*file)
    {
      logerr("shell_execute(start): no program");
      return -1;
    }
    std::vector<const char *> argv{file};
    if (params)
      argv.push_back(params);
    argv.push_back(nullptr);
    return spawn(file, argv, dir, environ, exec_errno, reap);
  }
  logerr("unsupported: shell_execute(%s, %s, %s, %s)", op, str_or_null(file), str_or_null(params), str_or_null(dir));
  return -1;
}

void os_shell_execute(const char *op, const char *file, const char *params, const char *dir, bool, int)
{
  os_shell_execute_ex(op, file, params, dir, nullptr, true);
}

void os_shell_execute_w(const wchar_t *, const wchar_t *, const wchar_t *, const wchar_t *, bool, int)
{
  logerr("unsupported: os_shell_execute_w");
}
