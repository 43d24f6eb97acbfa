#include "inflateEx.h"

int inflateEx(z_stream *strm, int flush, inflate_fetch_t fetch, void *ctx)
{
  bool progress = false;
  for (;;)
  {
    bool inputLeft = true;
    if (strm->avail_in == 0)
      inputLeft = fetch(ctx, strm) != 0;
    uInt in0 = strm->avail_in, out0 = strm->avail_out;
    int r = inflate(strm, flush);
    bool stepProgress = in0 != strm->avail_in || out0 != strm->avail_out;
    progress |= stepProgress;
    if (r == Z_BUF_ERROR && progress)
      return Z_OK; // as inflate itself: work was done before the input (or output) ran out
    if (r != Z_OK)
      return r;
    if (strm->avail_out == 0 || !inputLeft || !stepProgress)
      return Z_OK;
  }
}
