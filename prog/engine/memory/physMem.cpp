// Page blocks from anonymous mappings, listed with their sizes and counted in pages.
#include <memory/tmv_physMem.h>
#include <generic/tmv_vector.h>
#include <osApiWrappers/tmv_critsec.h>
#include <debug/tmv_fatal.h>
#include <sys/mman.h>

using namespace tamro_phys_memory;

namespace
{
struct MemBlock
{
  // The size as asked for, not rounded. Counting and unmapping both pass it through pages_of, so a
  // release undoes exactly what the allocation added.
  void *addr;
  size_t size;
};

struct TabWithLock
{
  tmv::Vector<MemBlock, tmv::MidmemAlloc> blocks;
  WinCritSec lock;
};
// The priority has this constructed before static objects that give none, so their constructors
// can already map blocks.
__attribute__((init_priority(115))) TabWithLock phys_blocks;

// Kept in pages, not bytes. Writers hold the lock; the atomic access lets the getters read without
// it.
int allocated_pages = 0, max_allocated_pages = 0;

// Rounds up: with 4096-byte pages, 1 and 4096 give 1, 4097 gives 2 and 0 gives 0.
size_t pages_of(size_t size) { return (size + PAGE_SIZE - 1) / PAGE_SIZE; }

// Under the lock.
void add_pages(intptr_t pages)
{
  const int now = __atomic_add_fetch(&allocated_pages, int(pages), __ATOMIC_RELAXED);
  // This test and the store below are separate steps. Without the lock, two threads could both
  // pass the test and the lower figure could be stored last.
  if (now > __atomic_load_n(&max_allocated_pages, __ATOMIC_RELAXED))
    __atomic_store_n(&max_allocated_pages, now, __ATOMIC_RELAXED);
}
} // namespace

void *tamro_phys_memory::alloc_phys_mem(size_t size, size_t, unsigned prot_flags, bool, bool)
{
  G_ASSERT(size != 0);
  G_ASSERT((prot_flags & (PM_PROT_GPU_READ | PM_PROT_GPU_WRITE)) == 0);
  // A size this close to SIZE_MAX would wrap round in pages_of and map far too little.
  if (size == 0 || size > SIZE_MAX - PAGE_SIZE)
    return nullptr;
  const int prot = ((prot_flags & PM_PROT_CPU_READ) ? PROT_READ : 0) | ((prot_flags & PM_PROT_CPU_WRITE) ? PROT_WRITE : 0);
  void *p = mmap(nullptr, pages_of(size) * PAGE_SIZE, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED)
    return nullptr;
  WinAutoLock g(phys_blocks.lock);
  phys_blocks.blocks.push_back({p, size});
  add_pages(intptr_t(pages_of(size)));
  return p;
}

bool tamro_phys_memory::free_phys_mem(void *p, bool ignore_unknown)
{
  if (!p)
    return true;
  {
    WinAutoLock g(phys_blocks.lock);
    auto &b = phys_blocks.blocks;
    for (uint32_t i = 0; i < b.size(); i++)
      if (b[i].addr == p)
      {
        munmap(p, pages_of(b[i].size) * PAGE_SIZE);
        add_pages(-intptr_t(pages_of(b[i].size)));
        // The last entry fills the gap, so the list keeps no order. The size must be read before
        // this line, as b[i] then describes another block.
        b[i] = b.back();
        b.pop_back();
        return true;
      }
  }
  G_ASSERTF(ignore_unknown, "phys_release: non existent block %p", p);
  return false;
}

size_t tamro_phys_memory::get_allocated_phys_mem()
{
  return size_t(__atomic_load_n(&allocated_pages, __ATOMIC_RELAXED)) * PAGE_SIZE;
}

size_t tamro_phys_memory::get_max_allocated_phys_mem()
{
  return size_t(__atomic_load_n(&max_allocated_pages, __ATOMIC_RELAXED)) * PAGE_SIZE;
}

// Rounded away from zero for both signs, so that giving back what was added brings the counter back.
void tamro_phys_memory::add_ext_allocated_phys_mem(intptr_t bytes)
{
  // With 4096-byte pages, 5000 adds 2 pages and -5000 takes 2 off; dividing the negative figure
  // directly would take off only 1.
  const intptr_t pages = bytes >= 0 ? intptr_t(pages_of(size_t(bytes))) : -intptr_t(pages_of(size_t(-bytes)));
  WinAutoLock g(phys_blocks.lock);
  add_pages(pages);
}
