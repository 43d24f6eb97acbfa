// Comparison of path names and their splitting into folder, name and extension.
#include <osApiWrappers/tmv_direct.h>
#include <osApiWrappers/tmv_localConv.h>
#include <debug/tmv_log.h>
#include <string.h>

// Copies a path into a DD_MAX_PATH buffer and normalises it; false when it does not fit.
static bool copy_simplified(char (&buf)[DD_MAX_PATH], const char *path)
{
  // DD_MAX_PATH counts the terminator, so the longest accepted path has DD_MAX_PATH - 1 characters
  // and the copy below takes len + 1 bytes.
  size_t len = strlen(path);
  if (len >= DD_MAX_PATH)
  {
    logerr("path of %d characters exceeds the limit of %d: '%s'", int(len), DD_MAX_PATH - 1, path);
    return false;
  }
  memcpy(buf, path, len + 1);
  dd_simplify_fname_c(buf);
  return true;
}

bool dd_fname_equal(const char *a, const char *b)
{
  // Two null names are equal, but a null name never equals an empty one.
  if (!a || !b)
    return !a && !b;
  char bufA[DD_MAX_PATH], bufB[DD_MAX_PATH];
  // A path that is too long compares unequal even to itself.
  if (!copy_simplified(bufA, a) || !copy_simplified(bufB, b))
    return false;
  return dd_stricmp(bufA, bufB) == 0;
}

void dd_append_slash_c(char *path)
{
  // An empty path stays empty; a slash added here would turn it into the root folder.
  if (!path || !*path)
    return;
  size_t len = strlen(path);
  if (path[len - 1] != '/' && path[len - 1] != '\\')
  {
    // The caller's buffer must have room for one more character and the terminator.
    path[len] = '/';
    path[len + 1] = 0;
  }
}

const char *dd_get_fname(const char *path)
{
  if (!path || !*path)
    return path;
  // Cutting at the last backslash and then at the last slash of what is left handles mixed
  // separators: "a\b/c.txt" becomes "b/c.txt", then "c.txt". The result points into the argument.
  if (const char *bs = strrchr(path, '\\'))
    path = bs + 1;
  if (const char *sl = strrchr(path, '/'))
    path = sl + 1;
  return path;
}

const char *dd_get_fname_ext(const char *path)
{
  if (!path || !*path)
    return nullptr;
  // Searching the name alone keeps dots in folders out: "v1.2/readme" gives null, "a.tar.gz" gives
  // ".gz".
  return strrchr(dd_get_fname(path), '.');
}

char *dd_get_fname_location(char *out, const char *path)
{
  // Inline data has no folder.
  if (!path || strncmp(path, "b64://", 6) == 0)
  {
    out[0] = 0;
    return out;
  }
  // memmove allows out to overlap path.
  if (out != path)
    memmove(out, path, strlen(path) + 1);
  dd_simplify_fname_c(out);
  char *cut = strrchr(out, '/');
  if (!cut)
    cut = strchr(out, ':');
  // The separator is kept: "a/b/c.txt" gives "a/b/".
  if (cut)
    cut[1] = 0;
  else
    out[0] = 0;
  return out;
}

// The result can point past the start of buf, so use the returned pointer and not buf.
const char *dd_get_fname_without_path_and_ext(char *buf, int size, const char *path)
{
  if (!path || !*path)
    return path;
  size_t len = strlen(path);
  if (size < 1 || len >= size_t(size))
  {
    logerr("path of %d characters does not fit into a buffer of %d bytes: '%s'", int(len), size, path);
    if (size < 1)
      return "";
    buf[0] = 0;
    return buf;
  }
  memcpy(buf, path, len + 1);
  dd_simplify_fname_c(buf);

  char *name = buf;
  if (char *bs = strrchr(name, '\\'))
    name = bs + 1;
  if (char *sl = strrchr(name, '/'))
    name = sl + 1;
  if (char *dot = strrchr(name, '.'))
    *dot = 0;

  if (char *sl = strrchr(buf, '/'))
    return sl + 1;
  if (char *bs = strrchr(buf, '\\'))
    return bs + 1;
  return buf;
}
