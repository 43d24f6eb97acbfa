// The shared-memory record table: reserving, finding, publishing and releasing data blocks.
#include <ioSys/tmv_vromfsSharedMem.h>
#include <debug/tmv_log.h>
#include <memory/tmv_memBase.h>
#include <osApiWrappers/tmv_critsec.h>
#include <osApiWrappers/tmv_miscApi.h>
#include <osApiWrappers/tmv_sharedMem.h>
#include <string.h>

using Storage = GlobalSharedMemStorage;
// Manages named data blocks that several processes can share. An area starts with a header and a
// record table; blocks either follow it and are kept as offsets, or come from blockAlloc and are
// kept as addresses. allocPtr reserves a block with one reference and ready at 0; its creator
// fills it and then publishes (1) or abandons it (-1), while others with the same key wait. These
// calls change the table under ScopedLock, with the header writable for that moment. In offset
// mode a released block stays in the table for reuse, while blockAlloc gets its block back.
static const int LOG_SHMM = tmv_make_tag("SHMM");

// Works when PAGE is a power of two: with 4096, 5000 becomes 8192 and 8192 stays.
static size_t align_page(size_t v) { return (v + Storage::PAGE - 1) & ~(Storage::PAGE - 1); }

Storage::ScopedLock::ScopedLock(const Storage &s) : m(s.mutex), cs(s.mutex ? nullptr : s.critSec)
{
  if (m)
    global_mutex_enter(m, -1);
  else if (cs)
    cs->lock();
}

void Storage::ScopedLock::release()
{
  if (m)
    global_mutex_leave(m);
  else if (cs)
    cs->unlock();
  // Cleared so that a second release does nothing, as allocPtr lets go early while the object is
  // still in scope.
  m = nullptr;
  cs = nullptr;
}

void Storage::initArea(void *mem, size_t capacity, int max_records)
{
  auto *a = (Area *)mem;
  memset(a, 0, sizeof(Area) + sizeof(Record) * size_t(max_records));
  a->creatorAddr = uint64_t(uintptr_t(mem));
  a->capacity = capacity;
  a->maxRecords = max_records;
  a->used = align_page(sizeof(Area) + sizeof(Record) * size_t(max_records));
}

size_t Storage::headerBlockSize() const
{
  return area ? align_page(sizeof(Area) + sizeof(Record) * size_t(area->maxRecords > 0 ? area->maxRecords : 0)) : 0;
}

// The area may have been written by another process: its header must describe itself consistently.
bool Storage::sane() const
{
  if (!area || area->maxRecords <= 0 || area->maxRecords > (1 << 20))
    return false;
  size_t hdr = headerBlockSize();
  if (hdr > area->capacity || area->recCount < 0 || area->recCount > area->maxRecords)
    return false;
  return blockAlloc || (area->used >= hdr && area->used <= area->capacity);
}

void Storage::setHeaderWritable(bool writable) const { mark_global_shared_mem_readonly(area, headerBlockSize(), !writable); }

void *Storage::blockOf(const Record &r) const
{
  if (blockAlloc)
    return (void *)uintptr_t(r.block);
  // An offset record may come from another process, so a block that overlaps the header, runs past
  // the area or is smaller than its size yields null.
  if (r.block < headerBlockSize() || r.allocated < 0 || r.block + uint64_t(r.allocated) > area->capacity ||
      r.size > uint32_t(r.allocated))
    return nullptr;
  return (char *)area + r.block;
}

// Takes no lock itself. In offset mode it also finds records whose refCount is 0, since they keep
// their block.
Storage::Record *Storage::findRecord(const void *p, bool inside) const
{
  if (!sane())
    return nullptr;
  for (int i = 0; i < area->recCount; i++)
  {
    Record &r = recs()[i];
    char *b = (char *)blockOf(r);
    if (!b || (blockAlloc && !r.block))
      continue;
    if (b == p || (inside && (const char *)p >= b && (const char *)p < b + r.allocated))
      return &r;
  }
  return nullptr;
}

static bool same_name(const Storage::Record &r, const char *name)
{
  return memchr(r.name, 0, sizeof(r.name)) && strncmp(r.name, name, Storage::MAX_NAME) == 0;
}

static void fill_record(Storage::Record &r, const char *name, unsigned tag, size_t size, size_t aligned)
{
  memset(r.name, 0, sizeof(r.name));
  strncpy(r.name, name, Storage::MAX_NAME);
  r.tag = tag;
  r.size = uint32_t(size);
  r.allocated = int32_t(aligned);
  r.refCount = 1;
  // A recycled record may still say 1 or -1 here; 0 makes others wait for the new contents.
  r.ready = 0;
}

// Gives up after about 10 seconds, 1000 passes of 10 ms, or as soon as it sees that the creator
// abandoned the block. The acquire load pairs with the release store in publishPtr, so a reader
// that sees 1 also sees the contents.
void *Storage::waitReady(Record *r, const char *name, unsigned tag)
{
  for (int pass = 1; pass <= 1000; pass++)
  {
    int16_t ready = __atomic_load_n(&r->ready, __ATOMIC_ACQUIRE);
    if (ready == 1)
      return blockOf(*r);
    if (ready < 0)
      break;
    sleep_msec(10);
    if (pass > 10 && pass % 100 == 0)
      logmessage(LOG_SHMM, "waiting for %s, tag=%u data ready (%d sec)...", name, tag, pass / 100);
  }
  return nullptr;
}

// Returns a block just when it is new and the caller must fill it. A finished block comes back
// through existing instead, and failure leaves both null.
void *Storage::allocPtr(const char *name, unsigned tag, size_t size, void **existing)
{
  if (existing)
    *existing = nullptr;
  if (!area || !name || size > 0x7FFFF000)
    return nullptr;
  ScopedLock lock(*this);
  if (!sane())
    return nullptr;
  Record *rec = recs();
  // A match with refCount 0 counts too: in offset mode a released block keeps its key and contents
  // and is revived without a refill.
  for (int i = 0; i < area->recCount; i++)
    if (rec[i].tag == tag && rec[i].ready >= 0 && same_name(rec[i], name))
    {
      if (!existing || rec[i].size != size || !blockOf(rec[i]))
        return nullptr;
      setHeaderWritable(true);
      // Counted before the lock is dropped, so the record can't be recycled or trimmed during the
      // wait.
      rec[i].refCount++;
      setHeaderWritable(false);
      // publishPtr needs this lock, so waiting under it would block the creator.
      lock.release();
      if (void *b = waitReady(&rec[i], name, tag))
        *existing = b;
      else
        releasePtr(tag, blockOf(rec[i]));
      return nullptr;
    }

  const size_t aligned = align_page(size);
  const int maxRec = area->maxRecords;
  if (blockAlloc)
  {
    for (int i = 0; i < maxRec; i++)
      if (!rec[i].block)
      {
        void *b = blockAlloc->allocAligned(aligned, PAGE);
        if (!b)
          break;
        setHeaderWritable(true);
        fill_record(rec[i], name, tag, size, aligned);
        rec[i].block = uint64_t(uintptr_t(b));
        area->used += aligned;
        if (area->recCount < i + 1)
          area->recCount = i + 1;
        setHeaderWritable(false);
        return b;
      }
    logmessage(LOG_SHMM, "failed to alloc ptr in shared mem: mem(rec=%d/%d), ptr(sz=%llu)", area->recCount, maxRec,
      (unsigned long long)aligned);
    return nullptr;
  }

  const uint64_t cap = area->capacity;
  if (area->recCount)
  {
    int freeRecs = 0, best = -1;
    for (int i = 0; i < area->recCount; i++)
      freeRecs += rec[i].refCount == 0;
    for (int i = 0; i < area->recCount; i++)
    {
      Record &r = rec[i];
      if (r.refCount != 0 || r.allocated < 0 || size_t(r.allocated) < aligned || !blockOf(r))
        continue;
      // Once over 30% of the record slots are free, oversized blocks are spared. For 1 MB in a 100
      // MB area, a 5 MB block is taken with 80 MB used, as 20 + 4 is within 30, but skipped with
      // 60 MB used; a block of up to 4 MB passes either way.
      if (freeRecs * 10 > maxRec * 3)
      {
        uint64_t surplus = uint64_t(r.allocated) - aligned;
        if (!(uint64_t(r.allocated) <= 4 * aligned || (cap - area->used) + surplus <= cap * 3 / 10))
          continue;
      }
      if (best < 0 || r.allocated < rec[best].allocated)
        best = i;
    }
    if (best >= 0)
    {
      setHeaderWritable(true);
      int32_t keep = rec[best].allocated;
      fill_record(rec[best], name, tag, size, aligned);
      // The block keeps its full extent, because trimming subtracts allocated from used and the
      // sums must match.
      rec[best].allocated = keep;
      setHeaderWritable(false);
      void *b = blockOf(rec[best]);
      mark_global_shared_mem_readonly(b, size_t(keep), false);
      return b;
    }
  }

  auto fits = [&] { return area->used + aligned <= cap && area->recCount < maxRec; };
  auto nearFull = [&] { return area->used * 10 > cap * 8 || area->recCount * 10 > maxRec * 8; };
  // Blocks lie in record order, so used can shrink just by dropping records from the end: with
  // reference counts 1, 0, 1, 0, 0 the last two go and the second stays.
  if ((!fits() || nearFull()) && area->recCount && rec[area->recCount - 1].refCount == 0)
  {
    const char *trigger = nearFull() ? "near full" : "would fail";
    int n = 0;
    uint64_t bytes = 0;
    setHeaderWritable(true);
    while (area->recCount && rec[area->recCount - 1].refCount == 0)
    {
      Record &r = rec[--area->recCount];
      bytes += uint64_t(r.allocated > 0 ? r.allocated : 0);
      memset(&r, 0, sizeof(r));
      n++;
    }
    area->used = bytes > area->used - headerBlockSize() ? headerBlockSize() : area->used - bytes;
    setHeaderWritable(false);
    logmessage(LOG_SHMM, "trimmed %d trailing unused rec(s), %dK (trigger: %s), now mem %lluK/%lluK, rec=%d/%d", n,
      int(bytes / 1024), trigger, (unsigned long long)(area->used / 1024), (unsigned long long)(cap / 1024),
      area->recCount, maxRec);
  }
  if (!fits())
  {
    logmessage(LOG_SHMM, "failed to alloc ptr in shared mem: mem(rec=%d/%d,sz=%lluK), ptr(sz=%llu)", area->recCount,
      maxRec, (unsigned long long)(area->used / 1024), (unsigned long long)aligned);
    return nullptr;
  }
  setHeaderWritable(true);
  Record &r = rec[area->recCount++];
  fill_record(r, name, tag, size, aligned);
  r.block = area->used;
  area->used += aligned;
  setHeaderWritable(false);
  void *b = blockOf(r);
  mark_global_shared_mem_readonly(b, aligned, false);
  return b;
}

static char tag_ch(unsigned tag, int i)
{
  char c = char((tag >> (i * 8)) & 0xFF);
  return c ? c : ' ';
}

void Storage::releasePtr(unsigned tag, void *block)
{
  if (!area)
    return;
  ScopedLock lock(*this);
  Record *r = findRecord(block, false);
  if (!r)
    return;
  int slot = int(r - recs());
  if (r->tag != tag)
  {
    logerr("rec[%d].tag=%c%c%c%c != %c%c%c%c ptr=%p", slot, tag_ch(r->tag, 0), tag_ch(r->tag, 1), tag_ch(r->tag, 2),
      tag_ch(r->tag, 3), tag_ch(tag, 0), tag_ch(tag, 1), tag_ch(tag, 2), tag_ch(tag, 3), block);
    return;
  }
  // Reached by a second release in offset mode, where the record outlives its last reference.
  if (r->refCount <= 0)
  {
    logerr("rec[%d].tag=%c%c%c%c .refCount=%d ptr=%p", slot, tag_ch(r->tag, 0), tag_ch(r->tag, 1), tag_ch(r->tag, 2),
      tag_ch(r->tag, 3), int(r->refCount), block);
    return;
  }
  setHeaderWritable(true);
  r->refCount--;
  if (blockAlloc && r->refCount == 0)
  {
    logmessage(LOG_SHMM, "releasing ptr=%p,%dK tag=%c%c%c%c with refCount=0", block, r->allocated / 1024,
      tag_ch(tag, 0), tag_ch(tag, 1), tag_ch(tag, 2), tag_ch(tag, 3));
    // The allocator may write into the block it takes back.
    mark_global_shared_mem_readonly(block, size_t(r->allocated), false);
    blockAlloc->freeAligned(block);
    area->used -= uint64_t(r->allocated);
    memset(r, 0, sizeof(*r));
    while (area->recCount && !recs()[area->recCount - 1].block)
      area->recCount--;
  }
  setHeaderWritable(false);
}

void Storage::publishPtr(void *block)
{
  if (!area)
    return;
  ScopedLock lock(*this);
  if (Record *r = findRecord(block, false))
  {
    // The block is closed for writing before ready is set, so the creator must be done with it.
    mark_global_shared_mem_readonly(block, size_t(r->allocated), true);
    setHeaderWritable(true);
    __atomic_store_n(&r->ready, int16_t(1), __ATOMIC_RELEASE);
    setHeaderWritable(false);
  }
}

void Storage::abandonPtr(unsigned tag, void *block)
{
  if (!area)
    return;
  {
    ScopedLock lock(*this);
    Record *r = findRecord(block, false);
    if (!r || r->tag != tag)
      return;
    setHeaderWritable(true);
    __atomic_store_n(&r->ready, int16_t(-1), __ATOMIC_RELEASE);
    // Without its name the record no longer matches the key, so a later load can reserve the dump
    // afresh.
    memset(r->name, 0, sizeof(r->name));
    setHeaderWritable(false);
  }
  releasePtr(tag, block);
}
