// Whole files, attributes and well-known places.
#include <zovix2/zv_fs.h>
#include <zovix2/zv_debug.h>
#include "zv_random.h"
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utime.h>

// Must stay above curExePathOnStartupInit: statics of one file are built in order, and that
// object's constructor assigns to this path.
ZvPath ZvFs::currentExePath;
static ZvFs::CurrentExePathInit curExePathOnStartupInit;

ZvFs::CurrentExePathInit::CurrentExePathInit()
{
  char link[64];
  snprintf(link, sizeof(link), "/proc/%d/exe", int(getpid()));
  char buf[4096] = {};
  // readlink adds no terminator, so the path is built from the returned length. If it fails, the
  // path stays empty.
  const ssize_t n = readlink(link, buf, sizeof(buf) - 1);
  if (n > 0)
    ZvFs::currentExePath = zv::string(buf, size_t(n));
}

// Succeeds only when the file holds exactly the bytes stat announced. A file that reports size 0
// but yields data, as many under /proc do, is therefore refused. After a failed read, out is
// already resized and must not be used.
bool ZvFs::loadFile(const ZvPath &path, zv::bytes &out)
{
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
  {
    ZvDebug::out("Couldn't get file %s stats, error %d", path.c_str(), errno);
    return false;
  }
  FILE *f = fopen(path.c_str(), "rbe");
  if (!f)
  {
    ZvDebug::out("Couldn't open file %s for reading, error %d", path.c_str(), errno);
    return false;
  }
  const size_t size = size_t(st.st_size);
  out.resize(size);
  const size_t got = size ? fread(out.data(), 1, size, f) : 0;
  // Saved before fgetc and fclose can overwrite it.
  const int err = errno;
  // One byte more than expected means the file grew since it was examined.
  const bool grew = got == size && fgetc(f) != EOF;
  fclose(f);
  if (got != size || grew)
  {
    ZvDebug::out("%u bytes read from file %s, %u expected, error %d", unsigned(got + (grew ? 1 : 0)), path.c_str(),
      unsigned(size), err);
    return false;
  }
  return true;
}

namespace
{
mode_t process_umask()
{
  // Read without changing it: umask() itself would race with other threads creating files.
  mode_t mask = 022;
  if (FILE *f = fopen("/proc/self/status", "re"))
  {
    char line[256];
    while (fgets(line, sizeof(line), f))
      if (strncmp(line, "Umask:", 6) == 0)
      {
        // The value is octal text: 0022 becomes 022.
        mask = mode_t(strtoul(line + 6, nullptr, 8));
        break;
      }
    fclose(f);
  }
  return mask;
}

// write may take only part of the data, so the loop moves on by what was accepted. An interrupted
// call is repeated; any other error, or a write of nothing, ends it.
bool write_all(int fd, const char *p, size_t n)
{
  while (n)
  {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// The temporary's name for a file of that name: "." + name + "." + six letters or digits of mkostemp.
const char *const SAVE_TEMP_SUFFIX = ".XXXXXX";

// Readers of path see either the old contents or the complete new ones, because the data goes to a
// temporary that commitSave renames over the target. A failed write leaves the target untouched.
bool save_replace(const ZvPath &path, const char *data, size_t size)
{
  ZvFs::SaveTemp temp;
  if (!ZvFs::openSaveTemp(path, temp))
    return false;
  if (!write_all(fileno(temp.file.get()), data, size))
  {
    ZvDebug::out("Couldn't save file %s, errno %d", path.c_str(), errno);
    ZvFs::abandonSave(temp);
    return false;
  }
  return ZvFs::commitSave(temp);
}
} // namespace

// Creates the temporary and fills temp for the caller, who then ends with commitSave or
// abandonSave.
bool ZvFs::openSaveTemp(const ZvPath &path, SaveTemp &temp)
{
  // A link is replaced through: the file it points to gets the new contents, the link stays.
  zv::string target = path.str();
  struct stat lst;
  if (lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
    if (char *real = realpath(target.c_str(), nullptr))
    {
      target = real;
      free(real);
    }
  const size_t slash = target.rfind('/');
  // The temporary lives in the target's own folder, since rename cannot cross file systems. For
  // /etc/app.cfg the template is /etc/.app.cfg.XXXXXX, and for a bare app.cfg it is
  // ./.app.cfg.XXXXXX.
  const zv::string dir = slash == zv::string::npos ? zv::string(".") : slash == 0 ? zv::string("/") : target.substr(0, slash);
  const zv::string name = slash == zv::string::npos ? target : target.substr(slash + 1);
  zv::string tmp = dir + (dir.back() == '/' ? "." : "/.") + name + SAVE_TEMP_SUFFIX;

  const int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0)
  {
    ZvDebug::out("Couldn't save file %s, errno %d", path.c_str(), errno);
    return false;
  }
  struct stat st;
  // mkostemp creates the file with mode 0600, so the mode is set by hand: that of the existing
  // target, or for a new file 0666 less the umask, which is 0644 for 022.
  const mode_t mode = stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~process_umask());
  FILE *f = fchmod(fd, mode) == 0 ? fdopen(fd, "w+b") : nullptr;
  if (!f)
  {
    // Kept because close and unlink may change errno before it is logged.
    const int err = errno;
    close(fd);
    unlink(tmp.c_str());
    ZvDebug::out("Couldn't save file %s, errno %d", path.c_str(), err);
    return false;
  }
  temp.file.reset(f);
  temp.path = tmp;
  temp.target = target;
  temp.folder = dir;
  return true;
}

// The order carries the guarantee: the data is flushed and synced before the rename, so a crash
// cannot leave the target's name on unwritten contents.
bool ZvFs::commitSave(SaveTemp &temp)
{
  // Ownership leaves temp here, so abandonSave below does not close the file a second time.
  FILE *f = temp.file.release();
  if (!f)
    return false;
  bool ok = fflush(f) == 0 && fsync(fileno(f)) == 0;
  int err = errno;
  // Closes in either case, but err keeps the first failure.
  if (fclose(f) != 0 && ok)
    ok = false, err = errno;
  if (ok && rename(temp.path.c_str(), temp.target.c_str()) != 0)
    ok = false, err = errno;
  if (!ok)
  {
    abandonSave(temp);
    ZvDebug::out("Couldn't save file %s, errno %d", temp.target.c_str(), err);
    return false;
  }
  // The temporary's name no longer exists; clearing it stops a later abandonSave from unlinking
  // it.
  temp.path.clear();
  syncDir(ZvPath(temp.folder)); // the rename itself survives a crash
  return true;
}

// Can be called again without effect, as the file and the path are both cleared.
void ZvFs::abandonSave(SaveTemp &temp)
{
  temp.file.reset();
  if (!temp.path.empty())
    unlink(temp.path.c_str());
  temp.path.clear();
}

// Recognises leftovers of openSaveTemp. For a.txt the entry .a.txt.k3Xp9Q fits: 13 characters,
// which is 5 for the name, 1 for the leading dot and 7 for the suffix with its own dot.
bool ZvFs::isSaveTempOf(const zv::string &entry, const zv::string &name)
{
  const size_t n = name.size(), tail = strlen(SAVE_TEMP_SUFFIX);
  if (entry.size() != n + 1 + tail || entry[0] != '.' || entry.compare(1, n, name) != 0 || entry[n + 1] != '.')
    return false;
  for (size_t i = n + 2; i < entry.size(); ++i)
    if (!isalnum((unsigned char)entry[i]))
      return false;
  return true;
}

namespace
{
// Opens the file to read and runs the sync (fdatasync or fsync) on it.
bool sync_path(const ZvPath &path, int (*sync)(int))
{
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
  {
    ZvDebug::out("Couldn't open file %s to sync, errno %d", path.c_str(), errno);
    return false;
  }
  const bool ok = sync(fd) == 0;
  const int err = errno;
  close(fd);
  if (!ok)
    ZvDebug::out("Couldn't sync file %s, errno %d", path.c_str(), err);
  return ok;
}
} // namespace

bool ZvFs::syncFileData(const ZvPath &path) { return sync_path(path, &fdatasync); }

bool ZvFs::syncFile(const ZvPath &path) { return sync_path(path, &fsync); }

// Syncs the folder's entries, which makes a rename in it durable. An empty path means the current
// folder, and failures are returned without a log line.
bool ZvFs::syncDir(const ZvPath &path)
{
  const int fd = open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

bool ZvFs::saveFile(const ZvPath &path, const zv::bytes &data) { return save_replace(path, data.data(), data.size()); }

bool ZvFs::saveFile(const ZvPath &path, const zv::string &data) { return save_replace(path, data.data(), data.size()); }

bool ZvFs::fileExists(const ZvPath &path) { return access(path.c_str(), F_OK) == 0; }

bool ZvFs::dirExists(const ZvPath &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ZvFs::isDir(const ZvPath &path) { return dirExists(path); }

bool ZvFs::isWritable(const ZvPath &path) { return access(path.c_str(), W_OK) == 0; }

bool ZvFs::isEmptyDir(const ZvPath &path)
{
  ZvPathSet found;
  findFilesOrDirs(found, path, "*", zv::string_set(), ~0u, 0, false);
  return found.empty();
}

// Gives -1 on failure, so that an empty file's 0 stays distinct.
int64_t ZvFs::getFileSize(const ZvPath &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// Whole seconds since 1970; 0 also stands for a file that cannot be examined.
int64_t ZvFs::getFileTime(const ZvPath &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? int64_t(st.st_mtim.tv_sec) : 0;
}

bool ZvFs::setFileTime(const ZvPath &path, int64_t t)
{
  utimbuf times;
  times.actime = 0;
  times.modtime = time_t(t);
  return utime(path.c_str(), &times) == 0;
}

uint64_t ZvFs::getFreeDiskSpace(const ZvPath &path)
{
  struct statvfs vfs;
  if (statvfs(path.c_str(), &vfs) != 0)
    return 0;
  // Counts the blocks open to unprivileged users: 1000 blocks of 4096 bytes give 4096000. A failed
  // query gives 0, the same as a full disk.
  return uint64_t(vfs.f_frsize) * uint64_t(vfs.f_bavail);
}

ZvPath ZvFs::getTempDir()
{
  const char *env = getenv("TMPDIR");
  return ZvPath(env ? env : "/tmp");
}

ZvPath ZvFs::getTempFilePath(const zv::string &name) { return ZvPath::combine(getTempDir(), name); }

// Draws names of eight lowercase letters until one is not in use. It creates nothing, so the name
// is not reserved for the caller.
ZvPath ZvFs::getRandomTempFilePath()
{
  const ZvPath dir = getTempDir();
  for (;;)
  {
    char name[9];
    for (int i = 0; i < 8; i++)
      name[i] = char('a' + zv::random_u32() % 26);
    name[8] = 0;
    ZvPath p = ZvPath::combine(dir, name);
    if (access(p.c_str(), F_OK) != 0)
      return p;
  }
}

ZvPath ZvFs::getCurrentDir()
{
  char buf[4096];
  return ZvPath(getcwd(buf, sizeof(buf)) ? buf : ".");
}

bool ZvFs::setCurrentDir(const ZvPath &path) { return chdir(path.c_str()) == 0; }

ZvPath ZvFs::getCurrentExePath() { return currentExePath; }

ZvPath ZvFs::getCurrentExeDir() { return currentExePath.base(); }

// Reads the user database and not the HOME variable. Without an entry, or with a folder that
// starts with "~", the path is empty.
ZvPath ZvFs::getHomeDir()
{
  passwd pw, *found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof(buf), &found) != 0 || !found || !found->pw_dir || found->pw_dir[0] == '~')
    return ZvPath();
  return ZvPath(found->pw_dir);
}

ZvPath ZvFs::getInexistentFilename(const ZvPath &path)
{
  const int tries = 2147483647;
  for (int i = 0; i < tries; i++)
  {
    char suffix[16];
    // The mask keeps the number non-negative; the longest suffix, .2147483647, takes 12 bytes with
    // its terminator and fits the buffer.
    snprintf(suffix, sizeof(suffix), ".%d", int(zv::random_u32() & 0x7FFFFFFF));
    ZvPath p(path.str() + suffix);
    if (access(p.c_str(), F_OK) != 0)
      return p;
  }
  ZvDebug::out("Couldn't find unique number for %s after %d tries", path.c_str(), tries);
  return ZvPath();
}
