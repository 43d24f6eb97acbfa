// The allocator of the block buffers of one DataBlock tree: buffers are carved from pages that the tree owns,
// a freed buffer is kept on a list of its size class for the next one of that class, and the whole store goes
// back to the heap at once when the tree is destroyed. Buffers above the largest class come from the heap,
// linked so that they go with the tree as well. Blocks are 8-byte aligned (the buffers hold 8-byte records);
// one tree is written by one thread at a time, as its blocks are.
#pragma once
#include <memory/tmv_memBase.h>
#include <stddef.h>
#include <stdint.h>

class BlkBufferArena final : public IMemAlloc
{
public:
  BlkBufferArena() = default;
  ~BlkBufferArena() { releaseAll(); }
  BlkBufferArena(const BlkBufferArena &) = delete;
  BlkBufferArena &operator=(const BlkBufferArena &) = delete;

  // Owned by its tree: nothing to do.
  void destroy() override {}
  bool isEmpty() override { return liveBlocks == 0; }
  // The usable size of a block: its class's size.
  size_t getSize(void *p) override;
  void *alloc(size_t size) override;
  void *tryAlloc(size_t size) override { return alloc(size); }
  // Alignments above 8 are served by the heap and go back to it through freeAligned.
  void *allocAligned(size_t size, size_t alignment) override;
  bool resizeInplace(void *, size_t) override { return false; }
  void *realloc(void *p, size_t size) override;
  void free(void *p) override;
  void freeAligned(void *p) override;

  // Gives every page and heap block back; blocks still handed out become invalid.
  void releaseAll();

  // Size classes: 8-byte steps up to 256 bytes, then powers of two up to 4 KiB.
  static constexpr uint32_t STEP_CLASSES = 32, CLASSES = STEP_CLASSES + 4, LARGE = 0xFFFFFFFFu;
  static constexpr uint32_t FIRST_PAGE = 512, LAST_PAGE = 64u << 10;
  static uint32_t classOf(size_t size)
  {
    if (size <= 256)
      return size ? uint32_t((size - 1) >> 3) : 0;
    if (size > 4096)
      return LARGE;
    // 257..512 -> 32, ..., 2049..4096 -> 35
    return STEP_CLASSES + uint32_t(63 - __builtin_clzll(uint64_t(size - 1))) - 8;
  }
  static uint32_t classSize(uint32_t cls) { return cls < STEP_CLASSES ? (cls + 1) * 8 : 512u << (cls - STEP_CLASSES); }

private:
  // Every block is preceded by one 8-byte word: its class, or LARGE with the heap node before it.
  struct LargeNode
  {
    LargeNode *prev, *next;
    size_t size;
    uint64_t tag;
  };
  struct FreeBlock
  {
    FreeBlock *next;
  };
  struct Page
  {
    Page *next;
    size_t size;
  };

  void *allocLarge(size_t size);
  void *carve(uint32_t cls);

  FreeBlock *freeLists[CLASSES] = {};
  Page *pages = nullptr;
  char *pageCur = nullptr, *pageEnd = nullptr;
  uint32_t nextPageSize = FIRST_PAGE;
  LargeNode *large = nullptr;
  size_t liveBlocks = 0;
};
