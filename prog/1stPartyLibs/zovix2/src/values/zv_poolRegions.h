// Slabs of the value pool for the trees of large documents, carved from big regions mapped on their own and
// advised to huge pages. Slabs from the C heap, freed by the million-value tree all at once, leave tens of MB
// free at the top of the heap, which the C library gives back to the system and the next read faults in
// again page by page. A region's slabs come back here instead, and wholly free regions are kept for the next
// large tree up to a bound (the rest is unmapped), so a steady run of large reads maps and faults nothing.
#pragma once
#include <stddef.h>

namespace zv_pool_regions
{
constexpr size_t SLAB_SIZE = 64 * 1024;
// Wholly free regions kept mapped for the next large tree, at most this many bytes.
constexpr size_t KEPT_MAX = 128u << 20;

// A slab of SLAB_SIZE bytes, SLAB_SIZE-aligned, or nullptr when no region can be mapped.
void *take_slab();
// Hands back a slab that take_slab gave.
void give_slab(void *slab) noexcept;
// Bytes of wholly free regions kept mapped, and of all regions mapped.
size_t kept_bytes();
size_t mapped_bytes();
} // namespace zv_pool_regions
