// Joining names into the layer's fixed buffers, and the readable-file test shared by the lookups.
#include "fileLayerInternal.h"
#include <debug/tmv_log.h>
#include <sys/stat.h>

namespace fileinternal
{
bool join_name(char (&buf)[DD_MAX_PATH], const char *a, const char *b, const char *c)
{
  size_t la = strlen(a), lb = strlen(b), lc = strlen(c);
  if (la + lb + lc >= DD_MAX_PATH)
  {
    logerr("path of %d characters exceeds the limit of %d: '%s%s%s'", int(la + lb + lc), DD_MAX_PATH - 1, a, b, c);
    buf[0] = 0;
    return false;
  }
  memcpy(buf, a, la);
  memcpy(buf + la, b, lb);
  memcpy(buf + la + lb, c, lc + 1);
  return true;
}

bool is_readable_file(const char *path)
{
  struct stat st;
  return stat(path, &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH));
}
} // namespace fileinternal
