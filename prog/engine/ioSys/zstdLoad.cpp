/*
 * Decompresses zstd streams, either from one block in memory or from another loader through a
 * fixed input buffer. read loops over tryRead, which feeds encDataBuf to the decoder and calls
 * supplyMoreData once the buffered input is used up. Both forms share that loop and differ in how
 * input arrives. For the loader form, inBufLeft counts the compressed bytes not yet taken from the
 * source, and ceaseReading has to run before close while input is still unread.
 */
#include <ioSys/tmv_zstdIo.h>
#include "zstdAlloc.h"
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>

static constexpr uint32_t OPEN_ENDED_SIZE = 0x70000000;

ZstdLoadFromMemCB::~ZstdLoadFromMemCB() { termDecoder(); }

void ZstdLoadFromMemCB::createDecoder(const ZSTD_DDict *dict, bool tmp)
{
  dstrm = zstd_make_dstream(dict, tmp, "ZSTD_initDStream(strm) != 0");
}

bool ZstdLoadFromMemCB::initDecoder(tmv::Span<const char> src, const ZSTD_DDict *dict, bool tmp)
{
  G_ASSERT(!dstrm);
  termDecoder();
  encDataBuf = src.data();
  encDataSize = src.size();
  encDataPos = 0;
  createDecoder(dict, tmp);
  return true;
}

void ZstdLoadFromMemCB::termDecoder()
{
  if (dstrm)
    ZSTD_freeDStream(dstrm);
  dstrm = nullptr;
}

int ZstdLoadFromMemCB::tryRead(void *ptr, int size)
{
  if (size <= 0)
    return 0;
  if (!dstrm)
  {
    G_ASSERT_TEXT(false, "dstrm");
    return 0;
  }
  if (encDataPos >= encDataSize && !supplyMoreData())
    return 0;
  ZSTD_inBuffer in = {encDataBuf, encDataSize, encDataPos};
  ZSTD_outBuffer out = {ptr, size_t(size), 0};
  for (;;)
  {
    size_t r = ZSTD_decompressStream(dstrm, &out, &in);
    if (ZSTD_isError(r))
    {
      // Corrupt data is bad input: reported and thrown, the decoder is gone.
      const char *name = getTargetName();
      logerr("zstd error %d (%s) in %s\nsource: '%s'\n", int(r), ZSTD_getErrorName(r),
        "ZSTD_decompressStream", name ? name : "");
      termDecoder();
      throw LoadException("Zstd data error", -1);
    }
    // A result of 0 means the frame is complete and fully flushed, so fewer bytes than asked may
    // come back.
    if (r == 0 || out.pos == out.size)
    {
      encDataPos = uint32_t(in.pos);
      return int(out.pos);
    }
    if (in.pos >= in.size)
    {
      encDataPos = uint32_t(in.pos);
      if (!supplyMoreData())
        return int(out.pos);
      in = {encDataBuf, encDataSize, encDataPos};
    }
  }
}

void ZstdLoadFromMemCB::read(void *ptr, int size)
{
  if (size == 0)
    return;
  char *dst = static_cast<char *>(ptr);
  int done = 0;
  while (done < size)
  {
    // tryRead may return less than asked, so the rest is requested again; a missing decoder or a
    // round without progress becomes an exception.
    int rd = dstrm ? tryRead(dst + done, size - done) : 0;
    if (rd <= 0)
    {
      logerr("Zstd read error: rd_sz=%d != size=%d, encDataBuf=%p,%d encDataPos=%d", rd, size - done,
        (const void *)encDataBuf, int(encDataSize), int(encDataPos));
      termDecoder();
      throw LoadException("Zstd read error", -1);
    }
    done += rd;
  }
}



ZstdLoadCB::~ZstdLoadCB()
{
  // An exception leaving a destructor would end the program.
  try
  {
    close();
  }
  catch (const TamroException &)
  {
    // the source could not be repositioned; nothing more to do while the stream goes away
  }
  termDecoder();
}

void ZstdLoadCB::open(IGenLoad &src, int in_size, const ZSTD_DDict *dict, bool tmp)
{
  G_ASSERT(!loadCb && "already opened?");
  G_ASSERT(in_size > 0);
  termDecoder();
  loadCb = &src;
  inBufLeft = in_size > 0 ? uint32_t(in_size) : 0;
  encDataBuf = inBuf;
  // Equal values mark the buffer as empty, so the first tryRead fetches input.
  encDataSize = encDataPos = 0;
  createDecoder(dict, tmp);
}

bool ZstdLoadCB::supplyMoreData()
{
  if (!loadCb || inBufLeft == 0)
    return encDataPos < encDataSize;
  encDataPos = 0;
  // Capped by inBufLeft so that bytes after the compressed block stay in the source.
  int rd = loadCb->tryRead(inBuf, inBufLeft < uint32_t(IN_BUF_SZ) ? int(inBufLeft) : IN_BUF_SZ);
  if (rd <= 0)
  {
    encDataSize = 0;
    return false;
  }
  inBufLeft -= uint32_t(rd);
  encDataSize = size_t(rd);
  return true;
}

bool ZstdLoadCB::ceaseReading()
{
  if (!dstrm)
    return true;
  termDecoder();
  if (!loadCb)
    return true;
  uint32_t left = inBufLeft;
  int back = int(encDataSize) - int(encDataPos);
  inBufLeft = 0;
  encDataPos = uint32_t(encDataSize);
  // With 500 bytes unfetched the source skips 500 forward, to the end of the block. Above the
  // limit it instead steps back over what was buffered but not decoded: 4096 buffered and 1000
  // used gives -3096.
  if (left <= OPEN_ENDED_SIZE)
  {
    if (left > 0)
      loadCb->seekrel(int(left));
  }
  else if (back > 0)
    loadCb->seekrel(-back);
  return true;
}

void ZstdLoadCB::close()
{
  if (dstrm)
  {
    if (inBufLeft == 0 && encDataPos >= encDataSize)
      ceaseReading();
    else
      G_ASSERT_TEXT(!dstrm, "!dstrm");
  }
  loadCb = nullptr;
  inBufLeft = 0;
}
