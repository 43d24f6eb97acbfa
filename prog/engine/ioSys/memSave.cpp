/*
 * Collects written bytes in a growing memory block. Three numbers stay in order: curptr, the write
 * position, is at most datasize, the bytes in use, which is at most dataAvail, the bytes
 * allocated. Writes and setsize call resize when the block is too small. Without an allocator the
 * capacity is fixed, and outgrowing it throws SaveException.
 */
#include <ioSys/tmv_memIo.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <memory/tmv_memBase.h>
#include <string.h>

DynamicMemGeneralSaveCB::DynamicMemGeneralSaveCB(IMemAlloc *m, size_t initial_size, size_t min_grow) :
  minGrow(0), mem(m)
{
  if (initial_size && mem)
    resize(int64_t(initial_size)); // exactly the size asked for: the growth step applies from now on
  minGrow = min_grow;
}

DynamicMemGeneralSaveCB::~DynamicMemGeneralSaveCB()
{
  if (dataptr && mem)
    mem->free(dataptr);
  dataptr = nullptr;
  datasize = dataAvail = curptr = 0;
}

void DynamicMemGeneralSaveCB::write(const void *ptr, int size)
{
  if (!size || !ptr)
    return;
  if (size < 0)
    throw SaveException("write size out of range", int(curptr));
  if (curptr + size > dataAvail)
    resize(curptr + size);
  memcpy(dataptr + curptr, ptr, size);
  curptr += size;
  // Writing over earlier bytes leaves the size alone; only passing the end extends it.
  if (curptr > datasize)
    datasize = curptr;
}

int DynamicMemGeneralSaveCB::tell()
{
  if (curptr < 0 || curptr > datasize)
    throw SaveException("invalid curptr", 0);
  return int(curptr);
}

void DynamicMemGeneralSaveCB::seekto(int pos)
{
  if (pos < 0 || pos > datasize)
    throw SaveException("seek pos out of range", tell());
  curptr = pos;
}

void DynamicMemGeneralSaveCB::seektoend(int ofs)
{
  // ofs counts back from the end and must not be positive: with datasize 10, -3 gives position 7.
  int64_t pos = datasize + ofs;
  if (ofs > 0 || pos < 0)
    throw SaveException("seek pos out of range", tell());
  curptr = pos;
}

void DynamicMemGeneralSaveCB::resize(int64_t sz)
{
  if (!mem)
  {
    if (sz == 0)
      datasize = 0;
    if (dataAvail >= sz)
      return;
    logerr("%s: cannot resize from data_avail=%d to %d due to realloc prohibited", "resize", dataAvail, sz);
    throw SaveException("cannot enlarge dest data size", tell());
  }
  if (sz <= 0)
  {
    if (dataptr)
      mem->free(dataptr);
    dataptr = nullptr;
    curptr = datasize = dataAvail = 0;
    return;
  }
  G_ASSERT(sz >= datasize);
  if (sz == dataAvail)
    return;
  int64_t cap = sz;
  if (sz > dataAvail)
  {
    // Growth takes the largest of the request, the minGrow step and one and a half times the
    // capacity. With 100 bytes allocated and 101 asked for, a minGrow of 16 gives 150 and one of
    // 64 gives 164.
    if (int64_t(dataAvail + minGrow) > cap)
      cap = int64_t(dataAvail + minGrow);
    if (dataAvail + (dataAvail + 1) / 2 > cap)
      cap = dataAvail + (dataAvail + 1) / 2;
  }
  // If the block cannot be resized in place, realloc may move it, so pointers into the old data
  // must not be kept across a write.
  if (!dataptr || !mem->resizeInplace(dataptr, size_t(cap)))
    dataptr = static_cast<char *>(mem->realloc(dataptr, size_t(cap)));
  dataAvail = cap;
  if (datasize > dataAvail)
    datasize = dataAvail;
  if (curptr > datasize)
    curptr = datasize;
}

// Sets the used size without writing: growing only reserves room, and shrinking keeps the capacity
// and pulls the position back.
void DynamicMemGeneralSaveCB::setsize(int64_t sz)
{
  if (sz < 0)
    throw SaveException("size out of range", int(sz));
  if (sz > dataAvail)
  {
    resize(sz);
    G_ASSERT_TEXT(sz <= dataAvail, "sz <= data_avail");
    if (sz > dataAvail)
      sz = dataAvail;
  }
  if (curptr > sz)
    curptr = sz;
  datasize = sz;
}

char *DynamicMemGeneralSaveCB::copy() const
{
  if (!datasize || !mem)
    return nullptr;
  char *p = static_cast<char *>(mem->alloc(size_t(datasize)));
  memcpy(p, dataptr, size_t(datasize));
  return p;
}
