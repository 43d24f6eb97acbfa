/*
 * Reads /proc/self/maps into the caller's buffer and splits it into regions, without allocating.
 * MapsParser::next() steps through the text line by line, and the paths it returns point into that
 * text, so the buffer must outlive them.
 */
#include "procMaps.h"
#include <fcntl.h>
#include <unistd.h>

size_t crashdump::read_proc_maps(char *buf, size_t capacity)
{
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  size_t len = 0;
  // One read may return only part of the text, so it repeats until the end, an error or a full
  // buffer.
  while (len < capacity)
  {
    const ssize_t n = read(fd, buf + len, capacity - len);
    if (n <= 0)
      break;
    len += size_t(n);
  }
  close(fd);
  return len;
}

namespace
{
bool hex_field(const char *&p, const char *end, uint64_t &out)
{
  out = 0;
  const char *start = p;
  for (; p < end; p++)
  {
    const char c = *p;
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0)
      break;
    out = out << 4 | uint64_t(d);
  }
  return p != start;
}

void skip_field(const char *&p, const char *end)
{
  while (p < end && *p != ' ' && *p != '\n')
    p++;
}

void skip_blanks(const char *&p, const char *end)
{
  while (p < end && *p == ' ')
    p++;
}
} // namespace

// "start-end perms offset dev inode   [path]" per line.
bool crashdump::MapsParser::next(MapsRegion &r)
{
  while (p < end)
  {
    const char *line = p;
    const char *eol = line;
    while (eol < end && *eol != '\n')
      eol++;
    // Moved on before parsing, so that each continue goes to the next line.
    p = eol < end ? eol + 1 : end;

    const char *q = line;
    r = MapsRegion();
    if (!hex_field(q, eol, r.start) || q >= eol || *q++ != '-' || !hex_field(q, eol, r.end) || q + 5 > eol)
      continue;
    q++; // the blank before the permissions
    r.readable = q[0] == 'r';
    r.executable = q[2] == 'x';
    skip_field(q, eol);
    skip_blanks(q, eol);
    if (!hex_field(q, eol, r.offset))
      continue;
    skip_blanks(q, eol);
    skip_field(q, eol); // device
    skip_blanks(q, eol);
    skip_field(q, eol); // inode
    skip_blanks(q, eol);
    if (q < eol && *q == '/')
    {
      // Runs to the end of the line, blanks included, and has no terminator: use pathLen.
      r.path = q;
      r.pathLen = size_t(eol - q);
    }
    return true;
  }
  return false;
}
