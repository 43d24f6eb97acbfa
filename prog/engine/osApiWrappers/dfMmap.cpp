// Read-only memory mapping of open files; entries already in memory are handed out in place.
#include "fileLayerInternal.h"
#include <sys/mman.h>
#include <unistd.h>

using namespace fileinternal;

const void *df_mmap(df_handle h, int *out_file_len, int length, int offset)
{
  if (!h)
    return nullptr;
  int fileLen = df_length(h);
  if (out_file_len)
    *out_file_len = fileLen;
  if (offset < 0)
    return nullptr;
  RomFileReader *r = slot_of(h);
  if (r && !r->pack)
    return offset < r->size ? r->data + offset : nullptr;
  if (offset >= fileLen)
    return nullptr;
  if (length <= 0 || length > fileLen - offset)
    length = fileLen - offset;
  int64_t fileOfs = int64_t(offset) + (r ? r->baseOfs : 0);
  int64_t aligned = fileOfs & ~int64_t(getpagesize() - 1);
  size_t lead = size_t(fileOfs - aligned);
  void *p = mmap(nullptr, lead + size_t(length), PROT_READ, MAP_SHARED, fileno(r ? r->pack : (FILE *)h), aligned);
  return p == MAP_FAILED ? nullptr : (const char *)p + lead;
}

// True when p lies in the data of an open in-memory reader slot (a mapping that df_mmap handed out in place).
static bool inside_open_slot(const void *p)
{
  WinAutoLock lk(RomFileReader::critSec);
  for (const RomFileReader &r : RomFileReader::rdPool)
    if (r.size >= 0 && !r.pack && r.data && (const char *)p >= r.data && (const char *)p < r.data + r.size)
      return true;
  return false;
}

int df_unmap(const void *p, int length)
{
  if (!p || inside_open_slot(p))
    return 0;
  uintptr_t start = uintptr_t(p) & ~uintptr_t(getpagesize() - 1);
  return munmap((void *)start, uintptr_t(p) + size_t(length) - start);
}
