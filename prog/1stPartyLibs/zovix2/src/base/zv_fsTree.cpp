// Creating and removing folders and trees, copying and moving files.
#include <zovix2/zv_fs.h>
#include <zovix2/zv_debug.h>
#include <algorithm>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Creates the last component only: the parent must exist, and a folder that is already there
// counts as a failure, unlike in createTree.
bool ZvFs::createDir(const ZvPath &path)
{
  if (mkdir(path.c_str(), 0777) != 0)
  {
    ZvDebug::out("Couldn't create folder %s, error %d", path.c_str(), errno);
    return false;
  }
  return true;
}

bool ZvFs::createTree(const ZvPath &path)
{
  // tree() yields the shortest prefix first, "a", "a/b", "a/b/c", so a parent exists before its
  // child is made. Folders made before a failure stay.
  for (const ZvPath &p : path.tree())
  {
    if (dirExists(p))
      continue;
    // Another thread or process may create the same folder meanwhile; that is not a failure.
    if (mkdir(p.c_str(), 0777) != 0 && !(errno == EEXIST && dirExists(p)))
    {
      ZvDebug::out("Couldn't create folder %s, error %d", p.c_str(), errno);
      return false;
    }
  }
  return true;
}

// A symbolic link is removed itself and its target stays. A missing file counts as a failure.
bool ZvFs::removeFile(const ZvPath &path)
{
  if (unlink(path.c_str()) != 0)
  {
    ZvDebug::out("Couldn't delete file %s, error %d", path.c_str(), errno);
    return false;
  }
  return true;
}

// rmdir takes only an empty folder; removeTree empties it first.
bool ZvFs::removeDir(const ZvPath &path)
{
  if (rmdir(path.c_str()) != 0)
  {
    ZvDebug::out("Couldn't delete folder %s, error %d", path.c_str(), errno);
    return false;
  }
  return true;
}

namespace
{
// The leading "./" keeps a name such as "~x" from being expanded to the home folder; ZvPath strips
// it after that check. The result is used for messages only, while the removal works on descriptor
// and name.
ZvPath child_path(const ZvPath &dir, const zv::string &name)
{
  zv::string t = dir.str();
  if (!t.empty() && t.back() != '/')
    t += '/';
  return ZvPath(t.empty() ? "./" + name : t + name);
}

// The name is resolved against dirfd, and shown only feeds the log. AT_REMOVEDIR makes the call
// act like rmdir instead of unlink.
bool unlink_entry(int dirfd, const zv::string &name, const ZvPath &shown, bool folder)
{
  if (unlinkat(dirfd, name.c_str(), folder ? AT_REMOVEDIR : 0) == 0)
  {
    ZvDebug::out(folder ? "Folder %s removed" : "File %s removed", shown.c_str());
    return true;
  }
  ZvDebug::out(folder ? "Couldn't delete folder %s, error %d" : "Couldn't delete file %s, error %d", shown.c_str(), errno);
  ZvDebug::out(folder ? "Couldn't remove folder %s" : "Couldn't remove file %s", shown.c_str());
  return false;
}

// Removes everything inside the open folder. Entries are examined without following links and folders are
// entered only through O_NOFOLLOW descriptors, so a link (or a folder swapped for one meanwhile) is removed
// itself and its target is never touched.
bool remove_contents(int dirfd, const ZvPath &dirPath)
{
  // fdopendir takes over the descriptor and closedir closes it. The duplicate leaves dirfd open
  // for the fstatat, openat and unlinkat calls below.
  const int listFd = dup(dirfd);
  DIR *d = listFd >= 0 ? fdopendir(listFd) : nullptr;
  if (!d)
  {
    ZvDebug::out("Couldn't read folder %s, error %d", dirPath.c_str(), errno);
    if (listFd >= 0)
      close(listFd);
    return false;
  }
  // Names are collected before anything is removed, so the listing does not run over a folder that
  // is changing, and the stream is closed before the recursion.
  zv::string_vector names;
  while (dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());

  bool ok = true;
  for (const zv::string &name : names)
  {
    const ZvPath shown = child_path(dirPath, name);
    struct stat st;
    if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    {
      if (errno == ENOENT)
        continue; // removed by someone else meanwhile
      ZvDebug::out("Couldn't read FS stat for %s, error = %d", shown.c_str(), errno);
      ok = false;
      continue;
    }
    if (!S_ISDIR(st.st_mode))
    {
      // The call stands left of "&& ok" so that it runs even after an earlier failure: one
      // stubborn entry does not stop the rest from being removed.
      ok = unlink_entry(dirfd, name, shown, false) && ok;
      continue;
    }
    const int sub = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0)
    {
      ZvDebug::out("Couldn't delete folder %s, error %d", shown.c_str(), errno);
      ZvDebug::out("Couldn't remove folder %s", shown.c_str());
      ok = false;
      continue;
    }
    // The folder must be emptied before AT_REMOVEDIR can take it. remove_contents does not close
    // the descriptor it gets, so that is done here.
    ok = remove_contents(sub, shown) && ok;
    close(sub);
    ok = unlink_entry(dirfd, name, shown, true) && ok;
  }
  return ok;
}
} // namespace

// With keepRoot only the contents go, and a missing path or one that is not a folder returns true
// untouched. Without it both of these fail in removeDir. A link is unlinked itself, or refused
// when keepRoot is set.
bool ZvFs::removeTree(const ZvPath &path, bool keepRoot)
{
  struct stat st;
  const bool exists = lstat(path.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode))
  {
    if (keepRoot)
    {
      ZvDebug::out("Folder %s is a symbolic link, its target is not emptied", path.c_str());
      return false;
    }
    return unlink_entry(AT_FDCWD, path.str(), path, false);
  }
  bool ok = true;
  if (exists && S_ISDIR(st.st_mode))
  {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
      ZvDebug::out("Couldn't read folder %s, error %d", path.c_str(), errno);
      ok = false;
    }
    else
    {
      ok = remove_contents(fd, path);
      close(fd);
    }
  }
  if (keepRoot)
    return ok;
  if (!removeDir(path))
  {
    ZvDebug::out("Couldn't remove folder %s", path.c_str());
    return false;
  }
  return ok;
}

namespace
{
// An empty base means the destination lies in the current folder, so there is nothing to create. A
// missing folder without createFolders gives false and no message.
bool folder_ready(const ZvPath &to, bool createFolders)
{
  const ZvPath folder = to.base();
  if (folder.empty() || ZvFs::dirExists(folder))
    return true;
  return createFolders && ZvFs::createTree(folder);
}
} // namespace

// Copies contents only: a new destination gets mode 0666 less the umask, not the source's
// permissions. An existing one is truncated, and a failed copy leaves there what was written so
// far.
bool ZvFs::copyFile(const ZvPath &from, const ZvPath &to, bool createFolders)
{
  if (!fileExists(from))
    return false;
  if (!folder_ready(to, createFolders))
    return false;
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0)
  {
    ZvDebug::out("Couldn't copy %s to %s, error %d", from.c_str(), to.c_str(), errno);
    return false;
  }
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0)
  {
    ZvDebug::out("Couldn't copy %s to %s, error %d", from.c_str(), to.c_str(), errno);
    close(in);
    return false;
  }
  static constexpr size_t CHUNK = 65536;
  zv::vector<char> buf(CHUNK);
  bool ok = true;
  for (;;)
  {
    const ssize_t n = read(in, buf.data(), CHUNK);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
    {
      ok = false; // a read error is a failed copy, not the end of the file
      break;
    }
    if (n == 0)
      break;
    size_t done = 0;
    // write may take less than asked: 40960 of 65536 bytes, say, leaves 24576 for the next round.
    while (done < size_t(n))
    {
      const ssize_t w = write(out, buf.data() + done, size_t(n) - done);
      if (w < 0 && errno == EINTR)
        continue;
      // Zero counts as failure too, so the loop cannot spin without progress.
      if (w <= 0)
        break;
      done += size_t(w);
    }
    if (done < size_t(n))
    {
      ok = false;
      break;
    }
  }
  // errno is saved before close can change it, and a close error replaces it only when the copy
  // had succeeded so far, so the first cause is logged.
  int err = errno;
  close(in);
  if (close(out) != 0 && ok)
    ok = false, err = errno; // a delayed write error shows only here
  if (!ok)
    ZvDebug::out("Couldn't copy %s to %s, error %d", from.c_str(), to.c_str(), err);
  return ok;
}

// rename works within one file system. Across two it fails and false is returned, with no fallback
// to copying.
bool ZvFs::moveFile(const ZvPath &from, const ZvPath &to, bool createFolders)
{
  if (!folder_ready(to, createFolders))
    return false;
  // rename replaces an existing destination atomically; deleting it first would lose it when the rename fails.
  if (rename(from.c_str(), to.c_str()) != 0)
  {
    ZvDebug::out("Couldn't rename %s to %s, error %d", from.c_str(), to.c_str(), errno);
    return false;
  }
  return true;
}
