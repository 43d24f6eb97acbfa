// Taking and dropping a game folder's hold.
#include "zvd_folderLock.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

bool ZvdFolderLock::acquire(const ZvPath &folder, bool make)
{
  if (fd >= 0)
    return true;
  if (!make && !ZvFs::dirExists(folder))
    return true;
  if (!ZvFs::dirExists(folder) && !ZvFs::createTree(folder))
  {
    ZvDebug::out("Couldn't create folder %s, not locked", folder.c_str());
    return true;
  }
  // O_CLOEXEC keeps the descriptor out of programs this process starts: one that inherited it
  // would keep the flock alive after release() closed ours.
  const int f = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (f < 0)
  {
    ZvDebug::out("Couldn't open folder %s to lock it, errno %d", folder.c_str(), errno);
    return true;
  }
  if (flock(f, LOCK_EX | LOCK_NB) != 0)
  {
    // Saved first, as close() may change errno and the choice below depends on it.
    const int err = errno;
    close(f);
    if (err == EWOULDBLOCK)
    {
      ZvDebug::out("Game folder %s is in use by another downloader", folder.c_str());
      return false;
    }
    ZvDebug::out("Couldn't lock folder %s, errno %d", folder.c_str(), err);
    return true;
  }
  // The open descriptor is the hold. The failures above leave fd at -1, so held() stays false even
  // where they returned true.
  fd = f;
  return true;
}

void ZvdFolderLock::release()
{
  if (fd < 0)
    return;
  close(fd); // drops the flock
  fd = -1;
}
