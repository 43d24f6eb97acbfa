// The files and folders that a download's final steps changed, made durable together before its end is reported.
#pragma once
#include <zovix2/zv_fs.h>

class ZvdSyncList
{
public:
  // A file whose time or contents changed below root: the file, and each folder from its own up to root, whose
  // entries a download may have made (the files and folders it created).
  void addFile(const ZvPath &file, const ZvPath &root);
  // A folder whose entries changed: files removed or replaced in it.
  void addFolder(const ZvPath &folder);
  // Syncs each file with its attributes, then each folder, once, and forgets them; false when one failed (logged).
  bool sync();

private:
  ZvPathSet files, folders;
};
