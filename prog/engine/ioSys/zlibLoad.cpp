/*
 * Reads plain bytes out of a zlib or raw deflate block stored in another reader. tryRead() starts
 * the inflater on first use and calls inflatePass(), which gives inflateEx the fetchInput()
 * callback as its source of packed bytes; at the end of the stream ceaseReading() frees the
 * inflater and repositions the source. inBufLeft counts the packed bytes not yet fetched from the
 * source. The buffered variant keeps unpacked bytes in outBuf, so that a small read need not run
 * the inflater.
 */
#include <ioSys/tmv_zlibIo.h>
#include "inflateEx.h"
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <memory/tmv_memBase.h>
#include <string.h>

void (*tmv_on_zlib_error_cb)(const char *source_name, int code) = nullptr;

// Above this the packed size counts as open-ended.
static constexpr int OPEN_ENDED_SIZE = 0x70000000;

static void reset_zstream(z_stream &strm)
{
  memset(&strm, 0, sizeof(strm));
  strm.opaque = tmpmem;
}

ZlibLoadCB::ZlibLoadCB(bool fatal_errors) : fatalErrors(fatal_errors) { reset_zstream(strm); }

ZlibLoadCB::ZlibLoadCB(IGenLoad &src, int in_size, bool raw_, bool fatal_errors) : fatalErrors(fatal_errors)
{
  reset_zstream(strm);
  open(src, in_size, raw_);
}

ZlibLoadCB::~ZlibLoadCB()
{
  G_ASSERT_TEXT(isFinished || !isStarted, "isFinished || !isStarted");
  if (isStarted && !isFinished && loadCb)
  {
    try
    {
      ceaseReading();
    }
    catch (const TamroException &)
    {
      // the source could not be repositioned; nothing more to do while the stream goes away
    }
  }
  endInflater();
}

void ZlibLoadCB::open(IGenLoad &src, int in_size, bool raw_)
{
  G_ASSERT(!loadCb && "already opened?");
  G_ASSERT(in_size > 0);
  // Must come before reset_zstream, which would wipe the pointer to a live inflater state.
  endInflater();
  loadCb = &src;
  inBufLeft = in_size;
  raw = raw_;
  isFinished = isStarted = false;
  reset_zstream(strm);
}

void ZlibLoadCB::close()
{
  G_ASSERT_TEXT(isFinished || !isStarted, "isFinished || !isStarted");
  if (loadCb)
    ceaseReading();
  endInflater();
  loadCb = nullptr;
  inBufLeft = 0;
  isFinished = isStarted = false;
}

void ZlibLoadCB::endInflater()
{
  if (strm.state)
    inflateEnd(&strm);
}

unsigned ZlibLoadCB::fetchInput(void *ctx, z_stream *strm)
{
  ZlibLoadCB &z = *static_cast<ZlibLoadCB *>(ctx);
  G_ASSERT_TEXT(z.inBufLeft >= 0, "sz >= 0");
  if (z.inBufLeft <= 0)
    return 0;
  // A source that runs short shows as truncated deflate data.
  int sz = z.loadCb->tryRead(z.inBuf, z.inBufLeft < IN_BUF_SZ ? z.inBufLeft : IN_BUF_SZ);
  if (sz <= 0)
    return 0;
  strm->next_in = z.inBuf;
  strm->avail_in = unsigned(sz);
  z.inBufLeft -= sz;
  return unsigned(sz);
}

int ZlibLoadCB::failed(int code, const char *where)
{
  const char *name = getTargetName();
  // The text in `where` picks the outcome: inflateInit and inflateEnd are fatal, anything else
  // counts as bad data and is thrown. Passing a different string changes the error class.
  int kind = strcmp(where, "inflateInit") == 0 ? 1 : (strcmp(where, "inflateEnd") == 0 ? 3 : 2);
  const char *msg = strm.msg ? strm.msg : "";
  endInflater();
  isFinished = true;
  if (!fatalErrors)
    return -1;
  if (tmv_on_zlib_error_cb)
    tmv_on_zlib_error_cb(name, (kind << 16) | (code & 0xff));
  if (kind == 2)
  {
    logerr("zlib error %d (%s) in %s\nsource: '%s'\n", code, msg, where, name ? name : "");
    throw LoadException("ZLIB data error", -1);
  }
  TMV_FATAL("zlib error %d in %s\nsource: '%s'\n", code, where, name ? name : "");
  return -1;
}

bool ZlibLoadCB::ensureStarted()
{
  if (isStarted)
    return true;
  int r = raw ? inflateInit2(&strm, -15) : inflateInit(&strm);
  if (r != Z_OK)
    return failed(r, "inflateInit") >= 0;
  isStarted = true;
  return true;
}

int ZlibLoadCB::inflatePass(void *p, int n)
{
  strm.next_out = static_cast<Bytef *>(p);
  strm.avail_out = unsigned(n);
  int r = inflateEx(&strm, Z_SYNC_FLUSH, fetchInput, this);
  if (r != Z_OK && r != Z_STREAM_END)
    return failed(r, "inflate");
  int got = n - int(strm.avail_out);
  if (r == Z_STREAM_END && !ceaseReading())
    return -1;
  return got;
}

int ZlibLoadCB::tryRead(void *ptr, int size)
{
  if (size <= 0 || isFinished || !loadCb)
    return 0;
  if (!ensureStarted())
    return -1;
  int total = 0;
  for (;;)
  {
    int got = inflatePass(static_cast<char *>(ptr) + total, size - total);
    if (got < 0)
      return total ? total : -1;
    total += got;
    if (total >= size || got == 0 || isFinished)
      return total;
  }
}

void ZlibLoadCB::read(void *ptr, int size)
{
  if (tryRead(ptr, size) != size)
  {
    // The stream is marked as done, so the destructor neither asserts nor moves the source.
    endInflater();
    isFinished = true;
    throw LoadException("ZLIB read error", -1);
  }
}

bool ZlibLoadCB::ceaseReading()
{
  if (!isStarted || isFinished)
    return true;
  int back = int(strm.avail_in);
  int left = inBufLeft;
  inBufLeft = 0;
  int r = inflateEnd(&strm);
  // Set before seekrel, which may throw, so that the destructor does not try again.
  isFinished = true;
  // With a real size the source ends up right behind the packed block: 400 bytes not yet fetched
  // mean seekrel(400). While the count is above the limit there is no known block end, so the
  // source goes back over the bytes fetched but not used, to just behind the deflate stream.
  if (left <= OPEN_ENDED_SIZE)
  {
    if (left > 0)
      loadCb->seekrel(left);
  }
  else if (back > 0)
    loadCb->seekrel(-back);
  if (r != Z_OK)
  {
    if (fatalErrors)
      failed(r, "inflateEnd");
    return false;
  }
  return true;
}



// Serves from outBuf first, then refills. With 100 bytes buffered and 300 wanted, done is 100 and
// rest 200; if 200 is at most half the buffer, one pass refills outBuf, and when it yields enough,
// 200 are copied and curPos becomes 200. An error that does not throw shows as a short count, not
// as -1.
int BufferedZlibLoadCB::tryRead(void *ptr, int size)
{
  if (size <= 0)
    return 0;
  char *dst = static_cast<char *>(ptr);
  if (totalOut - curPos >= size)
  {
    memcpy(dst, outBuf + curPos, size);
    curPos += size;
    return size;
  }
  int done = totalOut - curPos;
  memcpy(dst, outBuf + curPos, done);
  curPos = totalOut = 0;
  int rest = size - done;
  if (rest <= OUT_BUF_SZ / 2)
  {
    int got = 0;
    if (!isFinished && loadCb && ensureStarted())
      got = inflatePass(outBuf, OUT_BUF_SZ);
    totalOut = got > 0 ? got : 0;
    int k = rest < totalOut ? rest : totalOut;
    memcpy(dst + done, outBuf, k);
    curPos = k;
    return done + k;
  }
  while (rest > 0)
  {
    // The qualified call is needed, as a plain tryRead would enter this method again. outBuf is
    // only scratch space here: curPos and totalOut stay 0.
    int got = ZlibLoadCB::tryRead(outBuf, rest < OUT_BUF_SZ ? rest : OUT_BUF_SZ);
    if (got <= 0)
      break;
    memcpy(dst + done, outBuf, got);
    done += got;
    rest -= got;
  }
  return done;
}

void BufferedZlibLoadCB::read(void *ptr, int size)
{
  int r = tryRead(ptr, size);
  if (r != size)
  {
    logerr("BufferedZlibLoadCB::read(%p, %d)=%d totalOut=%d curPos=%d", ptr, size, r, totalOut, curPos);
    throw LoadException("ZLIB read error", -1);
  }
}
