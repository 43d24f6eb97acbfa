// inflate() that pulls its input through a callback: whenever input is needed and avail_in is 0, fetch()
// sets next_in/avail_in and returns the bytes made available (0: no input is left).
#pragma once
#include <zlib.h>

using inflate_fetch_t = unsigned (*)(void *ctx, z_stream *strm);
int inflateEx(z_stream *strm, int flush, inflate_fetch_t fetch, void *ctx);
