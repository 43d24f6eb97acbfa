// Process-wide accounting of script VM memory: the counters kept by the per-VM allocator
// (nivlo/sqmem_tamro.h) and the hook told of every very large allocation of a bound VM.
#pragma once
#include <atomic>
#include <stdint.h>

struct SQVM;

namespace sqmemtrace
{
// Relaxed loads and stores only: exact on one thread, approximate while several threads allocate at once.
extern std::atomic<uint32_t> mem_used;     // aligned bytes of all live VM blocks (cached ones included)
extern std::atomic<uint32_t> mem_used_max; // highest mem_used seen
extern std::atomic<uint32_t> mem_cur_ptrs; // live VM blocks
extern std::atomic<uint32_t> mem_max_ptrs; // highest mem_cur_ptrs seen by an allocation

// Called with the aligned size, the threshold and the VM before the allocation is made.
using HugeAllocHook = void (*)(unsigned size, unsigned threshold, SQVM *vm);

// Sets the size (sign-extended to 64 bits: a negative value switches the hook off) from which the hook is
// called; returns the previous threshold, so that a caller can put it back after a piece of work.
int set_huge_alloc_threshold(int threshold);
// Installs the hook (null removes it) and sets the threshold.
void set_huge_alloc_hook(HugeAllocHook hook, unsigned threshold);
} // namespace sqmemtrace
