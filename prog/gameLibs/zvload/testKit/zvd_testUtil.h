// Shared by the downloader's tests: a capture of the SDK log and a temporary folder.
#pragma once
#include "zv_test_support.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <functional>
#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zvdtest
{
// Polls the condition every 10 ms for up to the given seconds.
inline bool wait_until(const std::function<bool()> &f, int seconds = 5)
{
  for (int i = 0; i < seconds * 100; i++)
  {
    if (f())
      return true;
    usleep(10000);
  }
  return f();
}

// The SDK tests' capture of the SDK log.
using LogCapture = zvtest::LogCapture;

class TempDir
{
public:
  TempDir()
  {
    char tmpl[] = "/tmp/zvdtest.XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempDir()
  {
    if (!path.empty())
      ZvFs::removeTree(ZvPath(path), false);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string operator/(const std::string &name) const { return path + "/" + name; }
  // Writes the file, creating its folders.
  void write(const std::string &name, const std::string &data) const
  {
    const std::string full = *this / name;
    ZvFs::createTree(ZvPath(full).base());
    FILE *f = fopen(full.c_str(), "wb");
    if (f)
    {
      fwrite(data.data(), 1, data.size(), f);
      fclose(f);
    }
  }
  std::string read(const std::string &name) const
  {
    std::string out;
    FILE *f = fopen((*this / name).c_str(), "rb");
    if (!f)
      return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
      out.append(buf, n);
    fclose(f);
    return out;
  }
  bool exists(const std::string &name) const
  {
    struct stat st;
    return lstat((*this / name).c_str(), &st) == 0;
  }
  std::string path;
};
} // namespace zvdtest
