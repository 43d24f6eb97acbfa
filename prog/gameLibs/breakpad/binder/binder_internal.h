// What the binder's files share: the slots of the sender's argument vector that each crash fills in.
#pragma once
#include <breakpad/binder.h>

namespace breakpad::internal
{
struct CrashSlots
{
  int productName = -1;
  int hang = -1;
  int dumpPath = -1;
  int crashType = -1;
};
extern CrashSlots crash_slots;

// In the forked child: completes the vector and replaces the process with the sender; never returns.
[[noreturn]] void run_uploader(const Context &ctx, const crashdump::MinidumpDescriptor &descriptor);
// Whether reset_args builds now (not while init is still filling the context).
extern bool args_building;
// Builds the sender's argument vector; with `report` a line says what did not fit (init and configure only, so
// that the setters do not repeat it).
void build_args(bool report);
} // namespace breakpad::internal
