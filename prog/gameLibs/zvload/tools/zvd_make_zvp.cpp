// Makes a package manifest of a folder: zvd_make_zvp [options] <folder> <out.zvp>.
#include <testKit/zvd_zvpMaker.h>
#include <stdio.h>

int main(int argc, char **argv)
{
  zv::vector<zv::string> args(argv + 1, argv + argc);
  ZvdZvpMakeOptions options;
  ZvPath folder, out;
  zv::string error;
  if (!zvd_make_zvp_args(args, options, folder, out, error))
  {
    fprintf(stderr, "zvd_make_zvp: %s\n%s", error.c_str(), ZVD_MAKE_ZVP_USAGE);
    return 2;
  }
  if (!zvd_make_zvp_file(folder, options, out, error))
  {
    fprintf(stderr, "zvd_make_zvp: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
