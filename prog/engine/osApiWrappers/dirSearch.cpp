// Directory search over the base paths: dd_find_first / dd_find_next / dd_find_close.
#include "fileLayerInternal.h"
#include <osApiWrappers/tmv_wildcard.h>
#include <debug/tmv_log.h>
#include <sys/stat.h>

using namespace fileinternal;

namespace
{
// State of one running search, taken from a fixed pool shared by all threads, so at most 32 run at
// once. A null dir marks a free slot.
struct RealFind
{
  struct
  {
    unsigned char type;
    char name[256];
  } entry;
  struct stat st;
  const char *pattern; // inside the caller's mask
  char path[DD_MAX_PATH];
  // End of the folder part in path; each entry's name is written here for stat() and then cut off
  // again.
  char *pathEnd;
  DIR *dir;
  bool wantFolders;
  bool statOk;

  static RealFind rfPool[32];
  static WinCritSec critSec;
};
RealFind RealFind::rfPool[32];
WinCritSec RealFind::critSec;

void release_state(alefind_t *fd)
{
  auto *rf = (RealFind *)fd->searchState;
  fd->searchState = nullptr;
  if (!rf)
    return;
  WinAutoLock lk(RealFind::critSec);
  if (rf->dir)
    closedir(rf->dir);
  rf->dir = nullptr;
}

// Reads on until an entry fits the pattern and the wanted kind. At the end of the folder the slot
// is released, so searchState is null whenever this returns false.
bool next_entry(alefind_t *fd)
{
  auto *rf = (RealFind *)fd->searchState;
  while (struct dirent *e = readdir(rf->dir))
  {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
      continue;
    if (!wildcardfit(rf->pattern, e->d_name))
      continue;
    size_t nameLen = strlen(e->d_name);
    if (size_t(rf->pathEnd - rf->path) + nameLen >= DD_MAX_PATH)
    {
      logerr("path of %d characters exceeds the limit of %d: '%s%s'", int(rf->pathEnd - rf->path + nameLen),
        DD_MAX_PATH - 1, rf->path, e->d_name);
      continue;
    }
    rf->entry.type = e->d_type;
    memcpy(rf->entry.name, e->d_name, nameLen + 1);
    memcpy(rf->pathEnd, e->d_name, nameLen + 1);
    rf->statOk = stat(rf->path, &rf->st) == 0;
    *rf->pathEnd = 0;
    // Some file systems report DT_UNKNOWN; then the result of stat() decides.
    bool folder = e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN && rf->statOk && S_ISDIR(rf->st.st_mode));
    if (folder && !rf->wantFolders)
      continue;
    memcpy(fd->name, e->d_name, nameLen + 1);
    // DA_FILE is set for folders too; only DA_SUBDIR tells them apart.
    fd->attr = folder ? (DA_SUBDIR | DA_FILE) : DA_FILE;
    fd->size = rf->statOk ? int32_t(rf->st.st_size) : 0;
    fd->atime = rf->statOk ? int64_t(rf->st.st_atime) : -1;
    fd->mtime = rf->statOk ? int64_t(rf->st.st_mtime) : -1;
    fd->ctime = rf->statOk ? int64_t(rf->st.st_ctime) : -1;
    return true;
  }
  release_state(fd);
  return false;
}

// Opens the folder of base path + mask and returns its first entry; no entry releases the state.
bool search_folder(alefind_t *fd, const char *base)
{
  char full[DD_MAX_PATH];
  if (!join_name(full, base, fd->mask))
  {
    release_state(fd);
    return false;
  }
  dd_simplify_fname_c(full);
  char folder[DD_MAX_PATH];
  dd_get_fname_location(folder, full);
  DIR *dir = opendir(*folder ? folder : ".");
  if (!dir)
  {
    release_state(fd);
    return false;
  }
  auto *rf = (RealFind *)fd->searchState;
  {
    // Finding a free slot and storing dir in it happen under one lock, or two threads could claim
    // the same slot.
    WinAutoLock lk(RealFind::critSec);
    if (rf)
      closedir(rf->dir);
    else
      for (RealFind &s : RealFind::rfPool)
        if (!s.dir)
        {
          rf = &s;
          break;
        }
    if (!rf)
    {
      // No slot is free, so the folder just opened is closed again and yields nothing.
      closedir(dir);
      return false;
    }
    rf->dir = dir;
  }
  fd->searchState = rf;
  size_t folderLen = strlen(folder);
  memcpy(rf->path, folder, folderLen + 1);
  rf->pathEnd = rf->path + folderLen;
  // The pattern is the tail of fd->mask, so fd must stay where it is in memory until the search
  // ends.
  rf->pattern = dd_get_fname(fd->mask);
  rf->wantFolders = (fd->reqAttr & DA_SUBDIR) != 0;
  rf->statOk = false;
  return next_entry(fd);
}

// Searches the base paths from slot `from` on until one yields an entry.
bool search_base_paths(alefind_t *fd, int from)
{
  // The first null base path ends the list. Results are not merged: an entry present under two
  // base paths is returned once for each.
  for (int i = from; i < DF_MAX_BASE_PATH_NUM && df_base_path[i]; i++)
    if (search_folder(fd, df_base_path[i]))
    {
      fd->baseIndex = i;
      return true;
    }
  fd->baseIndex = -1;
  return false;
}
} // namespace

bool dd_find_first(const char *mask, int attr, alefind_t *fd)
{
  if (!fd)
    return false;
  // baseIndex is -1 for no search, -2 for an absolute mask, else the base path slot in use. It is
  // set before the checks so that dd_find_next and dd_find_close can be called after a failure.
  fd->baseIndex = -1;
  fd->reqAttr = uint8_t(attr);
  fd->searchState = nullptr;
  if (!mask)
    return false;
  const char *mount = "";
  const char *rest = *mask == '%' ? dd_resolve_named_mount_in_path(mask, mount) : mask;
  size_t len = strlen(mount) + strlen(rest);
  if (len >= sizeof(fd->mask))
  {
    logerr("search mask of %d characters exceeds the limit of %d: '%s%s'", int(len), int(sizeof(fd->mask)) - 1,
      mount, rest);
    return false;
  }
  memcpy(fd->mask, mount, strlen(mount));
  memcpy(fd->mask + strlen(mount), rest, strlen(rest) + 1);
  if (is_absolute_name(fd->mask))
  {
    fd->baseIndex = -2;
    if (search_folder(fd, ""))
      return true;
    fd->baseIndex = -1;
    return false;
  }
  return search_base_paths(fd, 0);
}

bool dd_find_next(alefind_t *fd)
{
  if (!fd || fd->baseIndex == -1 || !fd->searchState)
    return false;
  if (next_entry(fd))
    return true;
  // An absolute mask has a single folder, so there is no further base path to go on to.
  if (fd->baseIndex == -2)
  {
    fd->baseIndex = -1;
    return false;
  }
  return search_base_paths(fd, fd->baseIndex + 1);
}

bool dd_find_close(alefind_t *fd)
{
  // False for a search that ran to its end: baseIndex is then -1 and next_entry has already
  // released the slot.
  if (!fd || !(fd->baseIndex == -2 || (fd->baseIndex >= 0 && fd->baseIndex < DF_MAX_BASE_PATH_NUM)))
    return false;
  release_state(fd);
  fd->baseIndex = -1;
  return true;
}

DIR *opendir_impl(const char *path) { return opendir(path); }
struct dirent *readdir_impl(DIR *dir) { return readdir(dir); }
int closedir_impl(DIR *dir) { return closedir(dir); }
