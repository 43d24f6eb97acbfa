// ".zvp diff": moves files whose content stayed while their path changed, then lists what differs between
// the installation and the current manifest.
#include "zvd_manifestCompare.h"
#include "zvd_fileUtils.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_str.h>

void ZvdProject::getFilesToResPatch() { addAction(new ZvpCompare(*this)); }

namespace
{
// The file's place in the game folder; false (and nothing exists there) when the name is refused.
bool game_path(const ZvPath &folder, const ZvPath &name, ZvPath &out) { return zvd_safe_join(folder, name.str(), out); }

// A refused name counts as absent, an empty file as present.
bool exists_in(const ZvPath &folder, const ZvPath &name)
{
  ZvPath full;
  return game_path(folder, name, full) && ZvFs::getFileSize(full) >= 0;
}
} // namespace

bool ZvdProject::ZvpCompare::moveFromOlder(const ZvdZvp::File &older, const ZvdZvp::File &current, int64_t &movedBytes)
{
  const ZvPath &folder = project.gameFolder;
  ZvPath from, to;
  if (!game_path(folder, older.path, from) || !game_path(folder, current.path, to) || ZvFs::getFileSize(from) < 0)
    return false;
  // Compared before the move, while the file is still at its old path. Only a file whose time
  // fitted the older manifest is given the current one's time; otherwise the time check in action
  // can still list it.
  const bool timeMatched = zvd_compare_file_time(older.mtime, ZvFs::getFileTime(from), project.fat32);
  if (!ZvFs::moveFile(from, to, true))
  {
    ZvDebug::out("Couldn't rename file %s to %s", from.c_str(), to.c_str());
    return false;
  }
  ZvDebug::out("%s renamed to %s", from.c_str(), to.c_str());
  if (timeMatched)
    ZvFs::setFileTime(to, current.mtime);
  const int64_t size = ZvFs::getFileSize(to);
  if (size > 0)
    movedBytes += size;
  return true;
}

void ZvdProject::ZvpCompare::action()
{
  ZvdBitset changed;
  ZvdZvp older;
  if (!diffFromOldZvp(changed, &older))
  {
    // Null goes out when there is no comparison, an empty list when nothing differs; when a stop
    // is noticed nothing goes out.
    if (!stopEvent.check())
      project.onOldZvpUpdateFiles(nullptr);
    return;
  }
  zv::map<zv::string, uint32_t> oldHashes; // a later duplicate replaces an earlier one
  for (size_t k = 0; k < older.files.size(); k++)
    oldHashes[older.files[k].hash] = uint32_t(k);
  if (stopEvent.check())
    return;

  const ZvdZvp &zvp = project.zvp;
  const ZvPath &folder = project.gameFolder;
  const bool fat32 = project.fat32;
  zv::set<zv::string> newHashes;
  uint32_t movedCount = 0;
  int64_t movedBytes = 0;
  for (size_t i = 0; i < zvp.files.size(); i++)
  {
    const ZvdZvp::File &f = zvp.files[i];
    // Taken before the skips below, so the set holds the hash of each current file, changed or
    // not; the last pass relies on that to tell which older content is gone.
    newHashes.insert(f.hash);
    if (!changed.test(i))
      continue;
    auto it = oldHashes.find(f.hash);
    if (it == oldHashes.end())
      continue;
    const ZvdZvp::File &o = older.files[it->second];
    if (o.path == f.path)
      continue;
    // If two moved files share a hash, the first takes the older copy and the second finds it
    // gone, so the second stays marked as changed.
    if (moveFromOlder(o, f, movedBytes))
    {
      changed.set(i, false);
      movedCount++;
    }
    if (stopEvent.check())
      return;
  }
  if (stopEvent.check())
    return;
  if (movedCount > 0)
    ZvDebug::out("Moved %s of %u files", ZvStr::bytesString(movedBytes, "GB", "MB", "KB", "B").c_str(), movedCount);

  zv::map<ZvPath, size_t> firstByPath; // the first older file of each path
  for (size_t k = 0; k < older.files.size(); k++)
    firstByPath.emplace(older.files[k].path, k);
  ZvPathSet toUpdate;
  for (size_t i = 0; i < zvp.files.size(); i++)
  {
    if (!filesOfInterest.test(i))
      continue;
    if (stopEvent.check())
      return;
    const ZvdZvp::File &f = zvp.files[i];
    if (changed.test(i))
    {
      toUpdate.insert(f.path);
      continue;
    }
    ZvPath full;
    if (!game_path(folder, f.path, full) || ZvFs::getFileSize(full) != f.size)
    {
      toUpdate.insert(f.path);
      continue;
    }
    if (stopEvent.check())
      return;
    const int64_t time = ZvFs::getFileTime(full);
    if (zvd_compare_file_time(f.mtime, time, fat32))
      continue;
    // The older manifest's time is accepted too, since the content may be the same in both while
    // the recorded time moved on. If it went from 100 to 200 and the disk still has 100, the file
    // is not listed.
    auto same = firstByPath.find(f.path);
    if (same == firstByPath.end() || !zvd_compare_file_time(older.files[same->second].mtime, time, fat32))
      toUpdate.insert(f.path);
  }
  if (stopEvent.check())
    return;
  // Leftover files of the older manifest are listed by their old path, even outside
  // filesOfInterest; the set absorbs a path already added above.
  for (const ZvdZvp::File &o : older.files)
    if (!newHashes.count(o.hash) && exists_in(folder, o.path))
      toUpdate.insert(o.path);

  ZvdStrings *list = new ZvdStrings;
  for (const ZvPath &path : toUpdate)
    list->add(path.str());
  project.onOldZvpUpdateFiles(list);
}
