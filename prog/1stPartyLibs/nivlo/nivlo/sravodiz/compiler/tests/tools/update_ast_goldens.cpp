// Rewrites the syntax-tree dump goldens: for every NAME.nut in the folder given, NAME.ast (the dump) and
// NAME.loc.ast (the dump with locations). Run only through the nivlo_update_goldens build target, so that
// a changed golden is always a reviewed diff.
#include <testlib/astText.h>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <stdio.h>
#include <string>

int main(int argc, char **argv)
{
  if (argc != 2)
  {
    fprintf(stderr, "usage: %s GOLDEN_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  DIR *d = opendir(dir.c_str());
  if (!d)
  {
    fprintf(stderr, "cannot open %s\n", dir.c_str());
    return 1;
  }
  int written = 0, failed = 0;
  while (dirent *e = readdir(d))
  {
    const std::string name = e->d_name;
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".nut") != 0)
      continue;
    const std::string base = dir + "/" + name.substr(0, name.size() - 4);
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::stringstream source;
    source << in.rdbuf();
    const auto plain = sqtest::dump_source(source.str(), false, false, name.c_str());
    const auto located = sqtest::dump_source(source.str(), false, true, name.c_str());
    if (!plain || !located)
    {
      fprintf(stderr, "%s does not parse\n", name.c_str());
      ++failed;
      continue;
    }
    std::ofstream(base + ".ast", std::ios::binary) << *plain;
    std::ofstream(base + ".loc.ast", std::ios::binary) << *located;
    ++written;
  }
  closedir(d);
  printf("%d goldens written, %d sources failed\n", written, failed);
  return failed ? 1 : 0;
}
