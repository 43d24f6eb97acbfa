// Where minidumps go: a folder, and in it the name of the next dump ("<UUIDv7>.dmp"), made beforehand so that
// the crash path only uses it.
#pragma once
#include <limits.h>

namespace crashdump
{
class MinidumpDescriptor
{
public:
  explicit MinidumpDescriptor(const char *directory);

  const char *directory() const { return dir; }
  // The full path of the dump written last, or to be written next.
  const char *path() const { return file; }
  // A new name for the next dump (not in the crash path: it takes random bytes through the C++ library).
  void updatePath();
  bool valid() const { return file[0] != 0; }

private:
  char dir[PATH_MAX];
  char file[PATH_MAX + 48];
};
} // namespace crashdump
