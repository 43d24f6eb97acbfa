// The system library: environment variables, shell commands, removing and renaming files.
#include <sqstdlib/sqstdstream.h>
#include <sqstdlib/sqstdsystem.h>
#include <stdio.h>
#include <stdlib.h>

namespace
{
SQInteger system_getenv(HSRAVODIZVM v)
{
  const char *name = nullptr;
  if (SQ_FAILED(sq_getstring(v, 2, &name)))
    return 0;
  const char *value = getenv(name);
  if (value)
    sq_pushstring(v, value, -1);
  else
    sq_pushnull(v);
  return 1;
}

SQInteger system_setenv(HSRAVODIZVM v)
{
  const char *name = nullptr, *value = nullptr;
  sq_getstring(v, 2, &name);
  sq_getstring(v, 3, &value);
  if (!name || !value || setenv(name, value, 1) != 0)
    return sq_throwerror(v, "setenv() failed");
  return 0;
}

// Runs cmd through the shell: that is the function's job, so cmd must never be built from outside text
// (downloaded data, user input, file contents) by the scripts that call it.
SQInteger system_system(HSRAVODIZVM v)
{
  const char *cmd = nullptr;
  if (SQ_FAILED(sq_getstring(v, 2, &cmd)))
    return sq_throwerror(v, "wrong param");
  sq_pushinteger(v, system(cmd));
  return 1;
}

SQInteger system_remove(HSRAVODIZVM v)
{
  const char *path = nullptr;
  sq_getstring(v, 2, &path);
  if (!path || remove(path) != 0)
    return sq_throwerror(v, "remove() failed");
  return 0;
}

SQInteger system_rename(HSRAVODIZVM v)
{
  const char *from = nullptr, *to = nullptr;
  sq_getstring(v, 2, &from);
  sq_getstring(v, 3, &to);
  if (!from || !to || rename(from, to) != 0)
    return sq_throwerror(v, "rename() failed");
  return 0;
}

const SQRegFunctionFromStr systemlib_funcs[] = {
  {system_getenv, "getenv(name: string): string|null", "Returns the value of the environment variable or null"},
  {system_setenv, "setenv(name: string, value: string)", "Sets the environment variable to the given value"},
  {system_system, "system(cmd: string): int", "Executes a shell command and returns its exit code"},
  {system_remove, "remove(path: string)", "Deletes the file at the given path, throws error in case of fail"},
  {system_rename, "rename(old: string, new: string)",
    "Renames the file from old to new path, throws error in case of fail"},
  {nullptr, nullptr, nullptr}};
} // namespace

SQRESULT sqstd_register_systemlib(HSRAVODIZVM v)
{
  sqstd_register_functions(v, systemlib_funcs);
  return 0;
}
