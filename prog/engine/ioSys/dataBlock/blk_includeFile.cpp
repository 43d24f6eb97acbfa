/*
 * Reads an include file through the df_ file calls, with one handle that a new open, close or the
 * destructor gives back.
 */
#include "blk_include.h"
#include <osApiWrappers/tmv_files.h>

namespace dblk
{
bool IncludeFile::open(const char *name, bool robust)
{
  close();
  handle = df_open(name, robust ? DF_READ | DF_NO_MISSING_HOOK : DF_READ);
  return handle != nullptr;
}

int64_t IncludeFile::length() { return handle ? df_length(handle) : -1; }

int64_t IncludeFile::read(char *dst, uint32_t n)
{
  if (!handle)
    return -1;
  int64_t total = 0;
  while (total < n)
  {
    const int got = df_read(handle, dst + total, int(n - total));
    // A short read is followed by another for the rest; zero or an error ends the loop with the
    // bytes so far.
    if (got <= 0)
      break;
    total += got;
  }
  return total;
}

VirtualRomFsData *IncludeFile::image() const { return handle ? df_get_vromfs_for_file_ptr(handle) : nullptr; }

void IncludeFile::close()
{
  if (handle)
    df_close(handle);
  handle = nullptr;
}
} // namespace dblk
