// The script-running fuzz target's VM: the runner's standard libraries, root libraries and native modules in a
// module manager, without what starts programs, ends or stalls the process, or opens connections (and, when
// the process cannot be kept from writing elsewhere, without what writes files). Each script is run as the
// entry module, then one frame of the work cycle; after it the root table, the native modules' tables, the
// manager's modules, the hooks and the error handlers are brought back to how the set-up left them.
#pragma once
#include <sravodiz.h>
#include <stddef.h>

namespace fuzzrun
{
// Fills the VM; keepWriters keeps the natives that write files. The assertion hook is not touched. Scripts
// print nothing unless the environment has FUZZ_NIVLO_RUN_PRINT (then to standard error).
void set_up(HSRAVODIZVM v, bool keepWriters);
// The names the set-up left reachable, as: root table keys, native module names and their
// exports' keys, class members and the type methods (a name may come more than once); for the target's
// dictionary.
void for_each_name(HSRAVODIZVM v, void (*visit)(const char *name, bool isModule, void *user), void *user);
// Runs source (size bytes) as the entry module and one frame, then brings the VM back.
void run_script(HSRAVODIZVM v, const char *source, size_t size);
// Releases what the set-up holds; called before the VM is closed.
void tear_down(HSRAVODIZVM v);
} // namespace fuzzrun
