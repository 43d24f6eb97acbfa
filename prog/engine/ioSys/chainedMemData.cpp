/*
 * Allocates, frees and measures the linked chunks behind a memory stream, each a header and its
 * data bytes in one midmem block.
 */
#include <ioSys/tmv_chainedMemIo.h>
#include <memory/tmv_memBase.h>

MemoryChainedData *MemoryChainedData::make(int64_t data_size, int64_t offset)
{
  void *block = midmem->alloc(sizeof(MemoryChainedData) + size_t(data_size));
  auto *c = static_cast<MemoryChainedData *>(block);
  c->next = nullptr;
  // The capacity comes from the block's real size, so it can exceed data_size.
  c->size = int64_t(midmem->getSize(block)) - int64_t(sizeof(MemoryChainedData));
  c->offset = offset;
  c->used = 0;
  return c;
}

void MemoryChainedData::deleteChain(const MemoryChainedData *mcd)
{
  while (mcd)
  {
    const MemoryChainedData *next = mcd->next;
    midmem->free(const_cast<MemoryChainedData *>(mcd));
    mcd = next;
  }
}

int64_t MemoryChainedData::calcTotalUsedSize(const MemoryChainedData *mcd)
{
  int64_t sz = 0;
  // The sum stops at the first empty chunk, even if a later one holds data.
  for (; mcd && mcd->used > 0; mcd = mcd->next)
    sz += mcd->used;
  return sz;
}

int64_t MemoryChainedData::calcTotalCapacity(const MemoryChainedData *mcd)
{
  int64_t sz = 0;
  for (; mcd; mcd = mcd->next)
    sz += mcd->size;
  return sz;
}
