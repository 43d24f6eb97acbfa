// Listings that never follow symbolic links, for walks that move or delete what they find.
#include "zv_dirNames.h"
#include <zovix2/zv_fs.h>
#include <dirent.h>
#include <fnmatch.h>
#include <string.h>
#include <sys/stat.h>

namespace
{
void walk_no_follow(ZvPathSet &out, const zv::string &folder, const zv::string &mask, bool recursive, bool wantDirs)
{
  const zv::string_vector names = zv_dir_entry_names(folder);

  for (const zv::string &name : names)
  {
    zv::string text = folder;
    if (!text.empty() && text.back() != '/')
      text += '/';
    text += name;
    struct stat st;
    if (lstat(text.c_str(), &st) != 0)
      continue;
    const bool dir = S_ISDIR(st.st_mode);
    // No FNM_PERIOD: wildcards match a leading dot, as the glob searches of ZvFs do.
    if (dir == wantDirs && fnmatch(mask.c_str(), name.c_str(), 0) == 0)
      out.insert(ZvPath(name[0] == '~' && folder.empty() ? "./" + text : text));
    if (dir && recursive)
      walk_no_follow(out, text, mask, recursive, wantDirs);
  }
}
} // namespace

ZvPathSet ZvFs::findFilesNoFollow(const ZvPath &folder, const zv::string &mask, bool recursive)
{
  ZvPathSet out;
  walk_no_follow(out, folder.str(), mask, recursive, false);
  return out;
}

ZvPathSet ZvFs::findDirsNoFollow(const ZvPath &folder, const zv::string &mask, bool recursive)
{
  ZvPathSet out;
  walk_no_follow(out, folder.str(), mask, recursive, true);
  return out;
}

bool ZvFs::isSymlink(const ZvPath &path)
{
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
