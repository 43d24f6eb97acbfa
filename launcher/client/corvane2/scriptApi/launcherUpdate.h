// The launcher's self-update for its scripts: whether the manifest-master service has another launcher version,
// the download of the signed update package into the update folder (for the separate self-updater to apply;
// nothing is run here), the restart, and the facts the scripts decide by.
#pragma once
#include "scriptCall.h"
#include <sqbind/sqbindObject.h>
#include <stdint.h>

namespace launcher_system
{
// callback(bool): true when the service names another version (a lower one too).
void checkLauncherUpdates(const Sqbind::Object &callback);
// progress(percent) any number of times, then done() once the package was checked and stored, or error() once.
void updateLauncher(const char *folder, const Sqbind::Object &progress, const Sqbind::Object &done,
  const Sqbind::Object &error);
void restartLauncher();
bool selfUpdateFallback();
const char *getLauncherVersion();
} // namespace launcher_system

// Starts the version check. With a receiver it answers 0 at once and the receiver is told once, on an HTTP
// thread; without one it waits for the answer and returns 0 or 1 (the check's value) or 2 (no answer). Never
// wait on a thread the answer needs.
int32_t check_launcher_update(IScriptCall *receiver);
// The package's name: "<app id>_<version>_upd<eight random capitals>.exe".
std::string launcher_update_package_name();
