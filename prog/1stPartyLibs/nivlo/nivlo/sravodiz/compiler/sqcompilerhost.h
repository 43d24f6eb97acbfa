// The host seam through which a compilation context reaches the VM (hooks, last error, allocator). The hook
// types and their record are the VM's public ones.
#pragma once
#include <nivlo/sqmem_tamro.h>
#include <sravodiz.h>
#include <stddef.h>
#include <stdint.h>

namespace SQCompilation
{
// The VM as a compilation sees it. compiler_host_of fills one from a VM; tests may fill one by hand.
struct CompilerHost
{
  SQVM *vm = nullptr;
  SQAllocContextT *allocContext = nullptr;
  SQCOMPILERERROR errorHandler = nullptr;
  SQ_COMPILER_DIAG_CB diagHandler = nullptr;
  // Stores the text (length bytes, no terminator needed) as the VM's last error, releasing the previous one.
  void (*setLastError)(SQVM *vm, const char *text, size_t length) = nullptr;
};

// The host of a VM: its allocation context, the two compiler hooks of its shared state (as they are now), and
// its last error.
CompilerHost compiler_host_of(SQVM *vm);
} // namespace SQCompilation
