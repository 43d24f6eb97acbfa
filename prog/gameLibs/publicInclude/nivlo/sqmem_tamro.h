// The per-VM allocation context of the script VM: every block of a VM family
// (objects, strings, vectors, the shared state, the compiler's arenas) comes
// from it. Blocks carry no header: the caller gives the block's size back on
// every free and reallocation (the size it asked for, or the last new size).
// Blocks of up to 160 bytes are recycled through a small cache per context; the
// rest goes to `scriptmem` (string blocks of up to 512 bytes, see below, excepted).
#pragma once
#include <stddef.h>

struct SQAllocContextT;
struct SQVM;

// A new context (from `midmem`), empty and not bound to a VM.
void sq_vm_init_alloc_context(SQAllocContextT **out);
// Binds the context to its root VM; from then on the huge-allocation hook sees
// the context's allocations.
void sq_vm_assign_to_alloc_context(SQAllocContextT *ctx, SQVM *vm);
// Aligned bytes of the blocks the context has handed out and not had back (blocks it keeps for reuse are
// not in use): the memory of one VM family, as the process-wide counters count all of them.
size_t sq_vm_alloc_context_bytes_in_use(const SQAllocContextT *ctx);
// Returns the cached blocks to `scriptmem`, frees the context and nulls `*ctx`.
// Blocks still held by the VM are not tracked and stay allocated.
void sq_vm_destroy_alloc_context(SQAllocContextT **ctx);

// The block operations accept a null context: the block then goes straight to
// or from `scriptmem`. They never return null for a non-zero size (running out
// of memory ends the process).
void *sq_vm_malloc(SQAllocContextT *ctx, size_t size);
void *sq_vm_realloc(SQAllocContextT *ctx, void *p, size_t oldsize, size_t size);
void sq_vm_free(SQAllocContextT *ctx, void *p, size_t size);

// The blocks the compiler's arenas are carved from, all of one size. A context keeps up to 128 MiB of them
// given back (blocks of the size it keeps already, when it keeps some), for the next compile, instead of
// handing them to `scriptmem`, which would return a large tree's memory to the system only to fault it in
// again; a kept block is not in use, so the counters drop it as a free does and count it again when it is
// taken. The checked build keeps none.
void *sq_vm_alloc_arena_block(SQAllocContextT *ctx, size_t size);
void sq_vm_free_arena_block(SQAllocContextT *ctx, void *p, size_t size);

// Blocks of the script strings, interchangeable with those of sq_vm_malloc. Up to 160 bytes they are the small
// classes' blocks; from there up to 512 bytes a context keeps the blocks given back, one list for each 8-byte
// size, up to 32 MiB in all, and hands them out again for strings of the same aligned size, so a burst of
// short-lived texts reuses its blocks instead of paying the C library for each one. A kept block is not in
// use: the counters drop it as a free does and count it again when it is taken. The checked build keeps none.
void *sq_vm_alloc_string_block(SQAllocContextT *ctx, size_t size);
void sq_vm_free_string_block(SQAllocContextT *ctx, void *p, size_t size);
