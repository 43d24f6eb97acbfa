// Resolving an engine file name to the disk file, folder or image entry that a read would use.
#include "fileLayerInternal.h"
#include <sys/stat.h>

using namespace fileinternal;

namespace
{
thread_local char resolved[DD_MAX_PATH];

bool is_folder(const char *path)
{
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool found_on_disk(const char *path, bool folder)
{
  if (folder)
    return is_folder(path);
  return (!tmv_on_file_pre_open || tmv_on_file_pre_open(path)) && !starts_with(path, "asset://") &&
         is_readable_file(path);
}

bool in_images(const char *name) { return bool(vromfs_get_file_data_one(name)); }

// The argument itself when the text equals it, so that callers can compare pointers.
const char *result(const char *name, const char *found) { return strcmp(found, name) == 0 ? name : found; }

// Looks the name up in the images under every used base path, then (when no base path was empty) on its own.
const char *find_in_images(const char *mount, const char *rest)
{
  bool emptyBase = false;
  for (int i = 0; i < DF_MAX_BASE_PATH_NUM && df_base_path[i]; i++)
  {
    const char *base = df_base_path[i];
    emptyBase |= !*base;
    if (!*base && !*mount)
    {
      if (in_images(rest))
        return rest;
      continue;
    }
    if (!join_name(resolved, base, mount, rest))
      continue;
    dd_simplify_fname_c(resolved);
    if (in_images(resolved))
      return resolved;
  }
  if (emptyBase)
    return nullptr;
  if (!*mount)
    return in_images(rest) ? rest : nullptr;
  if (!join_name(resolved, mount, rest))
    return nullptr;
  dd_simplify_fname_c(resolved);
  return in_images(resolved) ? resolved : nullptr;
}

const char *get_real_name(const char *name, bool folder, bool images)
{
  if (!name)
    return nullptr;
  images &= !folder;
  if (is_absolute_name(name))
  {
    if (!join_name(resolved, name))
      return nullptr;
    dd_simplify_fname_c(resolved);
    if ((images && in_images(resolved)) || found_on_disk(resolved, folder))
      return result(name, resolved);
    return nullptr;
  }
  const char *mount = "";
  const char *rest = dd_resolve_named_mount_in_path(name, mount);
  if (images && vromfs_first_priority)
    if (const char *found = find_in_images(mount, rest))
      return result(name, found);
  const char *found = nullptr;
  walk_base_paths(mount, rest, Norm::Whole, true, [&](const char *path) {
    if (!found_on_disk(path, folder))
      return false;
    found = path == rest ? rest : (strcpy(resolved, path), resolved);
    return true;
  });
  if (!found && images && !vromfs_first_priority)
    found = find_in_images(mount, rest);
  return found ? result(name, found) : nullptr;
}
} // namespace

const char *df_get_real_name(const char *name) { return get_real_name(name, false, false); }
const char *df_get_real_folder_name(const char *name) { return get_real_name(name, true, false); }
const char *df_get_abs_fname(const char *name) { return get_real_name(name, false, true); }
