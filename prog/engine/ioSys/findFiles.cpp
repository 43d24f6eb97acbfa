// Folder scans over real files and over the mounted images, and the merged listing of both.
#include <ioSys/tmv_findFiles.h>
#include <osApiWrappers/tmv_direct.h>
#include <osApiWrappers/tmv_files.h>
#include <osApiWrappers/tmv_localConv.h>
#include <osApiWrappers/tmv_vromfs.h>
#include <util/tmv_string.h>
#include <debug/tmv_log.h>
#include <algorithm>

namespace
{
bool skipped_folder(const char *name)
{
  // Skipping "." and ".." keeps the recursive scan from descending into the same folder forever.
  // The comparison ignores case, so "CVS" is skipped too.
  for (const char *s : {"cvs", ".svn", ".git", ".", ".."})
    if (dd_stricmp(name, s) == 0)
      return true;
  return false;
}

bool ends_with(const char *s, size_t len, const char *suffix, size_t suffix_len)
{
  // The length test keeps the pointer from going before the start of s; an empty suffix matches
  // every name.
  return len >= suffix_len && memcmp(s + len - suffix_len, suffix, suffix_len) == 0;
}

// Holds the read side of the mount table's lock over a walk of the images.
struct TableReadLock
{
  TableReadLock() { VromReadHandle::lock.lockRead(); }
  ~TableReadLock() { VromReadHandle::lock.unlockRead(); }
};

// Adds the files of fs below rel_folder (sorted names: one bisection to the first candidate).
void scan_image(tmv::Vector<SimpleString> &out, const VirtualRomFsData *fs, const char *mount, const char *rel_folder,
  const char *suffix, bool subdirs)
{
  size_t relLen = strlen(rel_folder), suffixLen = strlen(suffix);
  const char *const *first = fs->files.ptr, *const *last = first + fs->files.size();
  // In sorted order all names sharing the prefix stand together, so the walk can stop at the first
  // mismatch. For "tex/" it starts at the first name not below "tex/" and ends at, say,
  // "ui/a.dds". An empty prefix walks the whole image.
  const char *const *it =
    std::lower_bound(first, last, rel_folder, [](const char *a, const char *b) { return strcmp(a, b) < 0; });
  for (; it != last && strncmp(*it, rel_folder, relLen) == 0; ++it)
  {
    const char *name = *it;
    size_t len = strlen(name);
    // A slash after the prefix means a deeper folder: with "tex/", "tex/a.dds" stays and
    // "tex/ui/b.dds" is dropped.
    if (!subdirs && strchr(name + relLen, '/'))
      continue;
    if (!ends_with(name, len, suffix, suffixLen))
      continue;
    out.push_back(mount ? SimpleString(String(0, "%s%s", mount, name).str()) : SimpleString(name));
  }
}
} // namespace

void find_real_files_in_folder(tmv::Vector<SimpleString> &out, const char *folder, const char *suffix, bool subdirs)
{
  // An empty folder is searched with a bare mask but listed with "./" in front, so the recursion
  // gets "./sub" rather than "/sub".
  const char *sep = *folder ? "/" : "";
  const char *shown = *folder ? folder : ".";
  alefind_t fd;
  String mask(0, "%s%s*%s", folder, sep, suffix);
  for (bool ok = dd_find_first(mask.str(), 0, &fd); ok; ok = dd_find_next(&fd))
    out.push_back(SimpleString(String(0, "%s/%s", shown, fd.name).str()));
  dd_find_close(&fd);
  if (!subdirs)
    return;
  // Folders need a second search without the suffix, since a folder "ui" would not match a mask
  // such as "*.dds". The attribute is tested again because the search may return plain files as
  // well.
  mask.printf(0, "%s%s*", folder, sep);
  for (bool ok = dd_find_first(mask.str(), DA_SUBDIR, &fd); ok; ok = dd_find_next(&fd))
    if ((fd.attr & DA_SUBDIR) && !skipped_folder(fd.name))
      find_real_files_in_folder(out, String(0, "%s/%s", shown, fd.name).str(), suffix, true);
  dd_find_close(&fd);
}

void find_vromfs_files_in_folder(tmv::Vector<SimpleString> &out, const char *folder, const char *suffix, bool subdirs)
{
  // Names are compared byte by byte, so suffix and folder are lowered to match image names kept in
  // lower case.
  String lowSuffix(suffix);
  lowSuffix.toLower();
  // Held to the end of the function, because the image list and mount paths are used throughout
  // the loops.
  TableReadLock lock;
  auto images = vromfs_get_entries_unsafe();
  // Pass -1 searches the folder as given; the later passes put each base path in front of it.
  for (int b = -1; b < DF_MAX_BASE_PATH_NUM; b++)
  {
    const char *prefix = "";
    if (b >= 0)
    {
      // A null entry ends the list, whereas an empty or unmounted one is merely passed over.
      if (!df_base_path[b])
        break;
      if (!*df_base_path[b] || !df_base_path_vrom_mounted[b])
        continue;
      prefix = df_base_path[b];
    }
    String searchFolder(0, "%s%s/", prefix, *folder ? folder : ".");
    // Simplifying edits the character buffer in place, so the string's stored length must be
    // refreshed before further use.
    dd_simplify_fname_c(searchFolder.data());
    searchFolder.updateSz();
    searchFolder.toLower();
    for (int i = 0; i < int(images.size()); i++)
    {
      const char *mount = vromfs_get_mount_path_unsafe(i);
      const char *rel = searchFolder.str();
      if (mount && *mount)
      {
        // An image with a mount path is searched only if the folder lies under it, and its names
        // are relative to that path. With mount "content/" and folder "content/tex/", rel becomes
        // "tex/"; scan_image puts the mount back in front of each result.
        size_t mountLen = strlen(mount);
        if (searchFolder.empty() || strncmp(rel, mount, mountLen) != 0)
          continue;
        rel += mountLen;
      }
      else
        mount = nullptr;
      scan_image(out, images[i], mount, rel, lowSuffix.str(), subdirs);
    }
  }
}

int find_file_in_vromfs(tmv::Vector<SimpleString> &out, const char *name)
{
  if (!name)
    return 0;
  String text;
  if (!dd_resolve_named_mount(text, name))
    text = name;
  text.toLower();
  size_t textLen = text.length();
  uint32_t before = out.size();
  TableReadLock lock;
  auto images = vromfs_get_entries_unsafe();
  for (int i = 0; i < int(images.size()); i++)
  {
    const char *mount = vromfs_get_mount_path_unsafe(i);
    // The match is on the end of the name, so sorting does not help and every file is tested.
    // "a.dds" finds "tex/a.dds" and also "data.dds".
    for (int f = 0; f < images[i]->files.size(); f++)
    {
      const char *file = images[i]->files[f];
      if (!ends_with(file, strlen(file), text.str(), textLen))
        continue;
      out.push_back(mount && *mount ? SimpleString(String(0, "%s%s", mount, file).str()) : SimpleString(file));
    }
  }
  return int(out.size() - before);
}

bool dd_resolve_named_mount(String &out, const char *path)
{
  if (!path || *path != '%' || !strchr(path, '/'))
    return false;
  const char *mount = "";
  // Getting the same pointer back means no mount was resolved; out is then left untouched and the
  // caller keeps its own path.
  const char *rest = dd_resolve_named_mount_in_path(path, mount);
  if (rest == path)
    return false;
  out.printf(0, "%s%s", mount, rest);
  return true;
}

int find_files_in_folder(tmv::Vector<SimpleString> &out, const char *dir_path, const char *file_suffix_to_match,
  bool vromfs, bool realfs, bool subdirs)
{
  if (!dir_path)
    dir_path = "";
  const char *suffix = file_suffix_to_match ? file_suffix_to_match : "";
  // Only a plain suffix reaches the scans: "*" and "*.*" become empty, "*.dds" becomes ".dds", and
  // "a*.dds" is refused with 0 results.
  if (!strcmp(suffix, "*") || !strcmp(suffix, "*.*"))
    suffix = "";
  else if (suffix[0] == '*' && suffix[1] == '.' && !strpbrk(suffix + 1, "*?"))
    suffix++;
  else if (strpbrk(suffix, "*?"))
  {
    logerr("%s: bad file_suffix_to_match=\"%s\", no wildcard matching allowed!", "find_files_in_folder", suffix);
    return 0;
  }
  // Declared at this level because dir_path may point into it until the scans are done.
  String resolved;
  if (dd_resolve_named_mount(resolved, dir_path))
    dir_path = resolved.str();

  uint32_t before = out.size();
  if (!vromfs && !realfs)
    return 0;
  // A single source is appended in the order found, without the sorting and duplicate removal used
  // for both.
  if (!vromfs || !realfs)
  {
    if (vromfs)
      find_vromfs_files_in_folder(out, dir_path, suffix, subdirs);
    else
      find_real_files_in_folder(out, dir_path, suffix, subdirs);
    return int(out.size() - before);
  }
  if (vromfs_first_priority)
    find_vromfs_files_in_folder(out, dir_path, suffix, subdirs);
  find_real_files_in_folder(out, dir_path, suffix, subdirs);
  if (!vromfs_first_priority)
    find_vromfs_files_in_folder(out, dir_path, suffix, subdirs);
  // std::unique drops only neighbouring equals, so the sort must come first for a path found in
  // both sources to be listed once.
  auto less = [](const SimpleString &a, const SimpleString &b) { return strcmp(a.str(), b.str()) < 0; };
  std::sort(out.begin(), out.end(), less);
  out.resize(uint32_t(std::unique(out.begin(), out.end()) - out.begin()));
  return int(out.size()) - int(before);
}
