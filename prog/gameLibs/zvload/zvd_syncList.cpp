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
