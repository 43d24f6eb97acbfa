/*
 * Decides from two manifests and stat results which files need work. Each file passes the tests in
 * a fixed order, interest, changed hash, existence, size and then time, and the first that settles
 * it ends its turn. A result other than READY returns in mid-walk, so the set is then incomplete
 * and must not be used.
 */
#include "zvd_updateSet.h"
#include "zvd_fileUtils.h"
#include <zovix2/zv_debug.h>
#include <sys/stat.h>

static const ZvdZvp::File *older_file(const ZvdZvp &older, const ZvPath &path)
{
  // Linear over the older manifest, but reached only for files whose time differs from the current
  // one.
  for (const ZvdZvp::File &f : older.files)
    if (f.path == path)
      return &f;
  return nullptr;
}

ZvdUpdateSet zvd_make_update_set(const ZvdUpdateSetInput &in, ZvdBitset &update)
{
  const zv::vector<ZvdZvp::File> &files = in.zvp->files;
  update = *in.changed;
  if (update.size() != files.size())
    update.reset(files.size());
  for (size_t i = 0; i < files.size(); ++i)
  {
    const ZvdZvp::File &f = files[i];
    if (!in.interest->test(i))
    {
      update.set(i, false);
      continue;
    }
    const ZvPath place = in.place(f.path);
    if (in.changed->test(i))
    {
      ZvDebug::out("File to update due to hash changed: %s", place.c_str());
      update.set(i);
      continue;
    }
    struct stat st;
    if (stat(place.c_str(), &st) != 0)
    {
      update.set(i);
      ZvDebug::out("File to update due to file inexistent: %s", place.c_str());
      continue;
    }
    const int64_t size = int64_t(st.st_size), time = int64_t(st.st_mtim.tv_sec);
    if (size != f.size)
    {
      if (!in.onlyChangedFiles)
      {
        ZvDebug::out("File %s size mismatch (%lld instead of %lld), full files check must be performed", f.path.c_str(),
          (long long)size, (long long)f.size);
        return ZvdUpdateSet::FULL_CHECK;
      }
      // A wrong-size file must not count as complete: it is hashed with the files to update.
      ZvDebug::out("File %s size mismatch", f.path.c_str());
      update.set(i);
      continue;
    }
    if (zvd_compare_file_time(f.mtime, time, in.fat32))
      continue;
    const ZvdZvp::File *old = in.older ? older_file(*in.older, f.path) : nullptr;
    if (!old)
      return ZvdUpdateSet::FAILED;
    // With a manifest time of 2000 and an older one of 1000, a file dated 1000 only gets the new
    // time and its bit stays clear; one dated 1500 matches neither and joins the set.
    if (zvd_compare_file_time(old->mtime, time, in.fat32))
    {
      // The older, identical copy: only its time is behind.
      if (!zvd_set_file_time(place, f.mtime, in.fat32))
        update.set(i);
    }
    else
    {
      update.set(i);
      ZvDebug::out("File to update due to time mismatch: %s", place.c_str());
    }
  }
  return ZvdUpdateSet::READY;
}
