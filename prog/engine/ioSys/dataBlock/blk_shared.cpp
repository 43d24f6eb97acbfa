#include "blk_shared.h"
#include <debug/tmv_fatal.h>
#include <memory/tmv_memBase.h>
#include <new>
#include <string.h>

static uint32_t grown_capacity(uint32_t cap, uint32_t need)
{
  // Doubling while small, then by half; never below 16 bytes.
  uint64_t c = cap < 16 ? 16 : cap;
  while (c < need)
    c = c < 4096 ? c * 2 : c + c / 2;
  return c > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(c);
}

void DataBlockOwned::reserve(uint32_t cap)
{
  if (cap <= capacity)
    return;
  if (!buf || !memresizeinplace_default(buf, cap))
    buf = (char *)memrealloc_default(buf, cap);
  capacity = cap;
}

char *DataBlockOwned::insertAt(uint32_t at, uint32_t n, const char *src)
{
  G_ASSERTF(size >= at, "sz %d at %d n %d", size, at, n);
  if (at > size)
    at = size;
  if (uint64_t(size) + n > 0xFFFFFFFFu)
    TMV_FATAL("DataBlock: owned data of a block exceeds 4 GB (sz %d n %d)", size, n);
  if (size + n > capacity)
    reserve(grown_capacity(capacity, size + n));
  char *p = buf + at;
  if (at < size)
    memmove(p + n, p, size - at);
  if (src)
    memcpy(p, src, n);
  size += n;
  return p;
}

void DataBlockOwned::erase(uint32_t at, uint32_t n)
{
  if (at >= size)
    return;
  if (n > size - at)
    n = size - at;
  memmove(buf + at, buf + at + n, size - at - n);
  size -= n;
}

void DataBlockOwned::shrinkToFit()
{
  if (!size)
  {
    freeBuffer();
    return;
  }
  const uint32_t cap = size < 16 ? 16 : size;
  if (cap >= capacity)
    return;
  if (!(capacity > 4095 && memresizeinplace_default(buf, cap)))
    buf = (char *)memrealloc_default(buf, cap);
  capacity = cap;
}

void DataBlockOwned::freeBuffer()
{
  memfree_anywhere(buf);
  buf = nullptr;
  size = capacity = 0;
}

DataBlockShared *DataBlockShared::create(const dblk::RoAreaLayout *ro, IMemAlloc *a)
{
  const size_t area = ro ? ro->totalSize() : 0;
  const size_t sz = sizeof(DataBlockShared) + area;
  void *mem = a ? a->alloc(sz) : memalloc(sz);
  DataBlockShared *s = new (mem) DataBlockShared;
  if (ro)
  {
    s->roBlocksOfs = ro->blocksOfs;
    s->roDataBlocks = ro->blocksCount;
  }
  return s;
}

void DataBlockShared::destroy()
{
  if (sharedNames)
    sharedNames->delRef();
  memfree_anywhere(srcFile);
  this->~DataBlockShared();
  memfree_anywhere(this);
}

uint32_t DataBlockShared::roNameCount() const { return sharedNames ? sharedNames->nameCount() : 0; }

const char *DataBlockShared::getName(uint32_t id) const
{
  const uint32_t ro = roNameCount();
  if (id < ro)
    return sharedNames->getName(int(id));
  return names.getName(int(id - ro));
}

int DataBlockShared::getNameId(const char *name, size_t len, uint32_t hash) const
{
  const int own = names.getNameId(name, len, hash);
  if (own >= 0)
    return own + int(roNameCount());
  return sharedNames ? sharedNames->getNameId(name, len, hash) : -1;
}

void DataBlockShared::setSrcFile(const char *fname)
{
  if (fname == srcFile)
    return;
  memfree_anywhere(srcFile);
  srcFile = (fname && *fname) ? str_dup(fname, strmem) : nullptr;
}
