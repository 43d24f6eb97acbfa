// Owning handles of libzip archives and archive entries.
#pragma once
#include <zip.h>
#include <zovix2/zv_sysHandle.h>

struct ZvZipFClose
{
  void operator()(zip_file_t *f) const
  {
    if (f)
      zip_fclose(f);
  }
};

struct ZvZipClose
{
  void operator()(zip_t *z) const
  {
    if (z)
      zip_discard(z); // opened read-only: nothing to write back
  }
};

using ZvZipFileHandle = ZvSysHandle<zip_file_t *, ZvZipFClose>;
using ZvZipHandle = ZvSysHandle<zip_t *, ZvZipClose>;
