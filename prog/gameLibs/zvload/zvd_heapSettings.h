// Heap setting for a process that runs downloads: the mmap threshold it fixes at start-up.
#pragma once

// glibc raises its mmap threshold to the size of the first large block freed, so after the downloader's 1 MiB
// file-copy steps every smaller buffer (libtorrent's receive buffers among them) would come from the heap, whose
// freed pages stay resident. Fixed at 1 MiB, the largest buffers stay mapped only while they live; glibc's
// 128 KiB default, fixed, would map and fault in afresh every block the manifest and JSON readers grow and free.
inline constexpr int ZVD_MMAP_THRESHOLD = 1024 * 1024;
