/*
 * Serves reads from a heap block that the object owns, with curptr as the read position. Resizing
 * and clearing replace the block, while reads and seeks move the position within 0..datasize and
 * throw LoadException outside it. The pointer and the size are either both set or both zero.
 */
#include <ioSys/tmv_memIo.h>
#include <debug/tmv_fatal.h>
#include <memory/tmv_memBase.h>
#include <string.h>

#define CHECK_CONSISTENCY() G_ASSERT((dataptr && datasize) || (!dataptr && !datasize))

MemGeneralLoadCB::MemGeneralLoadCB(const void *data, int size)
{
  if (size > 0)
  {
    resize(size);
    memcpy(dataptr, data, size);
  }
}

MemGeneralLoadCB::~MemGeneralLoadCB()
{
  if (dataptr)
    globmem->free(dataptr);
  dataptr = nullptr;
  datasize = 0;
}

void MemGeneralLoadCB::read(void *ptr, int size)
{
  if (!size || !ptr)
    return;
  // The sum is taken in 64 bits so that it cannot overflow. A read that does not fit copies
  // nothing and leaves the position.
  if (size < 0 || int64_t(curptr) + size > datasize)
    throw LoadException("read error", curptr);
  memcpy(ptr, dataptr + curptr, size);
  curptr += size;
}

int MemGeneralLoadCB::tryRead(void *ptr, int size)
{
  if (size <= 0 || !ptr)
    return 0;
  // Gives what is left: with datasize 10 and curptr 8, asking for 5 returns 2.
  int n = datasize - curptr < size ? datasize - curptr : size;
  if (n <= 0)
    return 0;
  memcpy(ptr, dataptr + curptr, n);
  curptr += n;
  return n;
}

int MemGeneralLoadCB::tell()
{
  if (curptr < 0 || curptr > datasize)
    throw LoadException("invalid curptr", 0);
  return curptr;
}

void MemGeneralLoadCB::seekto(int pos)
{
  if (pos < 0 || pos > datasize)
    throw LoadException("seek ofs out of range", curptr);
  curptr = pos;
}

void MemGeneralLoadCB::seekrel(int delta)
{
  int64_t pos = int64_t(curptr) + delta;
  if (pos < 0 || pos > datasize)
    throw LoadException("seek ofs out of range", curptr);
  curptr = int(pos);
}

// The caller owns the copy, which comes from globmem; an empty stream gives null.
char *MemGeneralLoadCB::copy() const
{
  if (!datasize)
    return nullptr;
  char *p = static_cast<char *>(globmem->alloc(datasize));
  memcpy(p, dataptr, datasize);
  return p;
}

void MemGeneralLoadCB::resize(int sz)
{
  CHECK_CONSISTENCY();
  if (sz <= 0)
  {
    clear();
    return;
  }
  char *p = static_cast<char *>(globmem->alloc(sz));
  if (dataptr)
  {
    memcpy(p, dataptr, datasize < sz ? datasize : sz);
    globmem->free(dataptr);
  }
  dataptr = p;
  datasize = sz;
  if (curptr > sz)
    curptr = sz;
}

void MemGeneralLoadCB::clear()
{
  CHECK_CONSISTENCY();
  if (dataptr)
    globmem->free(dataptr);
  dataptr = nullptr;
  datasize = 0;
  curptr = 0;
}

// The data stays readable; only clear and the destructor release it.
void MemGeneralLoadCB::close() { CHECK_CONSISTENCY(); }
