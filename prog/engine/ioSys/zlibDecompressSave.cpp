/*
 * Unpacks a zlib or raw deflate stream that arrives in pieces and passes the plain bytes on to
 * another writer. write() points strm at the caller's memory and runs inflate through outBuf until
 * the input is used up; flush() and syncFlush() then draw out what inflate still holds, and
 * finish() checks that the end of the stream was seen. Once isFinished or isFailed is set, no
 * further input is unpacked.
 */
#include <ioSys/tmv_zlibIo.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <memory/tmv_memBase.h>
#include <string.h>

ZlibDecompressSaveCB::ZlibDecompressSaveCB(IGenSave &dest, bool raw, bool fatal_errors) :
  destCb(&dest), fatalErrors(fatal_errors)
{
  memset(&strm, 0, sizeof(strm));
  strm.opaque = tmpmem;
  // Negative window bits select raw deflate, without zlib header and checksum, and a window of
  // 2^15 = 32768 bytes. A failed init leaves strm.state null, which the destructor tests.
  int r = raw ? inflateInit2(&strm, -15) : inflateInit(&strm);
  if (r != Z_OK)
  {
    isFailed = true;
    if (fatalErrors)
    {
      if (tmv_on_zlib_error_cb)
        tmv_on_zlib_error_cb(getTargetName(), (1 << 16) | (r & 0xff));
      TMV_FATAL("zlib error %d in %s\nsource: '%s'\n", r, "inflateInit", getTargetName());
    }
  }
}

ZlibDecompressSaveCB::~ZlibDecompressSaveCB()
{
  if (!strm.state)
    return;
  int r = inflateEnd(&strm);
  if (r != Z_OK && fatalErrors)
  {
    if (tmv_on_zlib_error_cb)
      tmv_on_zlib_error_cb(getTargetName(), (3 << 16) | (r & 0xff));
    TMV_FATAL("zlib error %d in %s\nsource: '%s'\n", r, "inflateEnd", getTargetName());
  }
}

// Corrupt or incomplete compressed data is bad input, not a program fault: it is logged and thrown.
void ZlibDecompressSaveCB::fail(int code, const char *where)
{
  isFailed = true;
  if (!fatalErrors)
    return;
  // The stage goes above the low 16 bits (1 init, 2 data, 3 end) and the low byte of the zlib code
  // below: Z_DATA_ERROR, -3, gives 0x200FD.
  if (tmv_on_zlib_error_cb)
    tmv_on_zlib_error_cb(getTargetName(), (2 << 16) | (code & 0xff));
  logerr("zlib error %d in %s\nsource: '%s'\n", code, where, getTargetName());
  throw SaveException("ZLIB decompress error", 0);
}

void ZlibDecompressSaveCB::write(const void *ptr, int size)
{
  if (size < 0)
    throw SaveException("write size out of range", 0);
  strm.next_in = static_cast<Bytef *>(const_cast<void *>(ptr));
  strm.avail_in = unsigned(size);
  if (size == 0)
    return;
  while (!isFinished && !isFailed)
  {
    strm.next_out = outBuf;
    strm.avail_out = OUT_BUF_SZ;
    unsigned in0 = strm.avail_in;
    int r = inflate(&strm, Z_SYNC_FLUSH);
    if (r != Z_OK && r != Z_STREAM_END)
    {
      fail(r, "inflate");
      return;
    }
    int produced = OUT_BUF_SZ - int(strm.avail_out);
    if (produced)
      destCb->write(outBuf, produced);
    if (r == Z_STREAM_END)
    {
      // Bytes behind the end of the stream, in this or later calls, are dropped without an error.
      isFinished = true;
      return;
    }
    if (!produced && in0 == strm.avail_in)
      return;
    // Inflate may still hold output if outBuf came back full; the next non-empty write or a flush
    // fetches it.
    if (strm.avail_in == 0)
      return;
  }
}

bool ZlibDecompressSaveCB::doProcessStep()
{
  if (isFinished || isFailed)
    return false;
  strm.next_out = outBuf;
  strm.avail_out = OUT_BUF_SZ;
  unsigned in0 = strm.avail_in;
  int r = inflate(&strm, Z_SYNC_FLUSH);
  if (r == Z_BUF_ERROR) // nothing to do without more input
    return false;
  if (r != Z_OK && r != Z_STREAM_END)
  {
    fail(r, "inflate");
    return false;
  }
  int produced = OUT_BUF_SZ - int(strm.avail_out);
  if (produced)
    destCb->write(outBuf, produced);
  if (r == Z_STREAM_END)
  {
    isFinished = true;
    return false;
  }
  return produced || in0 != strm.avail_in;
}

void ZlibDecompressSaveCB::syncFlush()
{
  while (doProcessStep())
    ;
}

void ZlibDecompressSaveCB::flush()
{
  while (!isFinished && !isFailed && doProcessStep())
    ;
  destCb->flush();
}

void ZlibDecompressSaveCB::finish()
{
  flush();
  if (!isFinished && !isFailed && fatalErrors)
  {
    isFailed = true;
    if (tmv_on_zlib_error_cb)
      tmv_on_zlib_error_cb(getTargetName(), (2 << 16) | (Z_DATA_ERROR & 0xff));
    logerr("zlib error %d in %s\nsource: '%s'\n", Z_DATA_ERROR, "finish", getTargetName());
    throw SaveException("ZLIB stream not finished", 0);
  }
}

