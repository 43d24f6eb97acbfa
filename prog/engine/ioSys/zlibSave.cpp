/*
 * Packs data with deflate and passes the result to another writer. ZlibSaveCB and
 * zlib_compress_data both send their input through ZLibGeneralWriter::packZflush, whose flush
 * argument says whether deflate may hold data back, must push it out or must end the stream. A
 * stream has to be ended with Z_FINISH before its packer is destroyed, since deflateEnd reports
 * one cut off midway as an error; only an exception in flight lifts that demand.
 */
#include <ioSys/tmv_zlibIo.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <memory/tmv_memBase.h>
#include <exception>
#include <string.h>

void ZLibPacker::init(int level, bool raw)
{
  memset(&strm, 0, sizeof(strm));
  strm.opaque = tmpmem;
  // The raw case passes the window size and memory level that deflateInit uses by default, so it
  // differs only in lacking the zlib header and checksum.
  int r = raw ? deflateInit2(&strm, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) : deflateInit(&strm, level);
  if (r != Z_OK)
    TMV_FATAL("zlib error %d in %s", r, "deflateInit");
  inited = r == Z_OK;
}

ZLibPacker::~ZLibPacker()
{
  if (!inited)
    return;
  int r = deflateEnd(&strm);
  // An unfinished stream is expected while an exception from the destination unwinds the writer.
  if (r != Z_OK && !(r == Z_DATA_ERROR && std::uncaught_exceptions()))
    TMV_FATAL("zlib error %d in %s", r, "deflateEnd");
}

ZLibGeneralWriter::ZLibGeneralWriter(IGenSave &dest, int level, bool raw) : destCb(&dest)
{
  init(level, raw);
  buf = static_cast<unsigned char *>(tmpmem->alloc(BUF_SZ));
}

ZLibGeneralWriter::~ZLibGeneralWriter() { tmpmem->free(buf); }

void ZLibGeneralWriter::packZflush(const void *data, int size, int flush)
{
  totalIn += unsigned(size);
  if (size == 0 && flush == Z_NO_FLUSH)
    return;
  strm.next_in = static_cast<Bytef *>(const_cast<void *>(data));
  strm.avail_in = unsigned(size);
  for (;;)
  {
    strm.next_out = buf;
    strm.avail_out = BUF_SZ;
    int r = deflate(&strm, flush);
    if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
    {
      TMV_FATAL("zlib error %d in %s", r, "deflate");
      TMV_FATAL("pack error %d", r);
      return;
    }
    int produced = BUF_SZ - int(strm.avail_out);
    if (produced)
    {
      destCb->write(buf, produced);
      totalOut += unsigned(produced);
    }
    if (r == Z_STREAM_END)
      return;
    // The normal end of a sync flush: once everything is out, a repeated deflate call has nothing
    // to do and reports Z_BUF_ERROR.
    if (r == Z_BUF_ERROR)
    {
      if (strm.avail_in == 0)
        return;
      continue;
    }
    // A full buffer can mean that more output is waiting, even with no input left.
    if (strm.avail_out == 0)
      continue;
    if (flush != Z_NO_FLUSH || strm.avail_in)
      continue;
    return;
  }
}

ZlibSaveCB::ZlibSaveCB(IGenSave &dest, int level, bool raw) :
  destCb(&dest), writer(new (memalloc(sizeof(ZLibGeneralWriter))) ZLibGeneralWriter(dest, level, raw))
{}

ZlibSaveCB::~ZlibSaveCB()
{
  if (!std::uncaught_exceptions())
    G_ASSERT_TEXT(isFinished, "isFinished");
  // The writer was built by placement new on memalloc memory, so it is destroyed by hand and then
  // released; delete would not match.
  writer->~ZLibGeneralWriter();
  memfree_anywhere(writer);
}

void ZlibSaveCB::write(const void *ptr, int size)
{
  G_ASSERT(!isFinished);
  if (size < 0)
    throw SaveException("write size out of range", 0);
  writer->packZflush(ptr, size, Z_NO_FLUSH);
}

void ZlibSaveCB::syncFlush()
{
  G_ASSERT(!isFinished);
  writer->packZflush(nullptr, 0, Z_SYNC_FLUSH);
}

void ZlibSaveCB::flush()
{
  syncFlush();
  destCb->flush();
}

void ZlibSaveCB::finish()
{
  writer->packZflush(nullptr, 0, Z_FINISH);
  isFinished = true;
}

// Packed size over plain size: 1000 bytes in and 250 out give 0.25. Before finish() the bytes
// deflate still holds are not counted.
float ZlibSaveCB::getCompressionRatio() const
{
  return writer->totalIn ? float(writer->totalOut) / float(writer->totalIn) : 0.f;
}


int zlib_compress_data(IGenSave &dest, int level, IGenLoad &src, int size)
{
  if (size <= 0)
    return 0;
  static constexpr int IN_SZ = 65536;
  ZLibGeneralWriter w(dest, level, false);
  char *in = static_cast<char *>(memalloc(IN_SZ));
  bool shortSource = false;
  try
  {
    while (size > 0)
    {
      int rd = src.tryRead(in, size < IN_SZ ? size : IN_SZ);
      if (rd <= 0)
      {
        shortSource = true;
        break;
      }
      size -= rd;
      // The last piece carries Z_FINISH itself: with full reads, 100000 bytes go as 65536 without
      // a flush and 34464 with Z_FINISH.
      w.packZflush(in, rd, size <= 0 ? Z_FINISH : Z_NO_FLUSH);
    }
    if (shortSource)
    {
      // close the deflate stream so that the writer ends cleanly; the caller gets the error
      w.packZflush(nullptr, 0, Z_FINISH);
      logerr("zlib_compress_data: source ended %d bytes short", size);
    }
  }
  catch (...)
  {
    memfree_anywhere(in);
    throw;
  }
  memfree_anywhere(in);
  return shortSource ? -1 : int(w.totalOut);
}
