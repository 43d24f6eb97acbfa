/*
 * Keeps bytes in a newly created temporary file that init writes and the destructor removes, with
 * path linking the two. A non-empty path makes a further init fail.
 */
#include <zovix2/zv_system.h>
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

bool ZvTempHolder::init(const zv::bytes &bytes)
{
  if (!path.empty())
  {
    ZvDebug::out("Temp holder already created");
    return false;
  }
  path = ZvFs::getRandomTempFilePath();
  // Created exclusively with owner-only access: the file may hold a private key.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
  {
    ZvDebug::out("Couldn't create temp holder %s, errno %d", path.c_str(), errno);
    return false;
  }
  const char *p = bytes.data();
  size_t left = bytes.size();
  bool ok = true;
  while (left && ok)
  {
    // A write may take only part of the bytes, so p and left move by what was taken; an
    // interrupted call is repeated with both unchanged.
    const ssize_t w = write(fd, p, left);
    if (w < 0 && errno == EINTR)
      continue;
    ok = w > 0;
    if (ok)
      p += w, left -= size_t(w);
  }
  // close stands first so that it runs even after a failed write.
  ok = close(fd) == 0 && ok;
  if (!ok)
    ZvDebug::out("Couldn't write temp holder %s, errno %d", path.c_str(), errno);
  return ok;
}

ZvTempHolder::~ZvTempHolder()
{
  if (!path.empty() && !ZvFs::removeFile(path))
    ZvDebug::out("Couldn't remove temp holder %s", path.c_str());
}
