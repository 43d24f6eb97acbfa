#include "zv_largeBytes.h"
#include "zv_nodeList.h"
#include "zv_poolRegions.h"
#include <mutex>
#include <stdint.h>
#include <sys/mman.h>

namespace
{
using zv_pool_regions::KEPT_MAX;
using zv_pool_regions::SLAB_SIZE;

// Regions are aligned to their size, so a slab finds its region by masking its address. The region's first
// slab holds its header (only the first cache line of it is touched).
constexpr size_t REGION_SIZE = 8u << 20;
constexpr unsigned SLABS = (unsigned)(REGION_SIZE / SLAB_SIZE) - 1;

struct FreeSlab
{
  FreeSlab *next;
};

struct Region
{
  Region *prev, *next; // in partial (some slabs given out, some not) or whole (none given out)
  FreeSlab *free;      // slabs given back
  unsigned used;       // slabs given out
  unsigned untouched;  // slabs at the end never given out yet
};

std::mutex lock;
zv_pool::NodeList<Region> partial, whole; // full regions are on no list
size_t kept = 0, mapped = 0;

Region *map_region()
{
  // Mapped at twice the size, then cut to the aligned region inside.
  void *mem = mmap(nullptr, 2 * REGION_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED)
    return nullptr;
  const uintptr_t start = (uintptr_t)mem, base = (start + REGION_SIZE - 1) & ~(uintptr_t)(REGION_SIZE - 1);
  if (base > start)
    munmap(mem, base - start);
  if (start + 2 * REGION_SIZE > base + REGION_SIZE)
    munmap(reinterpret_cast<void *>(base + REGION_SIZE), start + 2 * REGION_SIZE - (base + REGION_SIZE));
  zv_value::advise_huge_pages(reinterpret_cast<void *>(base), REGION_SIZE);
  Region *r = reinterpret_cast<Region *>(base);
  r->free = nullptr;
  r->used = 0;
  r->untouched = SLABS;
  mapped += REGION_SIZE;
  return r;
}
} // namespace

void *zv_pool_regions::take_slab()
{
  std::lock_guard<std::mutex> guard(lock);
  // Regions in use first, so that the wholly free ones can stay so.
  Region *r = partial.head;
  if (!r && (r = whole.head) != nullptr)
  {
    whole.remove(r);
    kept -= REGION_SIZE;
    partial.push(r);
  }
  if (!r)
  {
    if (!(r = map_region()))
      return nullptr;
    partial.push(r);
  }
  void *slab;
  if (FreeSlab *f = r->free)
  {
    r->free = f->next;
    slab = f;
  }
  else
    slab = reinterpret_cast<char *>(r) + (size_t)(1 + SLABS - r->untouched--) * SLAB_SIZE;
  if (++r->used == SLABS)
    partial.remove(r);
  return slab;
}

void zv_pool_regions::give_slab(void *slab) noexcept
{
  Region *r = reinterpret_cast<Region *>((uintptr_t)slab & ~(uintptr_t)(REGION_SIZE - 1));
  FreeSlab *f = static_cast<FreeSlab *>(slab);
  std::lock_guard<std::mutex> guard(lock);
  f->next = r->free;
  r->free = f;
  if (r->used-- == SLABS)
    partial.push(r);
  if (r->used)
    return;
  partial.remove(r);
  if (kept + REGION_SIZE > KEPT_MAX)
  {
    mapped -= REGION_SIZE;
    munmap(r, REGION_SIZE);
    return;
  }
  r->free = nullptr; // given out in address order again
  r->untouched = SLABS;
  whole.push(r);
  kept += REGION_SIZE;
}

size_t zv_pool_regions::kept_bytes()
{
  std::lock_guard<std::mutex> guard(lock);
  return kept;
}

size_t zv_pool_regions::mapped_bytes()
{
  std::lock_guard<std::mutex> guard(lock);
  return mapped;
}
