// A cross-process shared-memory area in which the vromfs loaders keep unpacked dumps, keyed by file name and
// content digest: a small record table followed by data blocks. The area and its mutex are made by the
// host; the loaders use it once it is installed with set_vromfs_shared_mem_storage.
#pragma once
#include <osApiWrappers/tmv_globalMutex.h>
#include <stddef.h>
#include <stdint.h>

class IMemAlloc;
class WinCritSec;

struct GlobalSharedMemStorage
{
  static constexpr uint32_t TAG_VROM = 0x4D4F5256; // "VROM": a complete patched image
  static constexpr uint32_t TAG_VROI = 0x494F5256; // "VROI": an unpacked body indexed by each process
  static constexpr size_t PAGE = 4096;
  static constexpr int MAX_NAME = 231;

  struct Area
  {
    uint64_t creatorAddr; // where the creating process mapped the area
    uint64_t capacity;
    uint32_t reserved0;
    int32_t maxRecords;
    uint64_t used;
    int32_t recCount;
    uint8_t reserved1[28];
  };
  struct Record
  {
    uint64_t block; // offset from the area start (single region) or address (allocator mode); 0 = free
    uint32_t size;
    int32_t allocated;
    uint32_t tag;
    int16_t refCount;
    int16_t ready; // 1 once filled and verified; -1 when the filling failed
    char name[232];
  };
  static_assert(sizeof(Area) == 64 && sizeof(Record) == 256);

  Area *area = nullptr;
  global_mutex_t mutex = nullptr;   // cross-process lock, or none
  IMemAlloc *blockAlloc = nullptr;  // none: blocks are carved from the area itself
  WinCritSec *critSec = nullptr;    // the lock when there is no named mutex

  class ScopedLock
  {
  public:
    explicit ScopedLock(const GlobalSharedMemStorage &s);
    ~ScopedLock() { release(); }
    ScopedLock(const ScopedLock &) = delete;
    ScopedLock &operator=(const ScopedLock &) = delete;
    void release();

  private:
    global_mutex_t m;
    WinCritSec *cs;
  };

  // A new block (reference 1, not ready), or null; for an existing record of this tag and name, null, and
  // with `existing` given and the same size, the existing block (with a reference) once it is ready.
  void *allocPtr(const char *name, unsigned tag, size_t size, void **existing);
  void releasePtr(unsigned tag, void *block);
  // Marks a block as ready (its contents verified) and makes it read-only.
  void publishPtr(void *block);
  // Gives up a block whose filling failed: waiters stop waiting and the record is no longer found.
  void abandonPtr(unsigned tag, void *block);

  bool isDirect() const { return area && area->creatorAddr == uint64_t(uintptr_t(area)); }
  size_t headerBlockSize() const;
  // The record holding `p` (a block start, or with `inside` any byte in it), or null.
  Record *findRecord(const void *p, bool inside) const;
  void *blockOf(const Record &r) const;

  // Lays out an empty area for its creator (the first `used` offset follows the header block).
  static void initArea(void *mem, size_t capacity, int max_records);

private:
  bool sane() const;
  void setHeaderWritable(bool writable) const;
  Record *recs() const { return (Record *)(area + 1); }
  void *waitReady(Record *r, const char *name, unsigned tag);
};

// Installs (null: removes) the storage used by the vromfs loaders; not locked.
void set_vromfs_shared_mem_storage(GlobalSharedMemStorage *storage);
GlobalSharedMemStorage *get_vromfs_shared_mem_storage();
