// The older binary DataBlock layout: a 12-byte header (00 42 42 46, 16-bit version, 2 unused bytes, 32-bit body
// size) and a body that DataBlock::doLoadFromStreamBBF3 reads. Only version 3 is read.
#pragma once
#include <stdint.h>
#include <string.h>

class DataBlock;
class IGenLoad;

namespace dblk
{
inline constexpr unsigned BBF3_VERSION = 3;
// Blocks nest at most this many levels deep, the root counted as the first.
inline constexpr int BBF3_MAX_DEPTH = 256;

inline bool is_bbf3_header(const char (&hdr)[12]) { return memcmp(hdr, "\0BBF", 4) == 0; }

// Reads the body that follows `hdr` from crd into blk (reset by the caller). Another version is reported
// ("BLK wrong format") and gives false; otherwise the result is true only when the body was read and ended
// exactly where the header's size says. A failed body read reports nothing more than the reader did.
bool load_bbf3_body(DataBlock &blk, IGenLoad &crd, const char (&hdr)[12], const char *fname);
} // namespace dblk
