// Shared by the binder's tests: temporary folders, a swapped command line, files read whole, and the arguments a
// recorder wrote.
#pragma once
#include "dump_test_dir.h"
#include <startup/tmv_argv.h>
#include <fstream>
#include <iterator>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bindertest
{
using crashtest::TempDir;

// The process's saved command line replaced for the scope.
class ArgvScope
{
public:
  explicit ArgvScope(std::vector<std::string> args) : texts(std::move(args))
  {
    for (std::string &t : texts)
      ptrs.push_back(t.data());
    ptrs.push_back(nullptr);
    savedArgc = tsg_argc;
    savedArgv = tsg_argv;
    tsg_argc = int(texts.size());
    tsg_argv = ptrs.data();
  }
  ~ArgvScope()
  {
    tsg_argc = savedArgc;
    tsg_argv = savedArgv;
  }

private:
  std::vector<std::string> texts;
  std::vector<char *> ptrs;
  int savedArgc;
  char **savedArgv;
};

inline std::string read_file(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Waits up to ten seconds for the file, then splits it at zero bytes.
inline std::vector<std::string> recorded_args(const std::string &path)
{
  for (int i = 0; i < 1000 && access(path.c_str(), F_OK) != 0; i++)
    usleep(10000);
  std::vector<std::string> out;
  const std::string all = read_file(path);
  for (size_t at = 0; at < all.size();)
  {
    const size_t end = all.find('\0', at);
    out.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

inline std::string exe_path()
{
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf));
  return std::string(buf, size_t(n));
}
} // namespace bindertest
