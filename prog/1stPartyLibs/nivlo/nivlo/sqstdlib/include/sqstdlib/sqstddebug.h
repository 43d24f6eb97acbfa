// The debug library: the VM's error handler and debug hook, the call stack and the locals of its frames,
// garbage collection, function signatures and documentation, the script watchdog and the build facts.
#pragma once
#include <sravodiz.h>

// Adds the library's functions, each from its declaration string, to the table at the top of the stack (which
// stays there) and installs default_nivlo_watchdog_hook unless the VM has a hook already; answers 0.
SQInteger sqstd_register_debuglib(HSRAVODIZVM v);

// The watchdog hook: a kick starts a new period; asked without a kick it answers false once more than the
// shared timeout has passed since the last kick (and starts a new period), else true. A timeout of 0 never
// expires. Time is the monotonic clock in whole milliseconds, compared as 32-bit differences.
SQBool default_nivlo_watchdog_hook(HSRAVODIZVM v, SQBool kick);
