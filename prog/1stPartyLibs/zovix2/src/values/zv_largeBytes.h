// Byte buffers of several MiB that a reader fills at once (a manifest's piece digests): their memory is asked to
// come in huge pages. A fresh 4 KiB page costs a fault each (on a virtual machine 10-30 us, so a 30 MB text copied
// into fresh memory took 140-280 ms against 2.5 ms into memory the heap had reused); a 2 MiB page is one fault.
#pragma once
#include <stddef.h>

namespace zv_value
{
// Buffers of at least this many bytes are advised: smaller ones may hold no whole 2 MiB page.
constexpr size_t LARGE_BYTES = 4u << 20;

// Advises the whole 2 MiB pages within [p, p + n) to be backed by huge pages; nothing when the system cannot.
void advise_huge_pages(void *p, size_t n);
} // namespace zv_value
