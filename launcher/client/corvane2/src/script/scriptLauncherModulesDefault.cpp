// Registrations of launcher modules whose parts are not in the tree yet: each registers nothing. Every launcher
// module now registers from its own sources.
#include "scriptLauncherModules.h"
