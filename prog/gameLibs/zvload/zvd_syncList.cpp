// The final steps' list of files and folders to sync.
#include "zvd_syncList.h"
#include <zovix2/zv_debug.h>

void ZvdSyncList::addFile(const ZvPath &file, const ZvPath &root)
{
  files.insert(file);
  ZvPath folder = file.base();
  folders.insert(folder);
  while (root.isRootOf(folder))
  {
    folder = folder.base();
    folders.insert(folder);
  }
}

void ZvdSyncList::addFolder(const ZvPath &folder)
{
  if (!folder.empty())
    folders.insert(folder);
}

// Each changed file and folder is synced, rather than the whole file system (syncfs): a syncfs also writes
// whatever other programs left unwritten on it (the download benchmark's 1 GiB source, written just before, took
// it 2.3 seconds), while the files' data are synced already and what is left is their times and the folders'
// entries. On ext4 the first fsync commits all of it at once; each further one costs a cache flush.
bool ZvdSyncList::sync()
{
  bool ok = true;
  for (const ZvPath &file : files)
    ok = ZvFs::syncFile(file) && ok;
  for (const ZvPath &folder : folders)
    if (!ZvFs::syncDir(folder))
    {
      ZvDebug::out("Couldn't sync folder %s", folder.c_str());
      ok = false;
    }
  files.clear();
  folders.clear();
  return ok;
}
