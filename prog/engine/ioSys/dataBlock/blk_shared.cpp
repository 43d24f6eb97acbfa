/*
 * Holds the slow paths of a block's packed byte buffer and the life cycle of the record that a
 * whole tree shares. Inserts that the header's inline path declines arrive here and are routed by
 * whether the source overlaps the buffer and whether it must grow. The tree record and its
 * read-only area are one allocation, so they are freed together. Name ids form one range across
 * two maps, and lookups in both directions must apply the same offset.
 */
#include "blk_shared.h"
#include <debug/tmv_fatal.h>
#include <memory/tmv_memBase.h>
#include <new>
#include <string.h>

char *DataBlockOwned::insertAtSlow(uint32_t at, uint32_t n, const char *src)
{
  const uint32_t size = data.size();
  G_ASSERTF(data.size() >= at, "sz %d at %d n %d", size, at, n);
  if (at > size)
    at = size;
  if (uint64_t(size) + n > 0xFFFFFFFFu)
    TMV_FATAL("DataBlock: owned data of a block exceeds 4 GB (sz %d n %d)", size, n);
  // A source inside the buffer would move with it: the vector's own insert copies it first.
  if (src && src >= data.data() && src < data.data() + size)
    return data.insert(data.begin() + at, src, src + n);
  // An empty buffer has no bytes to carry over, so it takes the plain resize below.
  if (size + n > data.capacity() && size)
    return fill(growAround(at, n), n, src);
  data.resize_noinit(size + n);
  return openGap(at, n, size, src);
}

char *DataBlockOwned::growAround(uint32_t at, uint32_t n)
{
  // The capacity the vector's own growth would give. A new block filled around the gap costs less than the
  // heap's realloc of these small, short-lived buffers and spares moving the bytes behind the gap twice.
  const uint32_t size = data.size();
  tmv::Vector<char> grown(data.get_allocator());
  grown.reserve(tmv::container_grown_capacity(size, size + n, 1));
  grown.resize_noinit(size + n);
  char *p = grown.data();
  memcpy(p, data.data(), at);
  memcpy(p + at + n, data.data() + at, size - at);
  // The swap exchanges buffers, so p stays valid and the old bytes are freed with the local
  // vector.
  data.swap(grown);
  return p + at;
}

void DataBlockOwned::erase(uint32_t at, uint32_t n)
{
  if (at >= data.size())
    return;
  if (n > data.size() - at)
    n = data.size() - at;
  data.erase(data.begin() + at, data.begin() + at + n);
}

void DataBlockOwned::shrinkToFit()
{
  if (data.empty())
    data.reset();
  else
    data.shrink_to_fit();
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
  // The record was built by placement new, so its destructor must run explicitly before the raw
  // memory goes.
  this->~DataBlockShared();
  memfree_anywhere(this);
}

void DataBlockShared::destroyWithBlocks()
{
  blockPool.releaseAll();
  dataPool.releaseAll();
  buffers.releaseAll();
  destroy();
}

// Own ids start at the shared map's count, so attaching a map of another size shifts ids already
// handed out.
void DataBlockShared::setSharedNames(const DBNameMap *ro)
{
  if (ro == sharedNames)
    return;
  if (ro)
    ro->addRef();
  if (sharedNames)
    sharedNames->delRef();
  sharedNames = ro;
}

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
  // With 100 shared names, own entry 5 is returned as 105, which getName turns back into 5.
  if (own >= 0)
    return own + int(roNameCount());
  return sharedNames ? sharedNames->getNameId(name, len, hash) : -1;
}

void DataBlockShared::setSrcFile(const char *fname)
{
  // Passing the stored pointer itself must stop here, or it would be freed before being copied.
  if (fname == srcFile)
    return;
  memfree_anywhere(srcFile);
  srcFile = (fname && *fname) ? str_dup(fname, strmem) : nullptr;
}
