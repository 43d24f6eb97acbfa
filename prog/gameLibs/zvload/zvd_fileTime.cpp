// The downloader's rules for file times and masks.
#include "zvd_fileUtils.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>

bool zvd_compare_file_time(int64_t expected, int64_t actual, bool fat32)
{
  // FAT32 keeps times in 2-second steps: an odd time comes back one second off either way.
  if (!fat32 || expected % 2 == 0)
    return expected == actual;
  return actual == expected + 1 || actual == expected - 1;
}

bool zvd_set_file_time(const ZvPath &path, int64_t time, bool fat32)
{
  if (time == 0)
  {
    ZvDebug::out("File %s time is 0, nothing to set", path.c_str());
    return false;
  }
  if (zvd_compare_file_time(time, ZvFs::getFileTime(path), fat32))
    return true;
  if (!ZvFs::setFileTime(path, time))
  {
    ZvDebug::out("Couldn't set time for file %s", path.c_str());
    return false;
  }
  ZvDebug::out("Set file %s time %lld", path.c_str(), (long long)time);
  return true;
}

bool zvd_is_fat32(const ZvPath &) { return false; }

bool zvd_mask_match(const ZvPath &path, const zv::set<zv::string> &masks)
{
  if (path.empty())
    return false;
  for (const zv::string &m : masks)
    if (path.match(m) || path.fileMatch(m))
      return true;
  return false;
}
