// Wildcard searches for files and folders.
#include "zv_dirNames.h"
#include <zovix2/zv_fs.h>
#include <zovix2/zv_debug.h>
#include <dirent.h>
#include <errno.h>
#include <glob.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The device and inode pair names a folder whatever path or link led to it, so comparing both
// fields finds a return to the same folder where comparing path text would not.
struct DirId
{
  dev_t dev;
  ino_t ino;
};

// The folder's own text quoted for glob, so that brackets, stars and question marks in folder names stay literal.
zv::string glob_escape(const zv::string &text)
{
  zv::string out;
  out.reserve(text.size());
  for (char c : text)
  {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\')
      out += '\\';
    out += c;
  }
  return out;
}

// A found name as a path; a relative name starting with '~' is kept literal instead of being read as the home folder.
ZvPath found_path(const char *text) { return ZvPath(text[0] == '~' ? zv::string("./") + text : zv::string(text)); }

// GLOB_PERIOD lets a mask such as ".*" yield "." and ".." as well. These are dropped here, and so
// is a path whose last component is empty, as in "/".
bool skip_name(const ZvPath &p)
{
  const zv::string &t = p.str();
  const size_t slash = t.rfind('/');
  const char *name = t.c_str() + (slash == zv::string::npos ? 0 : slash + 1);
  return !*name || strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// Masks are compared with the whole path, not just the last name: "*.tmp" excludes "a/b.tmp",
// while "b.tmp" does not.
bool excluded(const ZvPath &p, const zv::string_set &exclude)
{
  for (const zv::string &mask : exclude)
    if (p.match(mask))
      return true;
  return false;
}

// An entry is a result when its st_mode shares no bit with rejected and at least one with wanted.
// Exclusion filters results only; the walk still descends into an excluded folder.
void search(ZvPathSet &result, const ZvPath &folder, const zv::string &mask, const zv::string_set &exclude, unsigned wanted,
  unsigned rejected, bool recursive, zv::vector<DirId> &ancestors)
{
  zv::string pattern = glob_escape(folder.str());
  zv::string m = mask;
  for (char &c : m)
    if (c == '\\')
      c = '/';
  if (!pattern.empty() && pattern.back() != '/' && !m.empty())
    pattern += '/';
  pattern += m;
  // The length test keeps a lone "/". With an empty mask the pattern names the folder itself.
  if (pattern.size() >= 2 && pattern.back() == '/')
    pattern.pop_back();

  // Zeroed so that globfree below has a valid structure even when an empty pattern skips the glob
  // call.
  glob_t g = {};
  if (!pattern.empty() && glob(pattern.c_str(), GLOB_PERIOD | GLOB_NOSORT, nullptr, &g) == 0)
  {
    for (size_t i = 0; i < g.gl_pathc; i++)
    {
      const ZvPath p = found_path(g.gl_pathv[i]);
      if (skip_name(p))
        continue;
      struct stat st;
      // stat follows links, so a link to a folder is judged as a folder, and a dangling link fails
      // here and is left out.
      if (stat(p.c_str(), &st) != 0)
      {
        ZvDebug::out("Couldn't read FS stat for %s, error = %d", p.c_str(), errno);
        continue;
      }
      const unsigned mode = unsigned(st.st_mode);
      if ((mode & rejected) == 0 && (mode & wanted) != 0 && !excluded(p, exclude))
        result.insert(p);
    }
  }
  globfree(&g);
  if (!recursive)
    return;

  // Subfolders come from the plain listing, not from the glob hits, so mask "*.txt" still reaches
  // files below folders that do not match it.
  const zv::string_vector names = zv_dir_entry_names(folder.str());

  for (const zv::string &name : names)
  {
    zv::string text = folder.str();
    if (!text.empty() && text.back() != '/')
      text += '/';
    text += name;
    const ZvPath sub = found_path(text.c_str());
    struct stat st;
    if (stat(sub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      continue;
    // A folder reached again below itself (through a link) would make the walk endless: it is searched once.
    bool loop = false;
    // Only folders on the current branch are compared, so two sibling links to one folder are both
    // walked, each under its own path.
    for (const DirId &a : ancestors)
      loop = loop || (a.dev == st.st_dev && a.ino == st.st_ino);
    if (loop)
    {
      struct stat lst;
      char target[4096];
      ssize_t n = -1;
      // The target is read only for the message. readlink adds no terminator, hence the spare
      // byte.
      if (lstat(sub.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
        n = readlink(sub.c_str(), target, sizeof(target) - 1);
      if (n > 0)
      {
        target[n] = 0;
        ZvDebug::out("Symlink %s pointed to %s was already visited during search", sub.c_str(), target);
      }
      else
        ZvDebug::out("Folder %s was already visited during search", sub.c_str());
      continue;
    }
    // Push and pop must stay paired around the call, or siblings would be checked against folders
    // that are not above them.
    ancestors.push_back({st.st_dev, st.st_ino});
    search(result, sub, mask, exclude, wanted, rejected, recursive, ancestors);
    ancestors.pop_back();
  }
}
} // namespace

// Adds to what result already holds. The start folder goes on the ancestor list first, so a link
// back to it is caught at once; an empty folder means the current one.
void ZvFs::findFilesOrDirs(ZvPathSet &result, const ZvPath &folder, const zv::string &mask, const zv::string_set &exclude,
  unsigned wanted, unsigned rejected, bool recursive)
{
  zv::vector<DirId> ancestors;
  struct stat st;
  if (stat(folder.empty() ? "." : folder.c_str(), &st) == 0)
    ancestors.push_back({st.st_dev, st.st_ino});
  search(result, folder, mask, exclude, wanted, rejected, recursive, ancestors);
}

ZvPathSet ZvFs::findFiles(const ZvPath &folder, const zv::string &mask, bool recursive)
{
  return findFiles(folder, mask, zv::string_set(), recursive);
}

ZvPathSet ZvFs::findFiles(const ZvPath &folder, const zv::string &mask, const zv::string_set &exclude, bool recursive)
{
  ZvPathSet out;
  findFilesOrDirs(out, folder, mask, exclude, ~0u, S_IFDIR, recursive);
  return out;
}

ZvPathSet ZvFs::findDirs(const ZvPath &folder, const zv::string &mask, bool recursive)
{
  return findDirs(folder, mask, zv::string_set(), recursive);
}

ZvPathSet ZvFs::findDirs(const ZvPath &folder, const zv::string &mask, const zv::string_set &exclude, bool recursive)
{
  ZvPathSet out;
  findFilesOrDirs(out, folder, mask, exclude, S_IFDIR, 0, recursive);
  return out;
}
