// The native module "tamro.system": the command line, the settings block, the log folder, a modal message
// box with its flag and result constants, the exit request, the window title, the run-in-background flag and
// build constants. Register "DataBlock" first: the settings come as one of its instances.
#pragma once

class SqModules;

namespace bindnivlo
{
bool register_tamro_system(SqModules *modules);
// The process-wide hook the script function exit calls; null removes it (exit then only logs).
void set_sq_exit_function_ptr(void (*fn)(int));
} // namespace bindnivlo
