// Pool of equal-sized elements carved from chunks that double in size (up to 32768 elements). A free
// element holds the 16-bit index of the next free one; a chunk whose last element is freed is released.
#pragma once
#include <stddef.h>
#include <stdint.h>

class FixedBlockAllocator
{
public:
  struct Chunk
  {
    static constexpr uint32_t MAX_CHUNK_SIZE = 32768;

    char *blocks;
    uint32_t used;
    uint16_t chunkSz;
    uint16_t freeHead; // == chunkSz when no element is free

    uint32_t getUsedSize() const { return used; }
    uint32_t getChunkSize() const { return chunkSz; }
    uint32_t spaceLeft() const { return chunkSz - used; }
  };

  // Records in use come first; the empty ones after them have null `blocks`.
  Chunk *chunks = nullptr;
  uint32_t blockSize;
  uint16_t chunksAllocated = 0;
  uint16_t firstChunkSize;

  FixedBlockAllocator(uint32_t block_size, uint16_t first_chunk_size);
  ~FixedBlockAllocator();
  FixedBlockAllocator(const FixedBlockAllocator &) = delete;
  FixedBlockAllocator &operator=(const FixedBlockAllocator &) = delete;

  void *allocateOneBlock();
  // A pointer that lies in no chunk of this pool is ignored.
  void freeContiguousBlocks(void *p, uint32_t count);
  void freeOneBlock(void *p) { freeContiguousBlocks(p, 1); }

  // Frees every chunk at once, the elements still in use with them (their owner drops them all together).
  void releaseAll();

  uint32_t chunksInUse() const;
  uint32_t elementsInUse() const;

private:
  Chunk *chunksEnd() const { return chunks + chunksAllocated; }
  void newChunk();
};
