// The hold of one process, one project, on a game folder: an exclusive flock on the folder itself, taken for
// each action, so that two downloaders never write the same files at once. Nothing is written for it, and the
// system drops the hold when its holder dies, so a kill leaves nothing stale.
#pragma once
#include <zovix2/zv_path.h>

class ZvdFolderLock
{
public:
  ZvdFolderLock() = default;
  ~ZvdFolderLock() { release(); }
  ZvdFolderLock(const ZvdFolderLock &) = delete;
  ZvdFolderLock &operator=(const ZvdFolderLock &) = delete;

  // Takes the folder without waiting, made first when missing if make is set; false, with one log line, when
  // another holder has it. A folder that is missing and not to be made, or that cannot be made or opened, is
  // not held (true): the action finds nothing there or meets that error itself. Taking it again while held
  // succeeds at once.
  bool acquire(const ZvPath &folder, bool make = true);
  void release();
  bool held() const { return fd >= 0; }

private:
  int fd = -1;
};
