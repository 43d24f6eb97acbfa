/*
 * Compresses written data into a zstd stream and passes it to another saver. One allocation holds
 * two areas: staged input in the first STAGE_SZ bytes and compressed output after it. write
 * gathers small pieces in the first area, compress turns them into output, and writeOut hands that
 * output on. finish has to be called last, since it compresses the staged rest and ends the frame;
 * the destructor only frees memory.
 */
#include <ioSys/tmv_zstdIo.h>
#include "zstdAlloc.h"
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <memory/tmv_memBase.h>
#include <string.h>

static void throw_zstd_error(size_t r, const char *what)
{
  logerr("err=%08X %s", unsigned(r), ZSTD_getErrorName(r));
  throw IGenSave::SaveException(what, int(r));
}

ZstdSaveCB::ZstdSaveCB(IGenSave &dest, int level, int64_t content_size) : destCb(&dest)
{
  zstrm = ZSTD_createCStream_advanced(ZSTD_tamroCMem);
  G_ASSERT(zstrm);
  zstd_init_cstream(zstrm, level, content_size < 0 ? ZSTD_CONTENTSIZE_UNKNOWN : (unsigned long long)content_size);
  outBufSize = uint32_t(ZSTD_CStreamOutSize());
  buf = static_cast<char *>(tmpmem->alloc(STAGE_SZ + outBufSize));
}

ZstdSaveCB::~ZstdSaveCB()
{
  ZSTD_freeCStream(zstrm);
  tmpmem->free(buf);
}

void ZstdSaveCB::writeOut()
{
  if (outPos)
    destCb->write(buf + STAGE_SZ, int(outPos));
  outPos = 0;
}

void ZstdSaveCB::compress(const void *data, size_t size)
{
  ZSTD_inBuffer in = {data, size, 0};
  for (;;)
  {
    ZSTD_outBuffer out = {buf + STAGE_SZ, outBufSize, outPos};
    size_t r = ZSTD_compressStream(zstrm, &out, &in);
    outPos = uint32_t(out.pos);
    if (ZSTD_isError(r))
      throw_zstd_error(r, "ZSTD_compressStream error");
    if (in.pos >= in.size)
      return;
    writeOut();
  }
}

void ZstdSaveCB::write(const void *ptr, int size)
{
  if (size <= 0)
  {
    if (size < 0)
      throw SaveException("write size out of range", 0);
    return;
  }
  const char *p = static_cast<const char *>(ptr);
  uint32_t n = uint32_t(size);
  if (stagedBytes + n <= STAGE_SZ)
  {
    memcpy(buf + stagedBytes, p, n);
    stagedBytes += n;
    if (stagedBytes == STAGE_SZ)
    {
      // Cleared before compress, which can throw, so that a later finish doesn't compress the same
      // bytes twice.
      stagedBytes = 0;
      compress(buf, STAGE_SZ);
    }
  }
  else if (n > STAGE_SZ)
  {
    // Older staged bytes go first to keep the stream in order; the large block then skips the
    // copy.
    if (stagedBytes)
    {
      uint32_t staged = stagedBytes;
      stagedBytes = 0;
      compress(buf, staged);
    }
    compress(p, n);
  }
  else
  {
    // Ten bytes short of a full stage, a write of 30 copies 10, compresses the stage and keeps the
    // other 20 for later.
    uint32_t head = STAGE_SZ - stagedBytes;
    memcpy(buf + stagedBytes, p, head);
    stagedBytes = 0;
    compress(buf, STAGE_SZ);
    memcpy(buf, p + head, n - head);
    stagedBytes = n - head;
  }
}

void ZstdSaveCB::flush()
{
  for (;;)
  {
    ZSTD_outBuffer out = {buf + STAGE_SZ, outBufSize, outPos};
    size_t r = ZSTD_flushStream(zstrm, &out);
    outPos = uint32_t(out.pos);
    if (ZSTD_isError(r))
      throw_zstd_error(r, "flushStream error");
    writeOut();
    if (r == 0)
      break;
  }
  destCb->flush();
}

void ZstdSaveCB::finish()
{
  if (stagedBytes)
  {
    uint32_t staged = stagedBytes;
    stagedBytes = 0;
    compress(buf, staged);
  }
  for (;;)
  {
    ZSTD_outBuffer out = {buf + STAGE_SZ, outBufSize, outPos};
    // The result is the number of bytes still held inside the encoder, so the loop runs until it
    // is 0 and the frame is closed.
    size_t r = ZSTD_endStream(zstrm, &out);
    outPos = uint32_t(out.pos);
    if (ZSTD_isError(r))
      throw_zstd_error(r, "ZSTD_endStream error");
    writeOut();
    if (r == 0)
      break;
  }
}

