#include <ioSys/tmv_asyncWrite.h>
#include <debug/tmv_fatal.h>
#include <memory/tmv_memBase.h>
#include <osApiWrappers/tmv_miscApi.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

bool AsyncWriterCB::ByteBuf::append(const void *p, int64_t n)
{
  if (n <= 0)
    return true;
  if (size + n > cap)
  {
    int64_t ncap = cap + cap / 2;
    if (ncap < size + n)
      ncap = size + n;
    void *nd = midmem->tryAlloc(size_t(ncap));
    if (!nd)
      return false;
    if (size)
      memcpy(nd, data, size_t(size));
    if (data)
      midmem->free(data);
    data = static_cast<char *>(nd);
    cap = ncap;
  }
  memcpy(data + size, p, size_t(n));
  size += n;
  // The buffer was last read by the system's writer on another core. Claiming the next lines for writing
  // now keeps the next append (and the log lock released after it) from waiting on them.
  for (int64_t off = size; off < size + 256 && off < cap; off += 64)
  {
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("prefetchw %0" ::"m"(data[off]));
#else
    __builtin_prefetch(data + off, 1);
#endif
  }
  return true;
}

void AsyncWriterCB::ByteBuf::release()
{
  if (data)
    midmem->free(data);
  data = nullptr;
  size = cap = 0;
}

AsyncWriterCB::AsyncWriterCB(int buf_limit) : bufLimit(buf_limit) { memset(&cb, 0, sizeof(cb)); }

AsyncWriterCB::~AsyncWriterCB()
{
  if (fd >= 0)
  {
    flushImpl();
    ::close(fd);
    fd = -1;
  }
  buf.release();
  bufNext.release();
}

void AsyncWriterCB::operator delete(void *p) { memfree_anywhere(p); }

static int open_flags(AsyncWriterMode mode)
{
  return O_WRONLY | O_CREAT | O_CLOEXEC | (mode == AsyncWriterMode::APPEND ? O_APPEND : O_TRUNC);
}

bool AsyncWriterCB::open(const char *path, AsyncWriterMode mode)
{
  if (fd >= 0 || !path)
    return false;
  fd = ::open(path, open_flags(mode), 0666);
  if (fd < 0)
    return false;
  // Asynchronous writes carry their own offset, so appending continues from the current end.
  filePos = mode == AsyncWriterMode::APPEND ? lseek(fd, 0, SEEK_END) : 0;
  if (filePos < 0)
    filePos = 0;
  state = IDLE;
  return true;
}

bool AsyncWriterCB::openTemp(char *path_template)
{
  if (fd >= 0 || !path_template)
    return false;
  fd = mkstemp(path_template);
  if (fd < 0)
    return false;
  filePos = 0;
  state = IDLE;
  return true;
}

void AsyncWriterCB::fail(const char *what, int err)
{
  state = FAILED;
  buf.size = bufNext.size = 0;
  fprintf(stderr, "AsyncWriterCB: %s failed (%s); further data is dropped\n", what, strerror(err));
}

void AsyncWriterCB::pollResult()
{
  if (state != IN_FLIGHT)
    return;
  // aio_error takes the C library's one lock of all asynchronous requests, which its worker thread holds while
  // it picks up and finishes requests: asked on every write, it costs more than the write itself. The worker
  // stores the request's error code when the request ends; while that still reads "in progress" the request
  // is in flight, and only a finished one is asked for its result (under the lock, as before).
  if (__atomic_load_n(&cb.__error_code, __ATOMIC_ACQUIRE) == EINPROGRESS)
    return;
  int err = aio_error(&cb);
  if (err == EINPROGRESS)
    return;
  ssize_t bwr = aio_return(&cb);
  if (err != 0)
  {
    fail("write", err);
    return;
  }
  if (bwr != ssize_t(buf.size))
  {
    // A short write (no room left on the device, for one) loses the rest of the buffer.
    fail("write", bwr >= 0 ? ENOSPC : EIO);
    return;
  }
  filePos += bwr;
  buf.size = 0;
  state = IDLE;
}

void AsyncWriterCB::waitInFlight()
{
  while (state == IN_FLIGHT)
  {
    pollResult();
    if (state == IN_FLIGHT)
      sleep_msec(0);
  }
}

void AsyncWriterCB::submit()
{
  memset(&cb, 0, sizeof(cb));
  cb.aio_fildes = fd;
  cb.aio_offset = off_t(filePos);
  cb.aio_buf = buf.data;
  cb.aio_nbytes = size_t(buf.size);
  cb.aio_sigevent.sigev_notify = SIGEV_NONE;
  state = IN_FLIGHT;
  int refusals = 0;
  while (aio_write(&cb) != 0)
  {
    int err = errno;
    if (err == EAGAIN)
      continue;
    if (++refusals > 16)
    {
      fail("aio_write", err);
      return;
    }
  }
}

void AsyncWriterCB::write(const void *p, int size)
{
  if (fd < 0)
  {
    G_ASSERT(fd >= 0 && "fileHandle != INVALID_FILE_HANDLE");
    return;
  }
  if (size < 0)
    size = 0;
  if (state == IN_FLIGHT)
  {
    pollResult();
    if (state == IN_FLIGHT)
    {
      if (bufNext.size + size <= bufLimit)
      {
        if (!bufNext.append(p, size))
        {
          waitInFlight(); // the buffer in flight must not be dropped under the system's feet
          if (state != FAILED)
            fail("buffer allocation", ENOMEM);
        }
        return;
      }
      waitInFlight();
    }
  }
  if (state == FAILED)
    return;

  // Idle: what collected goes first, then the new data, in one write.
  char *d = buf.data;
  int64_t c = buf.cap;
  buf = bufNext;
  bufNext.data = d;
  bufNext.cap = c;
  bufNext.size = 0;
  if (!buf.append(p, size))
  {
    fail("buffer allocation", ENOMEM);
    return;
  }
  if (buf.size)
    submit();
}

int64_t AsyncWriterCB::tell64() const { return filePos + buf.size + bufNext.size; }

int AsyncWriterCB::tell()
{
  int64_t t = tell64();
  return t > INT_MAX ? INT_MAX : int(t);
}

void AsyncWriterCB::seekto(int pos)
{
  G_ASSERTF(buf.size == 0 && bufNext.size == 0 && "buf.empty() && bufNext.empty()",
    "seekto() can't be called while there are exist some data in flight. call flush() first");
  filePos = pos;
}

void AsyncWriterCB::seektoend(int) { G_ASSERTF(0, "restricted by design"); }
void AsyncWriterCB::beginBlock() { G_ASSERTF(0, "restricted by design"); }
void AsyncWriterCB::endBlock(unsigned) { G_ASSERTF(0, "restricted by design"); }
int AsyncWriterCB::getBlockLevel()
{
  G_ASSERTF(0, "restricted by design");
  return 0;
}

void AsyncWriterCB::flushImpl()
{
  waitInFlight();
  if (state == IDLE && bufNext.size)
  {
    write(nullptr, 0);
    waitInFlight();
  }
  // In the failed state the buffers were dropped; what is left is nothing to wait for.
  G_ASSERT(state == FAILED || (buf.size == 0 && bufNext.size == 0 && "buf.empty() && bufNext.empty()"));
}

void AsyncWriterCB::flush()
{
  if (fd >= 0)
    flushImpl();
}

void AsyncWriterCB::close()
{
  if (fd < 0)
    return;
  flushImpl();
  int r = ::close(fd);
  G_ASSERT(r == 0 && "::close(fileHandle) == 0");
  fd = -1;
  buf.size = bufNext.size = 0;
  state = IDLE;
}

template <typename F>
static AsyncWriterCB *make_writer(int buf_limit, F open_fn)
{
  void *mem = memalloc_default(sizeof(AsyncWriterCB));
  AsyncWriterCB *w = new (mem) AsyncWriterCB(buf_limit);
  if (!open_fn(*w))
  {
    delete w;
    return nullptr;
  }
  return w;
}

AsyncWriterCB *create_async_writer(const char *path, int buf_limit, AsyncWriterMode mode)
{
  return make_writer(buf_limit, [&](AsyncWriterCB &w) { return w.open(path, mode); });
}

AsyncWriterCB *create_async_writer_temp(char *path_template, int buf_limit)
{
  return make_writer(buf_limit, [&](AsyncWriterCB &w) { return w.openTemp(path_template); });
}
