// Debug-memory entry points: without an installed extension they answer as a plain heap does.
#include <memory/tmv_dbgMem.h>

IMemAllocExtAPI *stdmem_extapi = nullptr;

bool TmvDbgMem::check_memory(bool) { return true; }
bool TmvDbgMem::enable_stack_fill(bool) { return false; }
void TmvDbgMem::set_allow_fill_stack(bool) {}

// The returned token belongs to unset_forced_profile_callstack, and 0 stands for no extension. The
// global is read once into a local, so the null test and the call use the same pointer.
size_t TmvDbgMem::set_forced_profile_callstack()
{
  IMemAllocExtAPI *ext = stdmem_extapi;
  return ext ? ext->setForcedProfileCallstack() : 0;
}

void TmvDbgMem::unset_forced_profile_callstack(size_t token)
{
  if (IMemAllocExtAPI *ext = stdmem_extapi)
    ext->unsetForcedProfileCallstack(token);
}

const char *TmvDbgMem::get_ptr_allocation_call_stack(void *p)
{
  IMemAllocExtAPI *ext = stdmem_extapi;
  // The fallback is a string literal, so callers must not free it.
  return ext ? ext->getPtrAllocationCallStack(p) : "n/a";
}

void *TmvDbgMem::get_memcollect_cur_thread_cb() { return nullptr; }
