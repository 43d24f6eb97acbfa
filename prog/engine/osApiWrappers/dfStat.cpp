// Size and times of a name or of an open handle, and the text of the last system error.
#include "fileLayerInternal.h"
#include <errno.h>
#include <sys/stat.h>

using namespace fileinternal;

static void fill_from_stat(DfStat *st, const struct stat &s)
{
  st->size = s.st_size;
  st->atime = s.st_atime;
  st->mtime = s.st_mtime;
  st->ctime = s.st_ctime;
}

static bool stat_in_images(const char *name, DfStat *st)
{
  VirtualRomFsData *fs = nullptr;
  VromReadHandle h = vromfs_get_file_data(name, &fs);
  if (!h)
    return false;
  // The only time given is the mtime of the image as a whole; -1 marks the unknown ones.
  st->size = h.size;
  st->atime = -1;
  st->mtime = fs->mtime;
  st->ctime = -1;
  return true;
}

int df_stat(const char *name, DfStat *st)
{
  if (!name || !st)
    return -1;
  if (starts_with(name, "b64://"))
  {
    st->size = b64_data_size(name + 6);
    st->atime = st->mtime = st->ctime = -1;
    return 0;
  }
  if (starts_with(name, "asset://"))
  {
    st->size = st->atime = st->mtime = st->ctime = -1;
    return 2;
  }
  if (vromfs_first_priority && stat_in_images(name, st))
    return 0;
  bool found = walk_disk_names(name, [st](const char *path) {
    struct stat s;
    if (stat(path, &s) != 0)
      return false;
    fill_from_stat(st, s);
    return true;
  });
  if (found)
    return 0;
  // Images are asked after the disk only when they were not already asked before it.
  return (!vromfs_first_priority && stat_in_images(name, st)) ? 0 : -1;
}

int df_fstat(df_handle h, DfStat *st)
{
  if (!h || !st)
    return -1;
  if (RomFileReader *r = slot_of(h))
  {
    st->size = r->size;
    st->atime = st->mtime = st->ctime = -1;
    return 0;
  }
  struct stat s;
  if (fstat(fileno((FILE *)h), &s) != 0)
    return -1;
  fill_from_stat(st, s);
  return 0;
}

int df_get_last_error(char *buf, size_t len)
{
  // Saved first, because the calls below may change errno.
  int err = errno;
  if (!len || !buf)
    return err;
  if (!err)
  {
    buf[0] = 0;
    return err;
  }
  const char *text = strerror_r(err, buf, len);
  if (!text)
  {
    snprintf(buf, len, "Unknown error %d", err);
    return err;
  }
  // The GNU strerror_r() may return a string of its own and leave buf untouched, so the text is
  // copied over.
  if (text != buf)
  {
    strncpy(buf, text, len);
    // strncpy() writes no terminating zero when the text fills buf.
    buf[len - 1] = 0;
  }
  return err;
}
