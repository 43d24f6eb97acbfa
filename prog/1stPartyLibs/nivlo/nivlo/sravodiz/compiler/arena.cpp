#include "arena.h"
#include <debug/tmv_fatal.h>
#include <stdlib.h>

namespace SQCompilation
{
void compiler_usage_fault(const char *file, int line, const char *func, const char *cond)
{
  if (tmv_assert_failed(false, file, line, func, cond, nullptr))
    __builtin_trap();
  // Going on would read a node as the wrong class or write outside a piece.
  tmv_fatal_at(file, line, "compiler usage error: %s", cond);
  abort();
}
} // namespace SQCompilation

uint8_t *Arena::allocateInNewChunk(size_t size)
{
  constexpr size_t header = sizeof(Chunk);
  static_assert(header % 8 == 0, "chunk data starts aligned to 8");
  if (__builtin_expect(size > SIZE_MAX - header - 7, 0))
    return static_cast<uint8_t *>(sq_vm_malloc(allocContext, SIZE_MAX)); // out of memory: does not return
  size = (size + 7) & ~size_t(7);
  if (chunks && chunks->left() >= size)
    return chunks->allocate(size);

  size_t capacity = size > chunkSize ? size : size_t(chunkSize);
  // Chunks of the usual size come from the blocks the context keeps for arenas.
  void *block = capacity == chunkSize ? sq_vm_alloc_arena_block(allocContext, capacity + header)
                                      : sq_vm_malloc(allocContext, capacity + header);
  SQ_COMPILER_CHECK(block, "block");
  Chunk *c = static_cast<Chunk *>(block);
  c->next = chunks;
  c->start = c->cursor = reinterpret_cast<uint8_t *>(c) + header;
  c->capacity = capacity;
  c->blockSize = capacity + header;
  chunks = c;
  return c->allocate(size);
}

bool Arena::growInPlace(uint8_t *p, size_t oldSize, size_t newSize)
{
  oldSize = (oldSize + 7) & ~size_t(7);
  newSize = (newSize + 7) & ~size_t(7);
  if (!chunks || p + oldSize != chunks->cursor || newSize < oldSize || chunks->left() < newSize - oldSize)
    return false;
  chunks->cursor += newSize - oldSize;
  return true;
}

void Arena::release()
{
  Chunk *c = chunks;
  while (c)
  {
    Chunk *next = c->next;
    if (c->capacity == chunkSize)
      sq_vm_free_arena_block(allocContext, c, c->blockSize);
    else
      sq_vm_free(allocContext, c, c->blockSize);
    c = next;
  }
  chunks = nullptr;
}
