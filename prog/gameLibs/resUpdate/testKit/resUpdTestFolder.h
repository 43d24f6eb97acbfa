// A fresh temporary folder for a game (and, optionally, a cache folder), removed with its contents.
#pragma once
#include <string>

namespace resupdtest
{
class TmpFolder
{
public:
  // Under $TMPDIR (or /tmp), or under `parent` when given.
  explicit TmpFolder(const std::string &parent = "");
  ~TmpFolder();
  TmpFolder(const TmpFolder &) = delete;
  TmpFolder &operator=(const TmpFolder &) = delete;

  // The folder (no trailing '/'), or a path inside it.
  const std::string &path() const { return root; }
  std::string path(const std::string &rel) const { return root + "/" + rel; }
  bool valid() const { return !root.empty(); }

private:
  std::string root;
};
} // namespace resupdtest
