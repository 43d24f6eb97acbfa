// Debug-memory entry points; they lead to an optional extension that debug builds of a host may install.
#pragma once
#include <stddef.h>

class IMemAllocExtAPI
{
public:
  virtual size_t setForcedProfileCallstack() = 0;
  virtual void unsetForcedProfileCallstack(size_t token) = 0;
  virtual const char *getPtrAllocationCallStack(void *p) = 0;

protected:
  ~IMemAllocExtAPI() = default;
};

// Null unless a host installs an extension.
extern IMemAllocExtAPI *stdmem_extapi;

namespace TmvDbgMem
{
bool check_memory(bool only_cur_thread = false);
bool enable_stack_fill(bool enable);
void set_allow_fill_stack(bool allow);
size_t set_forced_profile_callstack();
void unset_forced_profile_callstack(size_t token);
const char *get_ptr_allocation_call_stack(void *p);
void *get_memcollect_cur_thread_cb();
} // namespace TmvDbgMem
