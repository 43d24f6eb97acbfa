#include "blk_include.h"
#include <sys/stat.h>

namespace dblk
{
bool IncludeFile::open(const char *name, bool)
{
  close();
  fp = fopen(name, "rb");
  if (!fp)
    return false;
  struct stat st;
  if (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode))
  {
    close();
    return false;
  }
  return true;
}

int64_t IncludeFile::length()
{
  struct stat st;
  if (!fp || fstat(fileno(fp), &st) != 0)
    return -1;
  return int64_t(st.st_size);
}

int64_t IncludeFile::read(char *dst, uint32_t n)
{
  if (!fp)
    return -1;
  return int64_t(fread(dst, 1, n, fp));
}

void IncludeFile::close()
{
  if (fp)
    fclose(fp);
  fp = nullptr;
}
} // namespace dblk
