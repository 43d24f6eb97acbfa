// Shared by the tests of the installed-game checks: the process runs with TZ=UTC (archive entry times are
// local times) and a configuration folder of its own, so that registering projects never touches the
// user's install database; a counter of writes to a file; zip entries opened for unpacking.
#pragma once
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <testKit/zvd_testZip.h>
#include <zvd_testUtil.h>
#include <zvd_zipHandle.h>
#include <string>

namespace zvdtest
{
// Counts writes and truncations of one file (inotify IN_MODIFY) from its construction on.
class WriteWatch
{
public:
  explicit WriteWatch(const std::string &path) : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
  {
    if (fd >= 0)
      inotify_add_watch(fd, path.c_str(), IN_MODIFY);
  }
  ~WriteWatch()
  {
    if (fd >= 0)
      close(fd);
  }
  WriteWatch(const WriteWatch &) = delete;
  WriteWatch &operator=(const WriteWatch &) = delete;
  bool valid() const { return fd >= 0; }
  int writes()
  {
    alignas(inotify_event) char buf[4096];
    for (;;)
    {
      const ssize_t n = read(fd, buf, sizeof(buf));
      if (n <= 0)
        return count;
      for (ssize_t at = 0; at < n;)
      {
        const inotify_event *e = reinterpret_cast<const inotify_event *>(buf + at);
        if (e->mask & IN_MODIFY)
          count++;
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
  }

private:
  int fd;
  int count = 0;
};

// An archive opened read-only with one of its entries.
struct ZipEntry
{
  ZipEntry(const std::string &zipPath, const std::string &name)
  {
    int err = 0;
    zip.reset(zip_open(zipPath.c_str(), ZIP_RDONLY, &err));
    if (zip)
    {
      zip_stat_init(&st);
      zip_stat(zip.get(), name.c_str(), 0, &st);
      file.reset(zip_fopen(zip.get(), name.c_str(), 0));
    }
  }
  ZvZipHandle zip;
  ZvZipFileHandle file;
  zip_stat_t st;
};

// Bytes that do not repeat within a MiB step, so that steps can be told apart.
inline std::string pattern_bytes(size_t n, unsigned seed)
{
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i++)
  {
    x = x * 1664525u + 1013904223u;
    s[i] = char(x >> 24);
  }
  return s;
}
} // namespace zvdtest
