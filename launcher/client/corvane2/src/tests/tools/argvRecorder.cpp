// Records how it was started: appends one block to "<its own path>.calls" with its process id, working folder
// and every argument (line breaks written as "\n"). Tests put it where the launcher starts a program.
#include <limits.h>
#include <stdio.h>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0)
    return 2;
  self[n] = '\0';
  FILE *f = fopen((std::string(self) + ".calls").c_str(), "a");
  if (!f)
    return 3;
  char cwd[PATH_MAX];
  fprintf(f, "run %d\ncwd %s\n", int(getpid()), getcwd(cwd, sizeof cwd) ? cwd : "?");
  for (int i = 0; i < argc; i++)
  {
    std::string a(argv[i]);
    for (size_t p = 0; (p = a.find('\n', p)) != std::string::npos; p += 2)
      a.replace(p, 1, "\\n");
    fprintf(f, "arg %s\n", a.c_str());
  }
  fprintf(f, "end\n");
  fclose(f);
  return 0;
}
