// Stands in for the crash sender in tests: writes its whole argument vector, each entry ended by a zero byte, to
// the file named by BPREPORT_RECORD, or else to "bpreport.args" beside itself. The file appears whole (renamed
// into place).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
  std::string target;
  if (const char *named = getenv("BPREPORT_RECORD"))
    target = named;
  else
  {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
      return 3;
    self[n] = 0;
    target = std::string(self, strrchr(self, '/') + 1) + "bpreport.args";
  }
  const std::string tmp = target + ".part";
  FILE *f = fopen(tmp.c_str(), "wb");
  if (!f)
    return 4;
  for (int i = 0; i < argc; i++)
    fwrite(argv[i], 1, strlen(argv[i]) + 1, f);
  fclose(f);
  return rename(tmp.c_str(), target.c_str()) == 0 ? 0 : 5;
}
