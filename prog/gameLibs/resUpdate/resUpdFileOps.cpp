// The patcher's file operations: copying a range between open files, closing a written file, and putting a
// rebuilt file in place.
#include "resUpdInternal.h"
#include <ioSys/tmv_fileIo.h>
#include <osApiWrappers/tmv_direct.h>
#include <osApiWrappers/tmv_files.h>
#include <errno.h>
#include <stdio.h>

bool resupd::safe_copy_file_to_file(void *src, void *dst, int count)
{
  constexpr int PIECE = 32768;
  char buf[PIECE];
  while (count > 0)
  {
    const int n = count < PIECE ? count : PIECE;
    if (df_read(src, buf, n) != n || df_write(dst, buf, n) != n)
      return false;
    count -= n;
  }
  return true;
}

void resupd::unbuffer_file(void *h)
{
  // A disk file's handle is its C stream (bit 0 clear).
  if (h && !(uintptr_t(h) & 1))
    setvbuf((FILE *)h, nullptr, _IONBF, 0);
}

void resupd::close_written(FullFileSaveCB &f)
{
  if (f.isOpen() && f.close() != 0)
    throw IGenSave::SaveException("close error", 0);
}

bool resupd::replace_file(const char *tmp, const char *target)
{
  dd_mkpath(target);
  if (rename(tmp, target) == 0)
    return true;
  bool ok = false;
  if (errno == EXDEV)
  {
    // Another file system: the copy is made beside the target, so that the last step is a rename there too.
    String near(0, "%s.1", target);
    ok = tmv::copy_file(tmp, near.str()) && rename(near.str(), target) == 0;
    if (!ok)
      dd_erase(near.str());
  }
  dd_erase(tmp);
  if (!ok)
    logerr("failed to replace %s", target);
  return ok;
}
