// zstd work memory through the engine allocators: temporary memory, or the calling thread's frame memory.
#pragma once
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

extern const ZSTD_customMem ZSTD_tamroCMem;
extern const ZSTD_customMem ZSTD_framememCMem;

// The non-deprecated form of starting a compression stream: a fresh session at `level`, with the content
// size announced when it is known (ZSTD_CONTENTSIZE_UNKNOWN otherwise).
size_t zstd_init_cstream(ZSTD_CCtx *strm, int level, unsigned long long pledged_size);

// A decompression stream on the frame-memory pair (tmp) or the temporary pair, initialised and with the
// dictionary referenced when given; `init_cond` names the initialisation check in its assertion.
ZSTD_DCtx *zstd_make_dstream(const ZSTD_DDict *dict, bool tmp, const char *init_cond);
