// Recursive copying, moving and removing of folders by engine file name.
#include "fileLayerInternal.h"
#include <debug/tmv_log.h>
#include <sys/stat.h>
#include <sys/time.h>

using namespace fileinternal;

namespace
{
bool is_dot_entry(const char *n) { return !strcmp(n, ".") || !strcmp(n, ".."); }

bool sub_name(char (&buf)[DD_MAX_PATH], const char *folder, const char *name) { return join_name(buf, folder, "/", name); }

// Calls fn(name, is_folder) for every entry of folder, folders included; stops when fn returns false.
template <typename Fn>
bool for_each_entry(const char *folder, Fn &&fn)
{
  char mask[DD_MAX_PATH];
  if (!sub_name(mask, folder, "*"))
    return false;
  alefind_t fd;
  bool ok = true;
  for (bool more = dd_find_first(mask, DA_SUBDIR, &fd); more && ok; more = dd_find_next(&fd))
    if (!is_dot_entry(fd.name))
      ok = fn((const char *)fd.name, (fd.attr & DA_SUBDIR) != 0);
  dd_find_close(&fd);
  return ok;
}
// True when dst already names the disk file that the open handle reads.
bool same_disk_file(df_handle in, const char *dst)
{
  struct stat a, b;
  FILE *fp = file_of(in);
  if (!fp || fstat(fileno(fp), &a) != 0)
    return false;
  const char *real = df_get_real_name(dst);
  return real && stat(real, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
} // namespace

namespace tmv
{
bool copy_file(const char *src, const char *dst)
{
  if (!src || !dst || !dd_file_exist(src) || !dd_mkpath(dst))
    return false;
  df_handle in = df_open(src, DF_READ);
  if (!in)
    return false;
  if (same_disk_file(in, dst))
  {
    // Opening the target for writing would empty the source before a byte is read.
    logerr("copy_file: '%s' and '%s' are the same file", src, dst);
    df_close(in);
    return false;
  }
  df_handle out = df_open(dst, DF_WRITE | DF_CREATE);
  if (!out)
  {
    df_close(in);
    return false;
  }
  char buf[4096];
  int left = df_length(in);
  bool ok = left >= 0;
  while (ok && left > 0)
  {
    int n = left < int(sizeof(buf)) ? left : int(sizeof(buf));
    ok = df_read(in, buf, n) == n && df_write(out, buf, n) == n;
    left -= n;
  }
  ok &= df_close(out) == 0;
  DfStat st;
  if (ok && df_fstat(in, &st) == 0 && st.atime != -1 && st.mtime != -1)
    if (const char *real = df_get_real_name(dst))
    {
      struct timeval tv[2] = {{time_t(st.atime), 0}, {time_t(st.mtime), 0}};
      utimes(real, tv);
    }
  df_close(in);
  return ok;
}

bool copy_folder(const char *src, const char *dst)
{
  if (!src || !dst || !dd_dir_exist(src))
    return false;
  if (!dd_dir_exist(dst))
    dd_mkdir(dst);
  bool ok = true;
  for_each_entry(src, [&](const char *name, bool folder) {
    char s[DD_MAX_PATH], d[DD_MAX_PATH];
    if (!sub_name(s, src, name) || !sub_name(d, dst, name))
      ok = false;
    else
      ok &= folder ? copy_folder(s, d) : copy_file(s, d);
    return true;
  });
  return ok;
}

bool remove_dirtree(const char *path)
{
  if (!path || !*path)
    return false;
  const char *real = df_get_real_folder_name(path);
  char folder[DD_MAX_PATH];
  if (!real || !join_name(folder, real))
    return false;
  bool ok = for_each_entry(folder, [&](const char *name, bool is_folder) {
    char sub[DD_MAX_PATH];
    return sub_name(sub, folder, name) && (is_folder ? remove_dirtree(sub) : dd_erase(sub));
  });
  return ok && dd_rmdir(folder);
}

bool move_folder(const char *src, const char *dst)
{
  if (!src || !dst)
    return false;
  if (dd_rename(src, dst))
    return true;
  if (!copy_folder(src, dst))
    return false;
  if (remove_dirtree(src))
    return true;
  // Part of the source may be gone already: the copy at the destination is the only complete one.
  logerr("move_folder: '%s' was copied to '%s' but could not be removed", src, dst);
  return false;
}
} // namespace tmv
