// POSIX shared-memory objects "/<name>" mapped read-write. Objects are made with mode 0600 and an existing one
// is used only when it belongs to this user; its contents may come from another process and are untrusted.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Creates (or takes over) and sizes the object, maps it near `addr`; null on any failure (fd then -1).
void *create_global_map_shared_mem(const char *name, void *addr, size_t size, intptr_t &fd);
// Maps an existing object of at least `size` bytes; null on any failure.
void *open_global_map_shared_mem(const char *name, void *addr, size_t size, intptr_t &fd);
void close_global_map_shared_mem(intptr_t fd, void *addr, size_t size);
// Whole pages inside [p, p + size) only.
void mark_global_shared_mem_readonly(void *p, size_t size, bool read_only);
// The name is passed unchanged (no '/' is added).
void unlink_global_shared_mem(const char *name);
