// The project's cache folder: game files kept out of the game folder under the same relative paths.
#include "zvd_fileUtils.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>

namespace
{
// Both ends of a move between the game folder and the cache folder; the relative path comes from a manifest.
bool cache_pair(const ZvPath &gameFolder, const ZvPath &cacheFolder, const ZvPath &relative, ZvPath &inGame,
  ZvPath &inCache)
{
  return zvd_safe_join(gameFolder, relative.str(), inGame) && zvd_safe_join(cacheFolder, relative.str(), inCache);
}
} // namespace

bool zvd_push_file_to_cache(const ZvPath &gameFolder, const ZvPath &cacheFolder, const ZvPath &relative, bool &moved)
{
  ZvPath source, target;
  if (!cache_pair(gameFolder, cacheFolder, relative, source, target))
    return false;
  if (!ZvFs::fileExists(source))
    return true;
  const int64_t time = ZvFs::getFileTime(source);
  if (ZvFs::fileExists(target) && !ZvFs::removeFile(target))
    return false;
  if (!ZvFs::moveFile(source, target, true))
    return false;
  ZvFs::setFileTime(target, time);
  ZvDebug::out(".zvp cache push %s to %s", source.c_str(), target.c_str());
  moved = true;
  return true;
}

bool zvd_push_file_to_cache(const ZvPath &gameFolder, const ZvPath &cacheFolder, const ZvPath &relative)
{
  bool moved = false;
  return zvd_push_file_to_cache(gameFolder, cacheFolder, relative, moved);
}

bool zvd_pop_file_from_cache(const ZvPath &gameFolder, const ZvPath &cacheFolder, const ZvPath &relative, int64_t time,
  bool fat32, bool dataSynced)
{
  ZvPath target, cached;
  if (!cache_pair(gameFolder, cacheFolder, relative, target, cached))
    return false;
  if (ZvFs::fileExists(cached))
  {
    // The move publishes the file: its data, then the folder entry, are made durable.
    if (!dataSynced && !ZvFs::syncFileData(cached))
      return false;
    if (ZvFs::fileExists(target) && !ZvFs::removeFile(target))
      return false;
    if (!ZvFs::moveFile(cached, target, true))
      return false;
    ZvFs::syncDir(target.base());
    ZvDebug::out(".zvp cache pop %s to %s", cached.c_str(), target.c_str());
    if (time > 0)
      zvd_set_file_time(target, time, fat32);
    return true;
  }
  if (time > 0 && ZvFs::fileExists(target) && !zvd_compare_file_time(time, ZvFs::getFileTime(target), fat32))
    zvd_set_file_time(target, time, fat32);
  return true;
}

ZvPath get_file_path_in_game_or_cache(const ZvPath &gameFolder, const ZvPath &cacheFolder, const ZvPath &relative,
  bool *inCache)
{
  ZvPath path(gameFolder, relative);
  if (inCache)
    *inCache = false;
  if (!cacheFolder.empty() && !ZvFs::fileExists(path))
  {
    path = ZvPath::combine(cacheFolder, relative.str());
    if (inCache)
      *inCache = true;
  }
  return path;
}
