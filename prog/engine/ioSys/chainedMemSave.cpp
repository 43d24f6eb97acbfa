/*
 * Writes a stream into a chain of chunks that grows on demand. Both write and seekImpl call growTo
 * before they use a position past totalCapacity, and seekImpl then finds the chunk for pos. Blocks
 * still open have headers to fill in, so they are closed before the chain is handed over or
 * replaced.
 */
#include <ioSys/tmv_chainedMemIo.h>
#include <string.h>

// A chunk of no data bytes would end the chain for every reader (its data size stops at the first chunk that
// holds nothing), so the first chunk gets room for at least one byte even when the allocator gives exact sizes.
MemorySaveCB::MemorySaveCB(int first_size) : ownsMem(true)
{
  mcd = curChunk = MemoryChainedData::make(first_size > 0 ? first_size : 1, 0);
  totalCapacity = mcd->size;
}

MemorySaveCB::MemorySaveCB(MemoryChainedData *m, bool own) :
  mcd(m), curChunk(m), totalCapacity(MemoryChainedData::calcTotalCapacity(m)), ownsMem(own)
{}

MemorySaveCB::~MemorySaveCB()
{
  if (ownsMem)
    MemoryChainedData::deleteChain(mcd);
  mcd = curChunk = nullptr;
}

void MemorySaveCB::growTo(int64_t end)
{
  // curChunk is null after a write that filled the last chunk exactly, so the search for the tail
  // then starts at the head.
  MemoryChainedData *last = curChunk ? curChunk : mcd;
  if (last)
    while (last->next)
      last = last->next;
  for (int64_t need = end - totalCapacity; need > 0;)
  {
    // A need above mcdMaxSize is met by several chunks, a small one by a chunk of mcdMinSize.
    int64_t sz = need > mcdMaxSize ? mcdMaxSize : (need > mcdMinSize ? need : mcdMinSize);
    if (last)
      last->used = last->size; // everything before the new chunk counts as stream data
    MemoryChainedData *c = MemoryChainedData::make(sz, last ? last->offset + last->size : 0);
    if (last)
      last->next = c;
    else
      mcd = curChunk = c;
    last = c;
    need -= c->size;
    totalCapacity += c->size;
  }
  // Puts curChunk back on the chunk that holds pos, so that the write can go on in the new space.
  if (!curChunk)
    seekImpl(pos);
}

void MemorySaveCB::write(const void *ptr, int size)
{
  int64_t n = size;
  const int64_t end = pos + n;
  if (n <= 0 || !ptr)
    return;
  // A write that does not fit the range writes nothing: a silent cut would lose the caller's data.
  if (end > rangeMax)
    throw SaveException("write past the end of the stream's range", tell());
  if (totalCapacity < end)
    growTo(end);
  if (!curChunk)
    seekImpl(pos);
  const char *src = static_cast<const char *>(ptr);
  while (n > 0 && curChunk)
  {
    int64_t o = pos - curChunk->offset;
    int64_t k = curChunk->size - o < n ? curChunk->size - o : n;
    if (k > 0)
    {
      memcpy(curChunk->data + o, src, size_t(k));
      src += k;
      n -= k;
      pos += k;
      // used only rises: with 20 bytes used, writing 4 bytes at offset 5 leaves it at 20.
      if (curChunk->used < o + k)
        curChunk->used = o + k;
    }
    if (o + k >= curChunk->size)
      curChunk = curChunk->next;
  }
}

void MemorySaveCB::seekImpl(int64_t p)
{
  if (p < rangeMin)
    p = rangeMin;
  if (p > rangeMax)
    p = rangeMax;
  if (totalCapacity < p)
    growTo(p);
  pos = p;
  MemoryChainedData *c = (curChunk && curChunk->offset <= p) ? curChunk : mcd;
  // A position right at the end of the last chunk stays in that chunk; the next write finds no
  // room there and steps on to the chunk growTo links behind it.
  while (c && p >= c->offset + c->size && c->next)
    c = c->next;
  curChunk = c;
}

void MemorySaveCB::seekto(int p) { seekImpl(p); }

// Counts from the end of the used data, not of the capacity, so a negative ofs goes back into the
// data.
void MemorySaveCB::seektoend(int ofs) { seekImpl(ofs + MemoryChainedData::calcTotalUsedSize(mcd)); }

void MemorySaveCB::closeBlocks()
{
  while (getBlockLevel() > 0)
    endBlock(0);
}

MemoryChainedData *MemorySaveCB::takeMem()
{
  closeBlocks();
  MemoryChainedData *m = mcd;
  mcd = curChunk = nullptr;
  ownsMem = false;
  pos = totalCapacity = 0;
  return m;
}

void MemorySaveCB::deleteMem()
{
  if (ownsMem)
    MemoryChainedData::deleteChain(mcd);
  // The data is being dropped, so open blocks are forgotten without writing their headers.
  blocks.reset();
  mcd = curChunk = nullptr;
  ownsMem = false;
  pos = totalCapacity = 0;
}

void MemorySaveCB::setMem(MemoryChainedData *m, bool own)
{
  // Closing a block writes its header into the old chain, so this must come before that chain is
  // freed.
  closeBlocks();
  if (ownsMem && m != mcd)
    MemoryChainedData::deleteChain(mcd);
  mcd = curChunk = m;
  ownsMem = own;
  pos = 0;
  totalCapacity = MemoryChainedData::calcTotalCapacity(m);
  rangeMin = 0;
  rangeMax = DEF_RANGE_MAX;
  mcdMinSize = DEF_MIN_SIZE;
  mcdMaxSize = DEF_MAX_SIZE;
}

void MemorySaveCB::initDefs()
{
  pos = 0;
  curChunk = mcd;
  rangeMin = 0;
  rangeMax = DEF_RANGE_MAX;
  totalCapacity = MemoryChainedData::calcTotalCapacity(mcd);
  mcdMinSize = DEF_MIN_SIZE;
  mcdMaxSize = DEF_MAX_SIZE;
}

void MemorySaveCB::setRange(int min_pos, int max_pos)
{
  rangeMin = min_pos;
  rangeMax = max_pos;
  if (!mcd)
    return;
  // If min_pos is above max_pos, the upper limit wins.
  if (pos < min_pos)
    seekImpl(min_pos < max_pos ? min_pos : max_pos);
  else if (pos > max_pos)
    seekImpl(max_pos);
}
