// Opening, positioning, sizing, copying and removing game files.
#include "zvd_constants.h"
#include "zvd_fileReader.h"
#include "zvd_fileUtils.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// True when the path has no folder part or the folder exists; otherwise the whole chain of folders
// is created.
bool ensure_folder_of(const ZvPath &path)
{
  const ZvPath folder = path.base();
  if (folder.empty() || ZvFs::dirExists(folder))
    return true;
  if (ZvFs::createTree(folder))
    return true;
  ZvDebug::out("Couldn't create folder %s", folder.c_str());
  return false;
}

FILE *open_for_write(const ZvPath &path)
{
  // "r+" keeps the bytes of an existing file while "w+" empties it, so "w+" comes second, for a
  // file that isn't there yet. That lets callers write at an offset into a partly filled file.
  FILE *f = fopen(path.c_str(), "r+be");
  return f ? f : fopen(path.c_str(), "w+be");
}
} // namespace

bool zvd_open_file(ZvFileHandle &handle, const ZvPath &path, bool write, int64_t offset, bool)
{
  if (!ensure_folder_of(path))
    return false;
  handle.reset(write ? open_for_write(path) : fopen(path.c_str(), "rbe"));
  if (!handle.valid())
  {
    ZvDebug::out("Couldn't open file %s for %s, errno %d", path.c_str(), write ? "writing" : "reading", errno);
    return false;
  }
  if (offset != 0 && fseeko(handle.get(), offset, SEEK_SET) != 0)
  {
    ZvDebug::out("Couldn't set file %s position %lld, error %d", path.c_str(), (long long)offset, errno);
    handle.reset();
    return false;
  }
  return true;
}

bool zvd_set_file_pos(const ZvFileHandle &handle, int64_t offset)
{
  return handle.valid() && fseeko(handle.get(), offset, SEEK_SET) == 0;
}

bool zvd_set_file_size(const ZvFileHandle &handle, int64_t size)
{
  // The flush comes first because ftruncate works on the descriptor: bytes still in the stream's
  // buffer would otherwise be written after the resize and could lengthen the file again.
  return handle.valid() && fflush(handle.get()) == 0 && ftruncate(fileno(handle.get()), off_t(size)) == 0;
}

bool zvd_truncate_file(const ZvFileHandle &handle)
{
  if (!handle.valid() || fflush(handle.get()) != 0)
    return false;
  // The stream position is the cut point: with 300 bytes in the file and the position at 120, 120
  // remain. ftello gives -1 on failure, which must not reach ftruncate.
  const off_t pos = ftello(handle.get());
  return pos >= 0 && ftruncate(fileno(handle.get()), pos) == 0;
}

bool zvd_write_file(const ZvFileHandle &handle, const char *data, size_t n)
{
  // Zero bytes succeed without touching data. True means the stream took the bytes; some may still
  // sit in its buffer.
  return handle.valid() && (n == 0 || fwrite(data, 1, n, handle.get()) == n);
}

bool zvd_write_file(const ZvFileHandle &handle, const zv::bytes &bytes)
{
  return zvd_write_file(handle, bytes.data(), bytes.size());
}

bool zvd_read_file(const ZvFileHandle &handle, char *into, uint32_t n)
{
  return handle.valid() && (n == 0 || fread(into, 1, n, handle.get()) == n);
}

bool zvd_write_file_at(const ZvFileHandle &handle, const char *data, size_t n, int64_t offset)
{
  if (!handle.valid())
    return false;
  const int fd = fileno(handle.get());
  // pwrite may store only part of the request, so each pass moves on by what was done: of 10 bytes
  // at offset 50, a first write of 4 leaves 6 for offset 54.
  while (n > 0)
  {
    const ssize_t done = pwrite(fd, data, n, off_t(offset));
    if (done < 0 && errno == EINTR)
      continue;
    if (done <= 0)
      return false;
    data += done;
    n -= size_t(done);
    offset += done;
  }
  return true;
}

int64_t zvd_read_file_at(const ZvFileHandle &handle, char *into, size_t n, int64_t offset)
{
  if (!handle.valid())
    return -1;
  const int fd = fileno(handle.get());
  size_t total = 0;
  while (total < n)
  {
    // For 64 bytes at offset 80 of a 100-byte file, the first call gives 20 and the next, at
    // offset 100, gives 0, so the answer is 20. An error after some bytes still answers -1.
    const ssize_t done = pread(fd, into + total, n - total, off_t(offset) + off_t(total));
    if (done < 0 && errno == EINTR)
      continue;
    if (done < 0)
      return -1;
    if (done == 0)
      break;
    total += size_t(done);
  }
  return int64_t(total);
}

bool zvd_read_file(const ZvFileHandle &handle, uint32_t n, zv::bytes &into)
{
  // The buffer isn't resized here: the caller must size it to at least n beforehand.
  return into.size() >= n && zvd_read_file(handle, into.data(), n);
}

bool zvd_force_file_size(const ZvPath &path, int64_t size, bool)
{
  // A missing file has a negative size, as zvd_copy_file_async also relies on, so it is created
  // even when size is 0.
  const int64_t current = ZvFs::getFileSize(path);
  if (current == size)
    return true;
  if (!ensure_folder_of(path))
  {
    ZvDebug::out("Couldn't open file %s for truncate", path.c_str());
    return false;
  }
  ZvFileHandle f(open_for_write(path));
  if (!f.valid())
  {
    ZvDebug::out("Couldn't open file %s for %s, errno %d", path.c_str(), "writing", errno);
    ZvDebug::out("Couldn't open file %s for truncate", path.c_str());
    return false;
  }
  // Nothing was written through this stream, so no flush is needed. Growing the file adds zero
  // bytes.
  const bool ok = ftruncate(fileno(f.get()), off_t(size)) == 0;
  f.reset();
  if (!ok)
  {
    ZvDebug::out("Couldn't truncate file %s to size %lld", path.c_str(), (long long)size);
    return false;
  }
  ZvDebug::out("Truncated file %s from %lld to %lld", path.c_str(), (long long)current, (long long)size);
  return true;
}

bool zvd_truncate_bigger_file(const ZvPath &path, int64_t size, bool sparse)
{
  // Only ever shrinks: with a size of 100, a file of 250 bytes is cut, while one of 40 bytes or a
  // missing one is left as it is.
  return size < ZvFs::getFileSize(path) ? zvd_force_file_size(path, size, sparse) : true;
}

bool zvd_copy_file_async(const ZvPath &source, const ZvPath &target, const ZvEvent &stop, bool createFolder)
{
  const int64_t size = ZvFs::getFileSize(source);
  if (size < 0)
  {
    ZvDebug::out("Couldn't copy %s, file doesn't exist", source.c_str());
    return false;
  }
  const ZvPath folder = target.base();
  if (!folder.empty() && !ZvFs::dirExists(folder))
  {
    if (!createFolder)
    {
      ZvDebug::out("Couldn't copy %s, folder %s doesn't exist", source.c_str(), folder.c_str());
      return false;
    }
    if (!ZvFs::createTree(folder))
      return false;
  }
  if (stop.check())
    return false;
  ZvdFileReader reader;
  // An empty source skips the reader, whose open requires a start position below the size: 0 < 0
  // would fail that check.
  if (size > 0 && !reader.open(source, size, 0))
    return false;
  ZvFileHandle out;
  if (!zvd_open_file(out, target, true, 0, false))
    return false;
  if (size == 0)
    return true;
  zv::bytes buf(ZVD_IO_STEP, 0);
  for (int64_t offset = 0; offset < size;)
  {
    // A stop between steps returns false and leaves the part copied so far in the target.
    if (stop.check())
    {
      ZvDebug::out("Copying of %s terminated", target.c_str());
      return false;
    }
    const int64_t n = std::min<int64_t>(size - offset, int64_t(ZVD_IO_STEP));
    if (!reader.read(buf.data(), offset, n))
      return false;
    if (fwrite(buf.data(), 1, size_t(n), out.get()) != size_t(n))
      return false;
    offset += n;
  }
  out.reset();
  return true;
}

bool zvd_remove_file_not_exist_not_error(const ZvPath &path, bool log)
{
  if (unlink(path.c_str()) == 0)
  {
    if (log)
      ZvDebug::out("Removed file %s", path.c_str());
    return true;
  }
  struct stat st;
  // unlink also fails when nothing is there, which counts as success. lstat looks at the link
  // itself, so a dangling link that couldn't be removed still gives false.
  return lstat(path.c_str(), &st) != 0;
}

bool zvd_mark_executable(const ZvPath &path)
{
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
  {
    ZvDebug::out("Couldn't get file attributes of %s", path.c_str());
    return false;
  }
  // Adds execute permission for owner, group and others and keeps the other bits: 0644 becomes
  // 0755.
  if (chmod(path.c_str(), st.st_mode | 0111) != 0)
  {
    ZvDebug::out("Couldn't set +x attribute to %s", path.c_str());
    return false;
  }
  return true;
}

bool zvd_supported_platform(const zv::string &name)
{
  static const char *const names[] = {
    "pc", "win64", "mac", "linux", "android", "ps4", "ps5", "xbone", "scarlett", "nswitch", "ios"};
  for (const char *n : names)
    if (name == n)
      return true;
  return false;
}

void zvd_get_file_limits(int &current, int &maximum, int &third)
{
  rlimit rl;
  // On failure the three outputs keep the values the caller gave them.
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
  {
    ZvDebug::out("getrlimit returned error %d", errno);
    return;
  }
  current = int(rl.rlim_cur);
  maximum = int(rl.rlim_max);
  third = 1024;
}

void zvd_get_open_files(zv::vector<ZvPath> &out)
{
  out.clear();
  char folder[64];
  snprintf(folder, sizeof(folder), "/proc/%d/fd/", int(getpid()));
  DIR *d = opendir(folder);
  if (!d)
    return;
  while (dirent *e = readdir(d))
  {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
      continue;
    const zv::string entry = zv::string(folder) + e->d_name;
    char target[4097];
    const ssize_t n = readlink(entry.c_str(), target, 4096);
    if (n < 0)
    {
      ZvDebug::out("Couldn't read link %s", entry.c_str());
      continue;
    }
    // readlink writes no terminator, so the length must come from n. Sockets and pipes show up as
    // names like "pipe:[123]", not as real paths.
    out.emplace_back(zv::string(target, size_t(n)));
  }
  closedir(d);
}

void zvd_check_for_lock_error(const ZvPath &) {}
