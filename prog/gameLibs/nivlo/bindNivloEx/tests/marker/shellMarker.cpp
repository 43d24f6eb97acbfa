// The program the shell tests start in place of the desktop opener and as the "start" target: it writes its
// working folder and then its arguments, one a line, to the file named by TMV_SHELL_MARKER_OUT (through a
// temporary file renamed into place, so a reader sees all of it or nothing).
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
  const char *out = getenv("TMV_SHELL_MARKER_OUT");
  if (!out)
    return 2;
  const std::string tmp = std::string(out) + ".part";
  FILE *f = fopen(tmp.c_str(), "w");
  if (!f)
    return 3;
  char cwd[PATH_MAX];
  fprintf(f, "%s\n", getcwd(cwd, sizeof(cwd)) ? cwd : "?");
  for (int i = 0; i < argc; i++)
    fprintf(f, "%s\n", argv[i]);
  fclose(f);
  return rename(tmp.c_str(), out) == 0 ? 0 : 4;
}
