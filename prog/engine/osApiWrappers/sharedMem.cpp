// Shared-memory objects mapped read-write, with the owner and size of existing objects checked.
#include <osApiWrappers/tmv_sharedMem.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static constexpr size_t MAX_SHM_NAME = 254;
static constexpr size_t PLACEMENT_RESERVE = size_t(16) << 20;

// Builds the "/name" form passed to shm_open. len counts the added slash, so a name of 253
// characters gives 254 and fits with its terminator, while one of 254 is refused. The tests after
// the assertions refuse a bad name even where execution continues past them.
static bool make_shm_name(const char *shared_mem_fname, char (&out)[MAX_SHM_NAME + 1])
{
  G_ASSERT(shared_mem_fname && *shared_mem_fname);
  if (!shared_mem_fname || !*shared_mem_fname)
    return false;
  G_ASSERT_TEXT(strchr(shared_mem_fname, '/') == nullptr, "strchr(shared_mem_fname, '/') == NULL");
  const size_t len = strlen(shared_mem_fname) + 1;
  G_ASSERTF(len <= MAX_SHM_NAME, "shared memory name too long: %s", shared_mem_fname);
  if (strchr(shared_mem_fname, '/') || len > MAX_SHM_NAME)
    return false;
  snprintf(out, sizeof(out), "/%s", shared_mem_fname);
  return true;
}

// An object of another user (or not a plain object) is refused; so is one too small for the mapping, whose
// pages past its end would fault on access.
static bool usable_object(int fd, const char *name, size_t need_size)
{
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
  {
    logerr("shared memory %s belongs to another user; not used", name);
    return false;
  }
  if (size_t(st.st_size) < need_size)
  {
    logerr("shared memory %s holds %lld bytes, %llu expected", name, (long long)st.st_size,
      (unsigned long long)need_size);
    return false;
  }
  return true;
}

// Takes fd by reference so that a failed call leaves the caller with -1, which
// close_global_map_shared_mem skips.
static void *fail_closing(intptr_t &fd)
{
  if (fd >= 0)
    close(int(fd));
  fd = -1;
  return nullptr;
}

void *create_global_map_shared_mem(const char *shared_mem_fname, void *addr, size_t size, intptr_t &fd)
{
  fd = -1;
  char name[MAX_SHM_NAME + 1];
  if (!make_shm_name(shared_mem_fname, name))
    return nullptr;
  fd = shm_open(name, O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0)
    return fail_closing(fd);
  // Zero is passed as the needed size because a new object is empty until ftruncate sets its
  // length.
  if (!usable_object(int(fd), shared_mem_fname, 0) || ftruncate(int(fd), off_t(size)) != 0)
    return fail_closing(fd);
  // With the reserve taken, the object's mapping lands clear of the region just below the hint.
  void *reserve = mmap(nullptr, PLACEMENT_RESERVE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Without MAP_FIXED addr is only a hint, so callers must use the returned address.
  void *p = mmap(addr, size, PROT_READ | PROT_WRITE, MAP_SHARED, int(fd), 0);
  if (reserve != MAP_FAILED)
    munmap(reserve, PLACEMENT_RESERVE);
  if (p == MAP_FAILED)
    return fail_closing(fd);
  return p;
}

void *open_global_map_shared_mem(const char *shared_mem_fname, void *addr, size_t size, intptr_t &fd)
{
  fd = -1;
  char name[MAX_SHM_NAME + 1];
  if (!make_shm_name(shared_mem_fname, name))
    return nullptr;
  // No O_CREAT here: a name that does not exist yet fails instead of yielding an empty object.
  fd = shm_open(name, O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0)
    return fail_closing(fd);
  if (!usable_object(int(fd), shared_mem_fname, size))
    return fail_closing(fd);
  void *p = mmap(addr, size, PROT_READ | PROT_WRITE, MAP_SHARED, int(fd), 0);
  if (p == MAP_FAILED)
    return fail_closing(fd);
  return p;
}

void close_global_map_shared_mem(intptr_t fd, void *addr, size_t size)
{
  if (fd >= 0)
    close(int(fd));
  // The mapping outlives its descriptor, so the two are released separately; size must be the one
  // used for mapping.
  if (addr)
    munmap(addr, size);
}

void mark_global_shared_mem_readonly(void *p, size_t size, bool read_only)
{
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  // Rounds inward to whole pages, so bytes that share a page with a neighbour keep their
  // protection. With 4096-byte pages, p = 0x1100 and size = 0x3000 give start 0x2000 and end
  // 0x4000; a range holding no whole page is left alone.
  const uintptr_t start = (uintptr_t(p) + page - 1) & ~(page - 1);
  const uintptr_t end = (uintptr_t(p) + size) & ~(page - 1);
  if (!p || end <= start)
    return;
  mprotect((void *)start, end - start, read_only ? PROT_READ : (PROT_READ | PROT_WRITE));
}

void unlink_global_shared_mem(const char *name)
{
  if (name)
    shm_unlink(name);
}
