/*
 * Hands out equal-sized blocks from a table of growing chunks, each with a free list threaded
 * through its unused blocks. Allocation takes from the chunk in slot 0, and when that one is full
 * it swaps in another with room or builds a new one. Freeing finds the chunk by address, pushes
 * the blocks back and releases the chunk once nothing in it is in use. Slots with storage stay
 * packed at the front of the table, so the loops can stop at the first null blocks pointer.
 * Nothing here takes a lock, so callers sharing an allocator must serialise access.
 */
#include <debug/tmv_fatal.h>
#include <memory/tmv_fixedBlockAllocator.h>
#include <memory/tmv_memBase.h>
#include <string.h>
#include <utility>

// A failed check whose reported condition text is not the C++ expression tested.
#define FBA_CHECK(cond, text, ...)                                                              \
  (__builtin_expect(!!(cond), 1) ||                                                              \
    (tmv_assert_failed(false, __FILE__, __LINE__, __FUNCTION__, text, __VA_ARGS__) ? (__builtin_trap(), false) : false))

static void init_chunk(FixedBlockAllocator::Chunk &c, uint32_t chunk_size, uint32_t block_size)
{
  FBA_CHECK(chunk_size > 0 && chunk_size <= FixedBlockAllocator::Chunk::MAX_CHUNK_SIZE,
    "chunk_size > 0 && chunk_size <= Chunk::MAX_CHUNK_SIZE", nullptr);
  c.blocks = (char *)memalloc(size_t(chunk_size) * block_size);
  c.used = 0;
  c.chunkSz = uint16_t(chunk_size);
  c.freeHead = 0;
  for (uint32_t i = 0; i < chunk_size; i++)
  {
    // For four blocks the links read 1, 2, 3, 4, and 4 equals chunkSz, which ends the list. The
    // links are indexes, so they take two bytes inside a free block and no extra memory.
    const uint16_t next = uint16_t(i + 1); // the last one links to chunkSz: no free element follows
    memcpy(c.blocks + size_t(i) * block_size, &next, sizeof(next));
  }
}

// A free block must hold a two-byte link, so smaller sizes are raised to 2. A first chunk size of
// 0 becomes 1, as doubling could never start from nothing.
FixedBlockAllocator::FixedBlockAllocator(uint32_t block_size, uint16_t first_chunk_size) :
  blockSize(block_size < 2 ? 2 : block_size), firstChunkSize(first_chunk_size ? first_chunk_size : 1)
{}

FixedBlockAllocator::~FixedBlockAllocator()
{
  // Storage is released even when blocks are still in use; the count is reported afterwards.
  uint32_t nb = 0;
  for (Chunk *c = chunks; c != chunksEnd() && c->blocks; c++)
  {
    nb += c->used;
    memfree_anywhere(c->blocks);
  }
  memfree_anywhere(chunks);
  G_ASSERTF(nb == 0, "Memory leak in fixed block size allocator of block %d (leaked %d blocks)", blockSize, nb);
}

// This drops every outstanding block without a leak report, so pointers handed out earlier become
// invalid. Clearing the table pointer and count leaves the allocator ready for use and stops the
// destructor from freeing twice.
void FixedBlockAllocator::releaseAll()
{
  for (Chunk *c = chunks; c != chunksEnd() && c->blocks; c++)
    memfree_anywhere(c->blocks);
  memfree_anywhere(chunks);
  chunks = nullptr;
  chunksAllocated = 0;
}

uint32_t FixedBlockAllocator::chunksInUse() const
{
  uint32_t n = 0;
  for (const Chunk *c = chunks; c != chunksEnd() && c->blocks; c++)
    n++;
  return n;
}

uint32_t FixedBlockAllocator::elementsInUse() const
{
  uint32_t n = 0;
  for (const Chunk *c = chunks; c != chunksEnd() && c->blocks; c++)
    n += c->used;
  return n;
}

void FixedBlockAllocator::newChunk()
{
  uint32_t largest = 0;
  Chunk *empty = chunks;
  for (; empty != chunksEnd() && empty->blocks; empty++)
    if (empty->chunkSz > largest)
      largest = empty->chunkSz;
  // Each new chunk doubles the largest one still held: from a first size of 16 come 32, then 64,
  // up to the maximum. Once the chunks have been released, growth starts again at firstChunkSize.
  uint32_t sz = largest ? largest * 2 : firstChunkSize;
  if (sz > Chunk::MAX_CHUNK_SIZE)
    sz = Chunk::MAX_CHUNK_SIZE;

  if (empty == chunksEnd())
  {
    const uint32_t old = chunksAllocated;
    // The table grows 4, 8, 16 and so on, clamped to 65535 because chunksAllocated has 16 bits. If
    // the clamp leaves the capacity unchanged, the table cannot grow and the allocator gives up.
    uint32_t cap = old ? old * 2 : 4;
    if (cap > 0xFFFFu)
      cap = 0xFFFFu;
    if (cap == old)
      TMV_FATAL("FixedAllocator %p: too many chunks (%d)", this, old);
    Chunk *n = (Chunk *)memalloc(cap * sizeof(Chunk));
    if (old)
      memcpy(n, chunks, old * sizeof(Chunk));
    // The new slots must be zeroed, since a null blocks pointer marks the end of the used ones.
    memset(n + old, 0, (cap - old) * sizeof(Chunk));
    memfree_anywhere(chunks);
    chunks = n;
    chunksAllocated = uint16_t(cap);
    empty = chunks + old;
  }
  init_chunk(*empty, sz, blockSize);
  // The fresh chunk moves to slot 0, where allocateOneBlock looks first. Swapping moves just the
  // descriptors, so blocks already handed out keep their addresses.
  if (empty != chunks)
    std::swap(*empty, chunks[0]);
}

void *FixedBlockAllocator::allocateOneBlock()
{
  if (!chunks || !chunks[0].blocks || !chunks[0].spaceLeft())
  {
    Chunk *found = nullptr;
    for (Chunk *c = chunks; c != chunksEnd() && c->blocks; c++)
      if (c->spaceLeft())
      {
        found = c;
        break;
      }
    if (found)
      std::swap(*found, chunks[0]);
    else
      newChunk();
  }
  G_ASSERT(chunks);
  Chunk &c = chunks[0];
  FBA_CHECK(c.spaceLeft() > 0, "spaceLeft() > 0", "FixedAllocator %p: chunk is full!", this);
  FBA_CHECK(c.freeHead != c.chunkSz, "freeHead != chunkSz",
    "FixedAllocator %p:no free blocks in chunk, while chunk is not full", this);
  FBA_CHECK(c.freeHead < c.chunkSz, "freeHead < chunkSz",
    "FixedAllocator %p:free linked list block in chunk is invalid (%d>=%d)", this, c.freeHead, c.chunkSz);
  char *p = c.blocks + size_t(c.freeHead) * blockSize;
  uint16_t next;
  // The link must be read before the block is handed out, because the caller will overwrite it.
  memcpy(&next, p, sizeof(next));
  c.used++;
  c.freeHead = next;
  FBA_CHECK(c.freeHead < c.chunkSz || c.getUsedSize() == c.chunkSz, "freeBlock < chunkSz || getUsedSize() == chunkSz",
    nullptr);
  return p;
}

// A null pointer, a zero count or an address outside the chunks is ignored without a report.
void FixedBlockAllocator::freeContiguousBlocks(void *ptr, uint32_t count)
{
  if (!ptr || !count)
    return;
  Chunk *c = chunks;
  for (; c != chunksEnd() && c->blocks; c++)
    if ((char *)ptr >= c->blocks && (char *)ptr < c->blocks + size_t(c->chunkSz) * blockSize)
      break;
  if (c == chunksEnd() || !c->blocks)
    return;
  FBA_CHECK(c >= chunks && c < chunks + chunksAllocated, "chunk >= chunks && chunk < chunks + chunksAllocated", nullptr);
  FBA_CHECK(c->blocks, "chunk->blocks", nullptr);

  const size_t blockPtr = size_t((char *)ptr - c->blocks);
  const uint32_t block = uint32_t(blockPtr / blockSize);
  const uint32_t block_cnt = count;
  // A pointer into the middle of an element, or a run past the chunk, would break the free list: refused.
  if (!FBA_CHECK(blockPtr % blockSize == 0, "blockPtr % blockSize == 0", nullptr))
    return;
  if (!FBA_CHECK(blockPtr + size_t(blockSize) * block_cnt <= size_t(c->getChunkSize()) * blockSize,
        "blockPtr + blockSize * block_cnt <= c->getChunkSize() * blockSize", nullptr))
    return;
  if (!FBA_CHECK(block < c->getChunkSize() && block_cnt <= c->getUsedSize(),
        "block < getChunkSize() && block_cnt <= getUsedSize()", "FixedAllocator %p: block is out of range", this))
    return;
  // Pushing from the last block down leaves the lowest at the head: freeing 5, 6 and 7 makes the
  // next three allocations from this chunk return 5, 6 and 7.
  for (uint32_t i = count; i-- > 0;)
  {
    memcpy(c->blocks + size_t(block + i) * blockSize, &c->freeHead, sizeof(c->freeHead));
    c->freeHead = uint16_t(block + i);
  }
  c->used -= count;
  if (c->used == 0)
  {
    memfree_anywhere(c->blocks);
    // The last used slot fills the hole and is then cleared, which keeps the used slots packed. If
    // c is itself the last one, it is copied onto itself and cleared.
    Chunk *last = c;
    while (last + 1 != chunksEnd() && last[1].blocks)
      last++;
    *c = *last;
    memset(last, 0, sizeof(Chunk));
  }
}
