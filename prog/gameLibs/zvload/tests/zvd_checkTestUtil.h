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
#include <string.h>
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

#include <testKit/zvd_zvpMaker.h>
#include <zvd_callbackPrinter.h>
#include <zvd_host.h>
#include <zvd_loader.h>
#include <zvd_project.h>
#include <vector>

namespace zvdtest
{
struct HostRun
{
  int code;
  std::string out, err;
  // The output lines that start with one of the prefixes, in order.
  std::vector<std::string> lines(std::initializer_list<const char *> prefixes) const
  {
    std::vector<std::string> picked;
    size_t at = 0;
    while (at < out.size())
    {
      size_t end = out.find('\n', at);
      if (end == std::string::npos)
        end = out.size();
      const std::string line = out.substr(at, end - at);
      for (const char *p : prefixes)
        if (line.compare(0, strlen(p), p) == 0)
        {
          picked.push_back(line);
          break;
        }
      at = end + 1;
    }
    return picked;
  }
};

inline std::string slurp_stream(FILE *f)
{
  std::string s;
  rewind(f);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
    s.append(buf, n);
  fclose(f);
  return s;
}

// The standard output of a shell command and its wait status.
inline std::string command_output(const std::string &cmd, int &status)
{
  std::string out;
  status = -1;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p)
    return out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    out.append(buf, n);
  status = pclose(p);
  return out;
}

// The test host in this process.
inline HostRun host_run(std::vector<std::string> args)
{
  args.insert(args.begin(), "zvd_host");
  std::vector<const char *> argv;
  for (const std::string &a : args)
    argv.push_back(a.c_str());
  FILE *out = tmpfile(), *err = tmpfile();
  HostRun r;
  r.code = zvd_host_main(int(argv.size()), argv.data(), out, err);
  r.out = slurp_stream(out);
  r.err = slurp_stream(err);
  return r;
}

// Makes <folder>/<project>.zvp from what the folder holds (the manifest itself is left out).
inline bool make_manifest(const std::string &folder, const ZvdZvpMakeOptions &options)
{
  const std::string out = folder + "/../" + options.project + ".zvp.new";
  zv::string error;
  if (!zvd_make_zvp_file(ZvPath(folder), options, ZvPath(out), error))
  {
    ADD_FAILURE() << error;
    return false;
  }
  return ZvFs::moveFile(ZvPath(out), ZvPath(folder + "/" + options.project + ".zvp"), false);
}

// A project of its own in this process, for callbacks that must act while the check runs.
struct InProcess
{
  explicit InProcess(const std::string &folder, ZvdCallbackPrinter::Sink onLine = {}) : printer(std::move(onLine), false)
  {
    loader = static_cast<ZvdLoader *>(zovix2_create_downloader());
    loader->setDHT(false);
    loader->setLSD(false);
    loader->setPortMapping(false);
    project = static_cast<ZvdProject *>(loader->registerProject("demo", folder.c_str(), &printer));
  }
  ~InProcess() { loader->free(); }
  ZvdCallbackPrinter printer;
  ZvdLoader *loader = nullptr;
  ZvdProject *project = nullptr;
};
} // namespace zvdtest
