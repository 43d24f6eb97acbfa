// Changing and testing the file system by engine file name: erase, rename, folders and existence tests.
#include "fileLayerInternal.h"
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fileinternal;

namespace
{
enum class NameClass
{
  Mounted,
  Absolute,
  Relative,
};

NameClass classify(const char *name)
{
  if (*name == '%')
    return NameClass::Mounted;
  return is_absolute_name(name) ? NameClass::Absolute : NameClass::Relative;
}

// Splits a mounted or relative name into mount path and rest.
const char *split_mount(const char *name, const char *&mount)
{
  mount = "";
  return *name == '%' ? dd_resolve_named_mount_in_path(name, mount) : name;
}

bool is_folder(const char *path)
{
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates every folder of path after `start`, then the path itself; an existing last folder is success, a
// file of that name is not.
bool make_folders(char *path, size_t start)
{
  // The search begins at start, so the base path itself must exist already. For "base/a/b" with
  // start 5, "base/a" is made here and "base/a/b" below.
  for (char *p = strchr(path + start, '/'); p; p = strchr(p + 1, '/'))
  {
    *p = 0;
    size_t len = p - path;
    // Skips an empty prefix (a leading slash) and a longer one that ends in ':'. The result is
    // ignored: the folder may well exist, and a real failure shows in the last mkdir().
    if (len && (len < 2 || path[len - 1] != ':'))
      mkdir(path, 0777);
    *p = '/';
  }
  if (!*path)
    return true;
  return mkdir(path, 0777) == 0 || (errno == EEXIST && is_folder(path));
}


// Copies an absolute name into buf and normalises it; false when it is too long.
bool simplified_copy(char (&buf)[DD_MAX_PATH], const char *name)
{
  if (!join_name(buf, name))
    return false;
  dd_simplify_fname_c(buf);
  return true;
}
} // namespace

bool dd_erase(const char *name)
{
  if (!name || !*name)
    return false;
  name = skip_dot_slash(name);
  if (classify(name) == NameClass::Absolute)
  {
    bool ok = remove(name) == 0;
    if (ok && tmv_on_file_was_erased)
      tmv_on_file_was_erased(name);
    return ok;
  }
  const char *mount;
  const char *rest = split_mount(name, mount);
  // Only the first match in base path order is removed; copies under later base paths stay.
  // remove() also deletes an empty folder.
  return walk_base_paths(mount, rest, Norm::AfterBase, false, [](const char *path) {
    if (remove(path) != 0)
      return false;
    if (tmv_on_file_was_erased)
      tmv_on_file_was_erased(path);
    return true;
  });
}

bool dd_rename(const char *from, const char *to)
{
  if (!from || !to || !*from || !*to)
    return false;
  from = skip_dot_slash(from);
  to = skip_dot_slash(to);
  if (classify(from) == NameClass::Absolute)
    return rename(from, to) == 0;
  const char *fromMount, *toMount;
  const char *fromRest = split_mount(from, fromMount);
  const char *toRest = split_mount(to, toMount);
  // Each round joins both names to the same base path. The first rename that succeeds ends the
  // loop, and a base path that makes either name too long is passed over.
  for (int i = 0; i < DF_MAX_BASE_PATH_NUM && df_base_path[i]; i++)
  {
    char src[DD_MAX_PATH], dst[DD_MAX_PATH];
    if (!join_name(src, df_base_path[i], fromMount, fromRest) || !join_name(dst, df_base_path[i], toMount, toRest))
      continue;
    dd_simplify_fname_c(src);
    dd_simplify_fname_c(dst);
    if (rename(src, dst) == 0)
      return true;
  }
  return false;
}

bool dd_mkdir(const char *path)
{
  if (!path || !*path)
    return false;
  path = skip_dot_slash(path);
  if (classify(path) == NameClass::Absolute)
  {
    char buf[DD_MAX_PATH];
    return simplified_copy(buf, path) && make_folders(buf, 0);
  }
  const char *mount;
  const char *rest = split_mount(path, mount);
  char buf[DD_MAX_PATH];
  // Loops here rather than in walk_base_paths, because make_folders needs a buffer it can write to
  // and the length of the base path.
  for (int i = 0; i < DF_MAX_BASE_PATH_NUM && df_base_path[i]; i++)
  {
    size_t baseLen = strlen(df_base_path[i]);
    if (!join_name(buf, df_base_path[i], mount, rest))
      continue;
    // Only the part after the base path is normalised, so baseLen stays a valid offset for
    // make_folders.
    dd_simplify_fname_c(buf + baseLen);
    if (make_folders(buf, baseLen))
      return true;
  }
  return false;
}

bool dd_rmdir(const char *path)
{
  if (!path || !*path)
    return false;
  path = skip_dot_slash(path);
  if (classify(path) == NameClass::Absolute)
  {
    char buf[DD_MAX_PATH];
    return simplified_copy(buf, path) && rmdir(buf) == 0;
  }
  const char *mount;
  const char *rest = split_mount(path, mount);
  // rmdir() refuses a folder that is not empty, and the walk then tries the next base path.
  return walk_base_paths(mount, rest, Norm::AfterBase, false, [](const char *p) { return rmdir(p) == 0; });
}

// Looks on the disk only: a folder that exists just inside a mounted image is not found.
bool dd_dir_exist(const char *path)
{
  if (!path || !*path)
    return false;
  path = skip_dot_slash(path);
  if (classify(path) == NameClass::Absolute)
    return is_folder(path);
  const char *mount;
  const char *rest = split_mount(path, mount);
  return walk_base_paths(mount, rest, Norm::None, true, is_folder);
}

// In a walk over the base paths, a name refused by the hook rules out that base path alone; the
// later ones are still tried.
static bool may_open(const char *name)
{
  return (!tmv_on_file_pre_open || tmv_on_file_pre_open(name)) && !starts_with(name, "asset://");
}

bool dd_file_exist(const char *name)
{
  if (!name)
    return false;
  name = skip_dot_slash(name);
  if (starts_with(name, "b64://"))
    return true;
  size_t len = strlen(name);
  // The empty name is ruled out first, since name[len - 1] would otherwise read before the string.
  if (!len || starts_with(name, "asset://") || name[len - 1] == '/' || name[len - 1] == '\\')
    return false;
  // Images are asked before the disk whatever vromfs_first_priority says, as a hit in either place
  // is enough.
  if (vromfs_get_file_data(name))
    return true; // the handle gives the table's read lock back here
  if (classify(name) == NameClass::Absolute)
  {
    char buf[DD_MAX_PATH];
    return simplified_copy(buf, name) && may_open(buf) && is_readable_file(buf);
  }
  const char *mount;
  const char *rest = split_mount(name, mount);
  return walk_base_paths(mount, rest, Norm::None, true,
    [](const char *path) { return may_open(path) && is_readable_file(path); });
}

// Makes the folder that is to hold a file: "out/logs/a.txt" leads to dd_mkdir("out/logs").
bool dd_mkpath(const char *path)
{
  if (!path || !*path || starts_with(path, "b64://") || starts_with(path, "asset://"))
    return false;
  char buf[DD_MAX_PATH];
  if (!simplified_copy(buf, path))
    return false;
  char *slash = strrchr(buf, '/');
  if (!slash)
    return true;
  *slash = 0;
  // "/a.txt" leaves an empty string here, the root, which needs no making. A folder found under
  // one base path is enough; it is not made under the others.
  if (!*buf || dd_dir_exist(buf))
    return true;
  return dd_mkdir(buf);
}
