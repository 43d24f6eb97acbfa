/*
 * Hands out memory in size classes, carved from pages that grow by doubling, and keeps freed
 * blocks in one list per class for reuse. Sizes beyond the classes get their own heap block in a
 * doubly linked list. Eight bytes before each block from alloc hold its class or LARGE, from which
 * getSize, realloc and free learn how to treat it. releaseAll drops pages and large blocks
 * together.
 */
#include "blk_bufferArena.h"
#include <string.h>
#if defined(__SANITIZE_ADDRESS__)
#define BLK_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BLK_ARENA_ASAN 1
#endif
#endif
#ifdef BLK_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#define BLK_ARENA_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define BLK_ARENA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#endif
#ifndef BLK_ARENA_POISON
#define BLK_ARENA_POISON(p, n) ((void)(p), (void)(n))
#define BLK_ARENA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// Also used on large blocks, so tag must remain the last 8 bytes of LargeNode.
static uint64_t &tag_of(void *p) { return static_cast<uint64_t *>(p)[-1]; }

void *BlkBufferArena::carve(uint32_t cls)
{
  const size_t need = 8 + classSize(cls);
  if (size_t(pageEnd - pageCur) < need)
  {
    // The page's tail is left unused; pages double up to the largest size.
    size_t sz = nextPageSize;
    while (sz < need + sizeof(Page))
      sz *= 2;
    // Grows by one step for each new page, even when the request above needed a bigger one.
    if (nextPageSize < LAST_PAGE)
      nextPageSize *= 2;
    Page *pg = static_cast<Page *>(memalloc(sz));
    pg->next = pages;
    pg->size = sz;
    pages = pg;
    pageCur = reinterpret_cast<char *>(pg + 1);
    pageEnd = reinterpret_cast<char *>(pg) + sz;
  }
  // The 8 bytes skipped here are for the tag, which alloc fills in.
  char *p = pageCur + 8;
  pageCur += need;
  return p;
}

void *BlkBufferArena::allocLarge(size_t size)
{
  LargeNode *n = static_cast<LargeNode *>(memalloc(sizeof(LargeNode) + size));
  n->prev = nullptr;
  n->next = large;
  n->size = size;
  n->tag = LARGE;
  if (large)
    large->prev = n;
  large = n;
  return n + 1;
}

void *BlkBufferArena::alloc(size_t size)
{
  const uint32_t cls = classOf(size);
  liveBlocks++;
  if (cls == LARGE)
    return allocLarge(size);
  void *p;
  if (FreeBlock *f = freeLists[cls])
  {
    // Under AddressSanitizer a block on a free list is poisoned, so that a use after free shows.
    BLK_ARENA_UNPOISON(f, classSize(cls));
    // The link lies inside the block, so it can be read only once the block is no longer poisoned.
    freeLists[cls] = f->next;
    p = f;
  }
  else
    p = carve(cls);
  tag_of(p) = cls;
  return p;
}

size_t BlkBufferArena::getSize(void *p)
{
  if (!p)
    return 0;
  const uint64_t tag = tag_of(p);
  return tag == LARGE ? (static_cast<LargeNode *>(p) - 1)->size : classSize(uint32_t(tag));
}

void *BlkBufferArena::allocAligned(size_t size, size_t alignment)
{
  return alignment <= 8 ? alloc(size) : memalloc_aligned_default(size, alignment);
}

void BlkBufferArena::freeAligned(void *p) { memfree_aligned_default(p); }

void *BlkBufferArena::realloc(void *p, size_t size)
{
  if (!p)
    return alloc(size);
  if (!size)
  {
    free(p);
    return nullptr;
  }
  const size_t old = getSize(p);
  // A small block is kept while the new size falls in the same class; a large one is always copied
  // to a new block.
  if (classOf(size) != LARGE && classOf(size) == classOf(old))
    return p;
  void *n = alloc(size);
  memcpy(n, p, old < size ? old : size);
  free(p);
  return n;
}

void BlkBufferArena::free(void *p)
{
  if (!p)
    return;
  liveBlocks--;
  const uint64_t tag = tag_of(p);
  if (tag == LARGE)
  {
    LargeNode *n = static_cast<LargeNode *>(p) - 1;
    if (n->prev)
      n->prev->next = n->next;
    else
      large = n->next;
    if (n->next)
      n->next->prev = n->prev;
    memfree_anywhere(n);
    return;
  }
  FreeBlock *f = static_cast<FreeBlock *>(p);
  // The link overwrites the block's first bytes, so it must be stored before the poisoning below.
  // The tag lies in front of that range.
  f->next = freeLists[tag];
  freeLists[tag] = f;
  BLK_ARENA_POISON(f, classSize(uint32_t(tag)));
}

void BlkBufferArena::releaseAll()
{
  while (large)
  {
    LargeNode *n = large;
    large = n->next;
    memfree_anywhere(n);
  }
  while (pages)
  {
    Page *pg = pages;
    pages = pg->next;
    // The whole page is unpoisoned before it goes back to the heap, since blocks on the free lists
    // are still marked.
    BLK_ARENA_UNPOISON(pg, pg->size);
    memfree_anywhere(pg);
  }
  // The lists point into the pages just freed. Clearing them and the page bounds makes the next
  // small alloc fetch a new page.
  memset(freeLists, 0, sizeof(freeLists));
  pageCur = pageEnd = nullptr;
  nextPageSize = FIRST_PAGE;
  liveBlocks = 0;
}
