// The native module "tamro.workcycle": per-VM deferred calls (run once at the VM's next frame update) and
// timers (run after a number of seconds, once or repeatedly), and a blocking sleep. The host registers the
// module for a VM, calls the frame update once per pass of its main loop and removes the VM's record before
// closing the VM. Everything but the module's registration runs on the main thread.
#pragma once

class SqModules;
struct SQVM;

namespace bindnivlo
{
// Registers the module in the manager's VM and gives that VM a record (from another thread the record is
// made when the main thread runs its delayed actions). A null or empty name is "<unknown>".
void bind_tamro_workcycle(SqModules *modules, bool runInIdleCycle, const char *vmName);
// Runs the deferred calls queued so far, then the timers that have fallen due; nothing without a record.
void tamro_workcycle_frame_update(SQVM *vm);
// The next timer update counts only the time from now on.
void tamro_workcycle_skip_update(SQVM *vm);
// Drops every deferred call and timer of the VM; the record stays.
void clear_workcycle_actions(SQVM *vm);
// Removes the VM's record; its deferred calls and timers go with it.
void cleanup_tamro_workcycle_module(SQVM *vm);

// The clock of the timers, milliseconds as a wrapping 32-bit count: the kernel's get_time_msec unless a host
// or a test puts another in place (null puts the kernel's back). Answers the previous clock.
using WorkCycleClock = int (*)();
WorkCycleClock set_workcycle_clock(WorkCycleClock clock);
} // namespace bindnivlo
