// Names from outside data: the rule of one file-name component, and joining relative names below a folder with
// the test that links on the disk do not lead the result out of the folder.
#include <osApiWrappers/tmv_direct.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <string>

bool dd_resolve_deepest_existing(const char *path, char *out, size_t out_size)
{
  std::string p = path ? path : "";
  char buf[PATH_MAX];
  for (;;)
  {
    while (p.size() > 1 && p.back() == '/')
      p.pop_back();
    struct stat st;
    const char *probe = p.empty() ? "." : p.c_str();
    if (p.empty() || lstat(probe, &st) == 0)
    {
      // A dangling link or an unreadable folder: nothing can be vouched for.
      if (!realpath(probe, buf) || strlen(buf) >= out_size)
        return false;
      strcpy(out, buf);
      return true;
    }
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos)
      p.clear();
    else
      p.resize(slash == 0 ? 1 : slash);
  }
}

bool dd_resolved_path_inside(const char *root, const char *path)
{
  const size_t n = strlen(root);
  if (n == 1 && root[0] == '/')
    return true;
  return strncmp(root, path, n) == 0 && (path[n] == 0 || path[n] == '/');
}

bool dd_is_plain_file_name(const char *name, size_t len)
{
  if (!name || len == 0 || (len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.'))
    return false;
  return !memchr(name, '/', len) && !memchr(name, '\\', len) && !memchr(name, 0, len);
}

// The name rule: components separated by '/', each empty, "." or a plain file name; not absolute.
static bool append_components(std::string &joined, const char *name, size_t len)
{
  if (!name || len == 0 || name[0] == '/' || name[0] == '~')
    return false;
  bool any = false;
  for (size_t at = 0; at < len;)
  {
    const char *slash = (const char *)memchr(name + at, '/', len - at);
    const size_t end = slash ? size_t(slash - name) : len;
    const size_t n = end - at;
    if (n && !(n == 1 && name[at] == '.'))
    {
      if (!dd_is_plain_file_name(name + at, n))
        return false;
      if (!joined.empty() && joined.back() != '/')
        joined += '/';
      joined.append(name + at, n);
      any = true;
    }
    at = end + 1;
  }
  return any;
}

bool dd_join_untrusted_name(char *out, size_t out_size, const char *folder, const char *name, size_t name_len)
{
  if (!out || !out_size)
    return false;
  out[0] = 0;
  std::string joined = folder ? folder : "";
  if (!append_components(joined, name, name_len) || joined.size() >= out_size)
    return false;
  char root[PATH_MAX], reached[PATH_MAX];
  if (!dd_resolve_deepest_existing(folder, root, sizeof(root)) ||
      !dd_resolve_deepest_existing(joined.c_str(), reached, sizeof(reached)) || !dd_resolved_path_inside(root, reached))
    return false;
  memcpy(out, joined.c_str(), joined.size() + 1);
  return true;
}
