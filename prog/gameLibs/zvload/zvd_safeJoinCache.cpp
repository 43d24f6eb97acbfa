#include "zvd_safeJoinCache.h"
#include "zvd_fileUtils.h"
#include <zovix2/zv_debug.h>
#include <errno.h>

ZvdSafeJoinCache::ZvdSafeJoinCache(const ZvPath &folder) : folder(folder)
{
  rootResolved = zvd_resolve_deepest(folder, root);
  // The folder itself, when it is one, lies inside: names straight below it need no second resolution.
  struct stat st;
  if (rootResolved && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    inside.insert(folder.str());
}

bool ZvdSafeJoinCache::refuse(const zv::string &name) const
{
  ZvDebug::out("Unsafe path %s refused", name.c_str());
  return false;
}

bool ZvdSafeJoinCache::folderInside(const ZvPath &dir)
{
  if (inside.count(dir.str()))
    return true;
  zv::string reached;
  if (!zvd_resolve_deepest(dir, reached) || !zvd_path_inside(root, reached))
    return false;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    inside.insert(dir.str()); // a missing folder may still appear as a link: not remembered
  return true;
}

bool ZvdSafeJoinCache::join(const zv::string &name, ZvPath &out, struct stat &st, bool &exists)
{
  ZvPath joined;
  if (!ZvPath::combineUntrusted(folder, name, joined))
    return false;
  if (!rootResolved)
    return refuse(name);
  exists = lstat(joined.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode))
  {
    // A link is judged by where it leads; a dangling one is refused.
    zv::string reached;
    if (!zvd_resolve_deepest(joined, reached) || !zvd_path_inside(root, reached))
      return refuse(name);
    exists = stat(joined.c_str(), &st) == 0;
  }
  if (!folderInside(joined.base()))
    return refuse(name);
  out = joined;
  return true;
}
