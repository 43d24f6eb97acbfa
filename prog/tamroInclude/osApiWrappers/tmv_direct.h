// Path names and file-system operations of the file layer: normalisation, comparison and splitting of names,
// named mounts, operations by engine file name, directory search and folder utilities.
#pragma once
#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

// Paths copied into a local buffer get DD_MAX_PATH bytes: at most DD_MAX_PATH - 1 characters and the NUL.
// A longer path makes the call fail rather than act on a shortened name.
#define DD_MAX_PATH 516

extern "C"
{
  // Normalises in place: trims blanks and one pair of double quotes, turns backslashes into '/', collapses
  // separators and resolves "." and ".." components. Scheme prefixes ("asset://", "b64://") and a leading
  // named mount ("%name/") are kept as they are.
  void dd_simplify_fname_c(char *path);

  // Compares two paths after normalisation, without regard to case; false when either is longer than
  // DD_MAX_PATH - 1 characters.
  bool dd_fname_equal(const char *a, const char *b);

  // Appends '/' unless the path is empty or already ends in a separator; the caller leaves room for it.
  void dd_append_slash_c(char *path);

  const char *dd_get_fname(const char *path);
  // Points at the last '.' of the file-name part, or null when it has none.
  const char *dd_get_fname_ext(const char *path);
  // Writes the folder part with its trailing '/' into out (which must hold the path) and returns out.
  char *dd_get_fname_location(char *out, const char *path);
  // Copies the path into buf, normalises it and drops folder and extension; the result points into buf.
  // A path that does not fit into buf leaves buf empty.
  const char *dd_get_fname_without_path_and_ext(char *buf, int size, const char *path);
}

// Named mounts: "%name/rest" stands for the folder set for name, followed by rest.
#define MAX_MOUNT_NAME_LEN 64

extern "C"
{
  // A null path removes the mount; "." stands for the base paths themselves. A leading '%' is skipped.
  void dd_set_named_mount_path(const char *mount_name, const char *mount_path);
  // mount_name_len -1: the whole name. The result stays valid until that mount is set again or removed.
  const char *dd_get_named_mount_path(const char *mount_name, int mount_name_len);
  bool dd_check_named_mount_in_path_valid(const char *path);
  const char *dd_get_named_mount_by_path(const char *path);
  void dd_dump_named_mounts();
}
// Splits a leading named mount off: mount_path gets the mount's folder (or ""), the result is the rest.
const char *dd_resolve_named_mount_in_path(const char *path, const char *&mount_path);

// Operations by engine file name: relative and named-mount names walk the base paths (the first base path
// where the operation succeeds wins), absolute names are used as they are.
extern "C"
{
  bool dd_erase(const char *name);
  bool dd_rename(const char *from, const char *to);
  bool dd_mkdir(const char *path);
  bool dd_rmdir(const char *path);
  bool dd_dir_exist(const char *path);
  bool dd_file_exist(const char *name);
  // Creates the folders of a file path.
  bool dd_mkpath(const char *path);
}

// True when `name` (its `len` bytes) is one plain file-name component: not empty, "." or "..", and without
// '/', backslash or NUL. Names from outside data that must stay in one folder are checked with it.
bool dd_is_plain_file_name(const char *name, size_t len);
inline bool dd_is_plain_file_name(const char *name) { return dd_is_plain_file_name(name, name ? strlen(name) : 0); }
// Joins `name`, a relative path taken from outside data (a downloaded list, a manifest), below `folder` into
// `out` of `out_size` bytes: the folder, a '/' when it does not end in one, and the name's components, empty
// and "." components dropped. Refused, with false and `out` emptied: an empty name, one that starts with '/'
// or '~', holds a ".." component, a backslash or a NUL within its `name_len` bytes, or has no component left;
// a result longer than out_size - 1 characters (never cut); and a result whose deepest existing ancestor,
// links resolved, lies outside the folder's resolved path. Nothing is logged: the caller names what it refused.
bool dd_join_untrusted_name(char *out, size_t out_size, const char *folder, const char *name, size_t name_len);
inline bool dd_join_untrusted_name(char *out, size_t out_size, const char *folder, const char *name)
{
  return dd_join_untrusted_name(out, out_size, folder, name, name ? strlen(name) : 0);
}
// The resolved text of the path's deepest existing ancestor (the path itself when it exists; the working
// folder when none does) into `out` of `out_size` bytes; false for a dangling link or an unreadable folder.
bool dd_resolve_deepest_existing(const char *path, char *out, size_t out_size);
// True when the resolved `path` is the resolved `root` or lies below it.
bool dd_resolved_path_inside(const char *root, const char *path);

// Directory search over the base paths.
enum
{
  DA_FILE = 0x01,
  DA_SUBDIR = 0x10,
};

struct alefind_t
{
  int baseIndex;      // -1 no search, -2 absolute mask, 0..63 the base path being searched
  uint8_t reqAttr;    // DA_SUBDIR: also return folders
  void *searchState;
  char mask[468];
  char name[516];
  int64_t atime, mtime, ctime; // -1 when the entry's stat failed
  int32_t size;
  int32_t attr;       // DA_FILE, or DA_SUBDIR | DA_FILE for a folder
};

extern "C"
{
  // The mask is a folder and a file-name pattern ('*' and '?'); attr DA_SUBDIR also returns folders.
  bool dd_find_first(const char *mask, int attr, alefind_t *fd);
  bool dd_find_next(alefind_t *fd);
  bool dd_find_close(alefind_t *fd);

  DIR *opendir_impl(const char *path);
  struct dirent *readdir_impl(DIR *dir);
  int closedir_impl(DIR *dir);
}

namespace tmv
{
bool copy_file(const char *src, const char *dst);
bool copy_folder(const char *src, const char *dst);
// Renames, or copies and then removes the source; the copy is kept when the source cannot be removed.
bool move_folder(const char *src, const char *dst);
bool remove_dirtree(const char *path);
} // namespace tmv
