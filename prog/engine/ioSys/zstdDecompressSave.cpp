/*
 * Unpacks zstd data that arrives in pieces and passes the plain bytes on. write() and flush() both
 * work through step(), one decoder call each, where `more` tells write() to go on and the return
 * value tells flush() whether anything moved. Decoding errors are logged, not thrown; isFailed
 * then turns later writes into no-ops, as isStopped does after a single frame.
 */
#include <ioSys/tmv_zstdIo.h>
#include "zstdAlloc.h"
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>

ZstdDecompressSaveCB::ZstdDecompressSaveCB(IGenSave &dest, const ZSTD_DDict *dict, bool tmp, bool multi_frame) :
  destCb(&dest), multiFrame(multi_frame)
{
  zstdStream = zstd_make_dstream(dict, tmp, "ZSTD_initDStream(zstdStream) != 0");
}

ZstdDecompressSaveCB::~ZstdDecompressSaveCB()
{
  if (zstdStream)
    ZSTD_freeDStream(zstdStream);
}

bool ZstdDecompressSaveCB::step(ZSTD_inBuffer &in, bool &more)
{
  ZSTD_outBuffer out = {outBuf, OUT_BUF_SZ, 0};
  size_t in0 = in.pos;
  size_t r = ZSTD_decompressStream(zstdStream, &out, &in);
  processedIn += int(in.pos - in0);
  more = false;
  if (ZSTD_isError(r))
  {
    logerr("Zstd decode error: %08X %s, processedIn: %d, processedOut: %d", unsigned(r), ZSTD_getErrorName(r),
      processedIn, processedOut);
    isFailed = true;
    return false;
  }
  if (out.pos)
  {
    destCb->write(outBuf, int(out.pos));
    processedOut += int(out.pos);
  }
  // Only real progress leaves the frame start: the empty input that flush() passes after a
  // complete frame must not make finish() report a cut-off stream.
  bool progress = out.pos || in.pos != in0;
  if (progress)
    atFrameStart = false;
  if (r == 0)
  {
    atFrameStart = true;
    if (!multiFrame)
      isStopped = true;
    // with several frames allowed, the bytes behind a frame end start the next frame
    more = multiFrame && in.pos < in.size;
    return false;
  }
  // A full output buffer may mean more output is waiting, so write() goes on even with all input
  // taken.
  more = progress && (in.pos < in.size || out.pos == out.size);
  return progress;
}

void ZstdDecompressSaveCB::write(const void *ptr, int size)
{
  if (size < 0)
  {
    G_ASSERT(size >= 0);
    return;
  }
  if (size == 0)
    return;
  ZSTD_inBuffer in = {ptr, size_t(size), 0};
  bool more = true;
  while (more && !isFailed && !isStopped)
    step(in, more);
}

bool ZstdDecompressSaveCB::doProcessStep(ZSTD_inBuffer *in)
{
  if (isFailed || isStopped)
    return false;
  bool more;
  return step(*in, more);
}

void ZstdDecompressSaveCB::flush()
{
  if (!isFailed)
  {
    ZSTD_inBuffer in = {nullptr, 0, 0};
    while (!isStopped && doProcessStep(&in))
      ;
  }
  destCb->flush();
}

void ZstdDecompressSaveCB::finish()
{
  flush();
  if (isStopped)
    return;
  if (multiFrame && atFrameStart)
    isStopped = true;
  else if (!isFailed)
    logerr("Zstd stream wasn't finished, processedId=%d, processedOut=%d", processedIn, processedOut);
}

