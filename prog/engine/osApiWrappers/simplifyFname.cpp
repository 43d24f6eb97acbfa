// Normalisation of path names, applied before every file operation touches the file system.
#include <osApiWrappers/tmv_direct.h>
#include <string.h>

static bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

static void erase(char *s, int &len, int pos, int n)
{
  memmove(s + pos, s + pos + n, len - pos - n + 1);
  len -= n;
}

// Scheme prefixes ("asset://", "b64://") and a leading named mount ("%name/") stay untouched; returns the
// start of the part to normalise, or null when the path must be left as it is.
static char *skip_protected_prefix(char *path)
{
  char *rest = path;
  for (int i = 0; i < 8 && path[i]; i++)
    if (path[i] == ':')
    {
      if (path[i + 1] == '/' && path[i + 2] == '/' && path[i + 3])
        rest = path + i + 3;
      break;
    }
  if (*rest == '%')
  {
    char *slash = strchr(rest, '/');
    return slash ? slash + 1 : nullptr;
  }
  return rest;
}

// Blanks around the text and the first pair of double quotes go, until nothing changes.
// Returns false when the text became empty.
static bool trim_blanks_and_quotes(char *s, int &len)
{
  for (;;)
  {
    int lead = 0;
    while (lead < len && is_blank(s[lead]))
      lead++;
    if (lead == len)
    {
      s[0] = 0;
      len = 0;
      return false;
    }
    if (lead)
      erase(s, len, 0, lead);
    while (is_blank(s[len - 1]))
      s[--len] = 0;

    char *q1 = strchr(s, '"');
    char *q2 = q1 ? strchr(q1 + 1, '"') : nullptr;
    if (!q2)
      return true;
    int p1 = int(q1 - s), p2 = int(q2 - s);
    erase(s, len, p2, 1);
    erase(s, len, p1, 1);
  }
}

static void collapse_separators(char *s, int &len)
{
  for (int i = 1; i < len; i++)
    if (s[i] == '\\')
      s[i] = '/';
  int w = 0;
  for (int r = 0; r < len; r++)
    if (s[r] != '/' || w == 0 || s[w - 1] != '/')
      s[w++] = s[r];
  s[w] = 0;
  len = w;
}

// "a/./b" -> "a/b", "c:./x" -> "c:x", "a/." -> "a/".
static void remove_dot_components(char *s, int &len)
{
  while (len >= 2 && s[0] == '.' && s[1] == '/')
    erase(s, len, 0, 2);
  for (int i = 1; i < len;)
  {
    if (s[i] == '.' && (s[i - 1] == '/' || s[i - 1] == ':'))
    {
      if (s[i + 1] == '/')
      {
        erase(s, len, i, 2);
        continue;
      }
      if (s[i + 1] == 0)
      {
        erase(s, len, i, 1);
        break;
      }
    }
    i++;
  }
}

// "a/b/../c" -> "a/c"; a ".." with no component before it, or after another "..", stays.
static void resolve_parent_references(char *s, int &len)
{
  for (int i = 0; i + 2 < len;)
  {
    if (!(s[i] == '/' && s[i + 1] == '.' && s[i + 2] == '.' && (s[i + 3] == '/' || s[i + 3] == 0)))
    {
      i++;
      continue;
    }
    int start = i;
    while (start > 0 && s[start - 1] != '/' && s[start - 1] != ':')
      start--;
    int compLen = i - start;
    if (compLen == 0 || (compLen == 2 && s[start] == '.' && s[start + 1] == '.'))
    {
      i++;
      continue;
    }
    erase(s, len, start, compLen + 3 + (s[i + 3] == '/' ? 1 : 0));
    // The separator in front of the removed component may now begin another "/..".
    i = start > 0 ? start - 1 : 0;
  }
}

void dd_simplify_fname_c(char *path)
{
  if (!path)
    return;
  char *s = skip_protected_prefix(path);
  if (!s)
    return;
  int len = int(strlen(s));
  if (!trim_blanks_and_quotes(s, len) || len < 2)
    return;
  collapse_separators(s, len);
  if (len == 1)
    return;
  remove_dot_components(s, len);
  resolve_parent_references(s, len);
}
