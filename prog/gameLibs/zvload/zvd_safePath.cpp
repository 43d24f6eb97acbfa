// The one join through which names from outside data reach the disk.
#include "zvd_fileUtils.h"
#include <zovix2/zv_debug.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

// The resolved form of the path's deepest existing ancestor (the path itself when it exists).
bool zvd_resolve_deepest(const ZvPath &path, zv::string &out)
{
  ZvPath p = path;
  for (;;)
  {
    // Resolved at once where it can be; only a failure asks whether the path is there at all.
    char buf[PATH_MAX];
    if (realpath(p.c_str(), buf))
    {
      out = buf;
      return true;
    }
    struct stat st;
    if (lstat(p.c_str(), &st) == 0)
      return false; // a dangling link or an unreadable folder: nothing can be vouched for
    const ZvPath up = p.base();
    if (up.empty() || up == p)
    {
      if (!realpath(".", buf))
        return false;
      out = buf;
      return true;
    }
    p = up;
  }
}

bool zvd_path_inside(const zv::string &root, const zv::string &path)
{
  if (root == "/")
    return true;
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

bool zvd_safe_join(const ZvPath &folder, const zv::string &name, ZvPath &out)
{
  ZvPath joined;
  if (!ZvPath::combineUntrusted(folder, name, joined))
    return false;
  zv::string root, reached;
  if (!zvd_resolve_deepest(folder, root) || !zvd_resolve_deepest(joined, reached) ||
      !zvd_path_inside(root, reached))
  {
    ZvDebug::out("Unsafe path %s refused", name.c_str());
    return false;
  }
  out = joined;
  return true;
}
