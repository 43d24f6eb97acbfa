// The engine's base paths and working folder at start-up, as a program's main sets them: the folder the process
// was started in, each "addpath" value, then the current folder; then the working folder becomes "rootdir" or the
// executable's folder.
#pragma once
#include <debug/tmv_fatal.h>
#include <osApiWrappers/tmv_direct.h>
#include <osApiWrappers/tmv_files.h>
#include <startup/tmv_argv.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

inline void tamro_init_base_path()
{
  char cwd[DD_MAX_PATH];
  if (getcwd(cwd, sizeof(cwd) - 1) == nullptr)
  {
    G_ASSERT_TEXT(false, "getcwd(cwd, sizeof(cwd)) != NULL");
    cwd[0] = '\0';
  }
  dd_append_slash_c(cwd);
  for (int index = 1; index < tsg_argc;)
  {
    const char *value = tsg_get_argv("addpath", index, nullptr);
    if (!value)
      break;
    if (!*value)
      continue;
    char path[DD_MAX_PATH];
    const int n = snprintf(path, sizeof(path) - 1, "%s%s", value[0] == '/' ? "" : cwd, value);
    if (n <= 0 || n >= int(sizeof(path)) - 1)
      continue;
    dd_append_slash_c(path);
    dd_simplify_fname_c(path);
    dd_add_base_path(path);
  }
  dd_add_base_path("");
}

inline void tamro_change_root_directory(const char *new_root)
{
  if (new_root && *new_root)
  {
    G_ASSERT_TEXT(chdir(new_root) == 0, "chdir(new_root) == 0");
    return;
  }
  char processPath[DD_MAX_PATH];
  const ssize_t sz = readlink("/proc/self/exe", processPath, sizeof(processPath));
  if (!(sz > 0 && size_t(sz) < sizeof(processPath)))
  {
    G_ASSERT_TEXT(false, "sz > 0 && sz < sizeof(processPath)");
    return;
  }
  processPath[sz] = '\0';
  if (char *slash = strrchr(processPath, '/'))
    *(slash == processPath ? slash + 1 : slash) = '\0';
  G_ASSERT_TEXT(chdir(processPath) == 0, "chdir(processPath) == 0");
}
