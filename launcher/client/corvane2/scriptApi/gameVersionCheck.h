// Whether an installed game is out of date, as the session sees it (its local manifest against the version
// the manifest-master service reports), once or periodically, and the installed version text.
#pragma once
#include "scriptCall.h"
#include <sqbind/sqbindObject.h>
#include <atomic>
#include <string>

// One check. With call, the answer goes there (ok false when the session could not start the check) and 0
// is returned. Without, it waits and returns 1 (update), 0 (none) or 2 (no answer: the session refused the
// call, or the wait ended at script_stopped_evt or at stop). A game without its local manifest needs an
// update: 1 at once. Empty folder or name: 0, nothing reported.
unsigned check_game_update(const char *folder, const char *name, const char *tag, IScriptCall *call,
  const ZvEvent *stop = nullptr);

// checkGameVersion(folder, name, tag, callback, period): the callback later receives true when the game has
// an update; with period > 0 (seconds) the first such call also starts the process's one periodic check.
void check_game_version(const char *folder, const char *name, const char *tag, const Sqbind::Object &callback,
  int period);
// The version of the local manifest, "" when there is none.
std::string get_local_game_version(const char *folder, const char *name);
// getLocalGameVersion(folder, name): the same in the module's result buffer.
const char *zvdownload_get_local_game_version(const char *folder, const char *name);
// The periodic checker was started.
bool periodic_version_check_started();
