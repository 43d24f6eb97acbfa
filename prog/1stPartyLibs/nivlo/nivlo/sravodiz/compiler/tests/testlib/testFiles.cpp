/*
 * Finds and reads script files through the file system, and runs work on a thread whose stack size
 * the caller picks.
 */
#include "testFiles.h"
#include <dirent.h>
#include <pthread.h>
#include <algorithm>
#include <fstream>
#include <sstream>

namespace sqtest
{
std::vector<std::string> nut_files(const std::string &dir)
{
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (!d)
    return names;
  while (dirent *e = readdir(d))
  {
    const std::string n = e->d_name;
    // The size test comes first because size() - 4 would wrap for shorter names; it also skips a
    // file named just ".nut".
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".nut") == 0)
      names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_text(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool run_on_small_stack(const std::function<void()> &work, size_t stackBytes)
{
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  bool started = pthread_attr_setstacksize(&attr, stackBytes) == 0;
  pthread_t thread;
  // The thread gets the address of the caller's work, not a copy, which holds because the join
  // below ends before this returns.
  started = started && pthread_create(
                         &thread, &attr,
                         [](void *p) -> void * {
                           (*static_cast<const std::function<void()> *>(p))();
                           return nullptr;
                         },
                         const_cast<std::function<void()> *>(&work)) == 0;
  if (started)
    pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return started;
}
} // namespace sqtest
