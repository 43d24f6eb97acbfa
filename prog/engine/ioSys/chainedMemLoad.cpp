/*
 * Reads a chain of memory chunks as one continuous stream. pos counts from the start of the whole
 * stream and curChunk is the chunk where the next read looks, so every move sets both. The chain
 * is freed here only while ownsMem is set.
 */
#include <ioSys/tmv_chainedMemIo.h>
#include <string.h>

MemoryLoadCB::MemoryLoadCB(const MemoryChainedData *m, bool own) :
  mcd(m), curChunk(m), dataSize(MemoryChainedData::calcTotalUsedSize(m)), ownsMem(own)
{}

MemoryLoadCB::~MemoryLoadCB()
{
  if (ownsMem)
    MemoryChainedData::deleteChain(mcd);
  mcd = curChunk = nullptr;
}

void MemoryLoadCB::setMem(const MemoryChainedData *m, bool own)
{
  // Passing the chain already held must not free it, as it stays in use.
  if (ownsMem && m != mcd)
    MemoryChainedData::deleteChain(mcd);
  mcd = curChunk = m;
  pos = 0;
  dataSize = MemoryChainedData::calcTotalUsedSize(m);
  ownsMem = own;
}

// The caller gets the chain and, if this reader owned it, the duty to delete it.
const MemoryChainedData *MemoryLoadCB::takeMem()
{
  const MemoryChainedData *m = mcd;
  mcd = curChunk = nullptr;
  pos = 0;
  dataSize = -1;
  ownsMem = false;
  return m;
}

void MemoryLoadCB::deleteMem()
{
  if (ownsMem)
    MemoryChainedData::deleteChain(mcd);
  mcd = curChunk = nullptr;
  pos = 0;
  dataSize = -1;
  ownsMem = false;
}

void MemoryLoadCB::initDefs()
{
  pos = 0;
  curChunk = mcd;
}

int MemoryLoadCB::tryRead(void *ptr, int size)
{
  if (size <= 0 || !ptr)
    return 0;
  char *dst = static_cast<char *>(ptr);
  int64_t want = size;
  // Inside an open block a read stops at the block's end, even if the stream goes on.
  if (getBlockLevel() > 0)
  {
    int rest = getBlockRest();
    if (rest < want)
      want = rest;
  }
  int64_t got = 0;
  while (want > 0 && curChunk)
  {
    int64_t o = pos - curChunk->offset;
    if (o < 0 || o > curChunk->used) // a chain whose inner chunks are not full
      break;
    int64_t k = curChunk->used - o < want ? curChunk->used - o : want;
    if (k > 0)
    {
      memcpy(dst + got, curChunk->data + o, size_t(k));
      pos += k;
      want -= k;
      got += k;
    }
    if (o + k >= curChunk->used || k <= 0)
    {
      if (!curChunk->next)
        break;
      curChunk = curChunk->next;
    }
  }
  // With 6 bytes left, a read of 10 copies 6, zeroes the other 4 and returns 6.
  if (got < size)
    memset(dst + got, 0, size_t(size - got));
  return int(got);
}

void MemoryLoadCB::read(void *ptr, int size)
{
  if (size == 0)
    return;
  if (tryRead(ptr, size) != size)
    throw LoadException("read error", int(pos));
}

void MemoryLoadCB::seekImpl(int64_t p)
{
  if (p < 0)
    p = 0;
  // Links only lead forward, so a target before the current chunk is searched from the head.
  const MemoryChainedData *c = (curChunk && curChunk->offset <= p) ? curChunk : mcd;
  if (!c)
  {
    pos = 0;
    return;
  }
  while (p >= c->offset + c->used)
  {
    if (!c->next)
    {
      p = c->offset + c->used;
      break;
    }
    c = c->next;
  }
  curChunk = c;
  pos = p;
}

void MemoryLoadCB::seekto(int p) { seekImpl(p); }

void MemoryLoadCB::seekrel(int ofs)
{
  int64_t old = pos;
  seekImpl(int32_t(uint32_t(pos) + uint32_t(ofs)));
  // seekImpl clamps to the data, which shows here as a wrong distance: from 3, an ofs of -5 stops
  // at 0, a move of -3, and throws.
  if (pos - old != ofs)
    throw LoadException("seek error", int(old));
}
