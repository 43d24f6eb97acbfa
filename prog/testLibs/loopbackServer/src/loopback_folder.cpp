// The folder route: files below a folder, by request path, with one byte range, streamed from the file.
#include "loopback_internal.h"
#include <algorithm>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace loopback
{
int hex_value(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

namespace
{

// Percent-decoding; false for a broken escape or a NUL byte.
bool decode(const std::string &in, std::string &out)
{
  out.clear();
  for (size_t i = 0; i < in.size(); i++)
  {
    char ch = in[i];
    if (ch == '%')
    {
      const int hi = i + 2 < in.size() ? hex_value(in[i + 1]) : -1, lo = hi >= 0 ? hex_value(in[i + 2]) : -1;
      if (lo < 0)
        return false;
      ch = char(hi * 16 + lo);
      i += 2;
    }
    if (ch == 0)
      return false;
    out += ch;
  }
  return true;
}

std::string real_path(const std::string &path)
{
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}
} // namespace

bool folder_file(const std::string &folder, const std::string &rest, std::string &file)
{
  std::string relative;
  if (!decode(rest, relative))
    return false;
  // No step may climb: the resolved file must also lie inside the resolved folder (links included).
  for (size_t pos = 0; pos <= relative.size();)
  {
    const size_t slash = std::min(relative.find('/', pos), relative.size());
    if (relative.compare(pos, slash - pos, "..") == 0 && slash - pos == 2)
      return false;
    pos = slash + 1;
  }
  const std::string root = real_path(folder), target = real_path(folder + "/" + relative);
  struct stat st;
  if (root.empty() || target.size() <= root.size() + 1 || target.compare(0, root.size(), root) != 0 ||
      (root != "/" && target[root.size()] != '/') || stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  file = target;
  return true;
}

Response Response::file(const Request &req, const std::string &path)
{
  Response r;
  if (req.method != "GET" && req.method != "HEAD")
  {
    r = text(405, "only GET and HEAD");
    r.headers.emplace_back("Allow", "GET, HEAD");
    return r;
  }
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return text(404, "not found");
  uint64_t first = 0, length = 0;
  apply_range(req, uint64_t(st.st_size), r, first, length);
  r.headers.emplace_back("Content-Length", std::to_string(length));
  if (length)
  {
    r.bodyFile = path;
    r.fileOffset = first;
    r.fileLength = length;
  }
  return r;
}
} // namespace loopback
