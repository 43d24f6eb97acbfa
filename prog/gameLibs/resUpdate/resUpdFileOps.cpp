// The patcher's file operations: copying a range between open files, closing a written file, and putting a
// rebuilt file in place.
#include "resUpdInternal.h"
#include <ioSys/tmv_fileIo.h>
#include <osApiWrappers/tmv_direct.h>
#include <osApiWrappers/tmv_files.h>
#include <errno.h>
#include <unistd.h>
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

// A disk file's handle is its C stream (bit 0 clear).
static bool is_disk_file(void *h) { return h && !(uintptr_t(h) & 1); }

bool resupd::copy_file_range_at(void *src, int64_t from, void *dst, int64_t to, int64_t count)
{
  if (is_disk_file(src) && is_disk_file(dst))
  {
    // By descriptor with explicit offsets: the streams must be unbuffered, or they would hold stale bytes.
    const int in = fileno((FILE *)src), out = fileno((FILE *)dst);
    while (count > 0)
    {
      loff_t a = from, b = to;
      const ssize_t n = copy_file_range(in, &a, out, &b, size_t(count), 0);
      if (n == 0)
        return false; // the source ended
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
      {
        // A file system that cannot copy in the kernel gets the plain copy below.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
          return false;
        break;
      }
      from += n, to += n, count -= n;
    }
    if (count == 0)
      return true;
  }
  return df_seek_to(src, int(from)) == 0 && df_seek_to(dst, int(to)) == 0 &&
         safe_copy_file_to_file(src, dst, int(count));
}

void resupd::unbuffer_file(void *h)
{
  if (is_disk_file(h))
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
