// The script module "launcher.system": constants and functions of the operating system, the launcher's files
// and plug-ins. Every function is bound twice, into the module and into the root table, every constant into
// the module and into the constant table, so scripts reach them without requiring the module.
#pragma once
#include <sqbind/sqbind.h>
#include <stdint.h>

class SqModules;

// How a plug-in was mounted.
enum MountMode : int32_t
{
  MOUNT_FAIL = 0,
  MOUNT_LOCAL = 1,  // the archive on disk, at once, before its update check
  MOUNT_UPDATE = 2, // after the update check
};

// False at start; nothing on this platform sets it.
extern bool uninstall_game;
// Written by setRunMinimizedToTray; nothing on this platform reads it.
extern bool background_tray;

// One function of the module: its script name and the binder that binds it under that name.
struct LauncherSystemRow
{
  const char *name;
  void (*bind)(Sqbind::TableBase &table, const char *name);
};

// Binds a callable with the binding core's generated glue and an exact argument count.
template <auto F>
void launcher_system_bind(Sqbind::TableBase &table, const char *name)
{
  table.Func(name, F);
}

void register_launcher_system_module(SqModules *modules);
