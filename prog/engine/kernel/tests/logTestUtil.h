// Helpers for the log tests: a temporary folder and reading files back.
#pragma once
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>

inline std::string read_file(const std::string &path)
{
  // A path that cannot be opened gives an empty string, the same as an empty file.
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline bool file_exists(const std::string &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

struct TempDir
{
  std::string path;
  TempDir()
  {
    // mkdtemp writes the final name over the X's, so it needs a writable array.
    char tmpl[] = "/tmp/logtestXXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir()
  {
    // Removing entries needs write permission on their folder, so it is given back before rm runs.
    chmod(path.c_str(), 0755);
    std::string cmd = "chmod -R u+w '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0)
      ADD_FAILURE() << cmd;
  }
};
