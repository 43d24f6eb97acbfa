// The safe join of many names below one folder, for walks over a whole manifest: the folder is resolved
// once, each parent folder once, and each name costs one lstat, whose result the caller gets.
#pragma once
#include <zovix2/zv_path.h>
#include <zovix2/zv_types.h>
#include <sys/stat.h>
#include <unordered_set>

class ZvdSafeJoinCache
{
public:
  explicit ZvdSafeJoinCache(const ZvPath &folder);

  // Refuses what zvd_safe_join refuses, with the same log line. On success st holds what the result leads to
  // (links followed) when exists is true.
  bool join(const zv::string &name, ZvPath &out, struct stat &st, bool &exists);

private:
  // True when the folder's deepest existing ancestor, links resolved, lies inside the root.
  bool folderInside(const ZvPath &dir);
  bool refuse(const zv::string &name) const;

  ZvPath folder;
  zv::string root;
  bool rootResolved = false;
  std::unordered_set<zv::string> inside; // existing folders already found inside
};
