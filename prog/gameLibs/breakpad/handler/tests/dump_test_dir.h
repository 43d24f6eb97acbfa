// A fresh folder below /tmp for the crash tests, removed with everything in it.
#pragma once
#include <dirent.h>
#include <stdlib.h>
#include <string>
#include <vector>

namespace crashtest
{
struct TempDir
{
  std::string path;
  TempDir()
  {
    std::string tmpl = "/tmp/crash_test_" + std::string(6, 'X'); // mkdtemp's template
    path = mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~TempDir() { system(("rm -rf '" + path + "'").c_str()); }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  // The entries of the folder, or of its sub-folder `sub`, as full paths.
  std::vector<std::string> files(const std::string &sub = "") const
  {
    std::vector<std::string> out;
    const std::string dir = sub.empty() ? path : path + "/" + sub;
    if (DIR *d = opendir(dir.c_str()))
    {
      while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
          out.push_back(dir + "/" + e->d_name);
      closedir(d);
    }
    return out;
  }
};
} // namespace crashtest
