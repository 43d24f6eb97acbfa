// Opening engine file names: inline data, the mounted images and the disk under the base paths.
#include "fileLayerInternal.h"
#include <debug/tmv_log.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fileinternal;

// A false answer ends df_open as not found before the disk is tried.
bool (*tmv_on_file_pre_open)(const char *name) = nullptr;
void (*tmv_on_file_not_found)(const char *name) = nullptr;
void (*tmv_on_file_open)(const char *name, void *file, int flags) = nullptr;
void (*tmv_on_file_close)(void *file) = nullptr;
bool (*tmv_on_read_error_cb)(void *file, int pos, int len) = nullptr;
bool (*tmv_on_read_beyond_eof_cb)(void *file, int pos, int len, int got) = nullptr;
bool (*tmv_on_write_error_cb)(void *file, int pos, int len) = nullptr;
void (*tmv_on_file_was_erased)(const char *name) = nullptr;
void (*tmv_on_assets_fatal_cb)(const char *name) = nullptr;

static const char *stdio_mode(int flags)
{
  // Tested first, so DF_APPEND wins over DF_WRITE and DF_CREATE.
  if (flags & DF_APPEND)
    return (flags & DF_READ) ? "a+b" : "ab";
  switch (flags & DF_RDWR)
  {
    case DF_READ: return "rb";
    case DF_WRITE: return "wb";
    // "r+b" needs an existing file and keeps its contents; "w+b" makes the file or empties it.
    case DF_RDWR: return (flags & DF_CREATE) ? "w+b" : "r+b";
    default: return nullptr;
  }
}

static FILE *open_disk_file(const char *name, const char *mode, int flags)
{
  FILE *found = nullptr;
  walk_disk_names(name, [&](const char *path) {
    FILE *fp = fopen(path, mode);
    if (!fp)
      return false;
    // On Linux, fopen() in a read mode can succeed on a folder; such a hit is closed so that the
    // walk goes on to the next base path.
    struct stat st;
    if (fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode))
    {
      fclose(fp);
      return false;
    }
    if (tmv_on_file_open)
      tmv_on_file_open(path, fp, flags);
    found = fp;
    return true;
  });
  return found;
}

// Tries the sources in a fixed order: inline data, images that have priority, the pre-open hook,
// the disk, then images as a fallback.
df_handle df_open(const char *name, int flags)
{
  if (!name || !*name)
    return nullptr;
  if ((flags & 7) == DF_READ)
  {
    if (starts_with(name, "b64://"))
      return open_b64(name + 6);
    if (starts_with(name, "asset://"))
      return nullptr;
  }

  bool read_only = (flags & 0x47) == DF_READ;
  bool images_asked = false;
  if (read_only && (vromfs_first_priority || (flags & DF_VROM_ONLY)))
  {
    VirtualRomFsData *fs = nullptr;
    VromReadHandle h = vromfs_get_file_data(name, &fs);
    // An entry found in an image without priority is passed over for now: images_asked stays
    // false, so the lookup is repeated if the disk has no such file.
    if (h && (fs->firstPriority || (flags & DF_VROM_ONLY)))
      return open_image_entry(h, fs);
    if (!h && (flags & DF_VROM_ONLY))
      goto not_found;
    // Only a miss is remembered, which spares the second lookup below.
    images_asked = !h;
  }

  if (tmv_on_file_pre_open && !tmv_on_file_pre_open(name))
    goto not_found;
  {
    const char *mode = stdio_mode(flags);
    if (!mode)
    {
      logerr("cannot open '%s', expected DF_READ or DF_WRITE or DF_RDWR or DF_APPEND in flags", name);
      return nullptr;
    }
    if (FILE *fp = open_disk_file(name, mode, flags))
      return fp;
  }

  if (read_only && !images_asked)
  {
    VirtualRomFsData *fs = nullptr;
    if (VromReadHandle h = vromfs_get_file_data(name, &fs))
      return open_image_entry(h, fs);
  }

not_found:
  if (tmv_on_file_not_found && !(flags & DF_NO_MISSING_HOOK))
    tmv_on_file_not_found(name);
  return nullptr;
}

df_handle df_mkstemp(char *templ)
{
  if (!templ)
    return nullptr;
  int fd = mkstemp(templ);
  if (fd < 0)
    return nullptr;
  FILE *fp = fdopen(fd, "w+b");
  if (!fp)
  {
    // fdopen() takes over the descriptor only on success, so here it still has to be closed.
    close(fd);
    return nullptr;
  }
  // mkstemp() has rewritten the X's in templ, so the hook sees the real name.
  if (tmv_on_file_open)
    tmv_on_file_open(templ, fp, 2);
  return fp;
}
