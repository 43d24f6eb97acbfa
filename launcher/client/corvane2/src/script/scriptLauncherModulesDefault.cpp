// Registrations of launcher modules whose parts are not in the tree yet: each registers nothing.
#include "scriptLauncherModules.h"

void register_launcher_zvdownload_module(SqModules *) {}
