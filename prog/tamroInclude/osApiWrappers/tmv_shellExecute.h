// Opening files, folders and URLs with the desktop's handler, or running a program.
#pragma once
#include <sys/types.h>

// op: null or "open" (the desktop opener with `file` and `params`), "explore" (the opener with the folder
// `dir`), "start" (runs `file` with `params` as its only argument). Other operations are logged as
// unsupported. force_sync and console_mode have no effect on this platform.
void os_shell_execute(const char *op, const char *file, const char *params, const char *dir = nullptr,
  bool force_sync = false, int console_mode = 0);
void os_shell_execute_w(const wchar_t *op, const wchar_t *file, const wchar_t *params, const wchar_t *dir = nullptr,
  bool force_sync = false, int console_mode = 0);

// The same as os_shell_execute, returning the child's pid (or -1 when nothing was started) and,
// when `exec_errno` is given, the errno of a program that could not be started (0 when it started).
// The child is reaped in the background unless `reap` is false, in which case the caller waits for it.
pid_t os_shell_execute_ex(const char *op, const char *file, const char *params, const char *dir, int *exec_errno,
  bool reap = true);

// The desktop opener used for "open" and "explore"; tests point it elsewhere.
extern const char *os_shell_opener_path;
