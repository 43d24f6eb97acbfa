// The POSIX pieces of the folder layer: working folder, executable folder and private folder creation.
#include <folders/folders.h>
#include <debug/tmv_fatal.h>
#include <osApiWrappers/tmv_direct.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

void folders::internal::get_current_work_dir(String &out)
{
  char buf[1548];
  // On failure `out` keeps what it held before.
  if (!getcwd(buf, sizeof(buf)))
    return;
  out = buf;
}

void folders::internal::truncate_exe_dir(String &path)
{
  if (path.empty())
    return;
  // The path is simplified in place and may get shorter, so the String's size must be brought up
  // to date before it is used.
  dd_simplify_fname_c(path.data());
  path.updateSz();
  char *p = strrchr(path.data(), '/');
  G_ASSERTF(p, "dir=%s (size=%d) PATH_DELIM=%c", path.str(), path.length(), '/');
  if (!p)
  {
    path = "./";
    return;
  }
  // Cuts behind the last slash and keeps it: "/opt/game/bin/x" becomes "/opt/game/bin/".
  p[1] = 0;
  path.updateSz();
}

String folders::internal::read_exe_link(const char *link)
{
  char small[516];
  ssize_t n = readlink(link, small, sizeof(small));
  if (n < 0)
    return String();
  if (size_t(n) < sizeof(small))
    return String(small, int(n));
  // The first read filled its buffer, so the path may have been cut: once more with twice the room.
  char large[1032];
  n = readlink(link, large, sizeof(large));
  // A full buffer again may mean a cut path, so 1031 bytes is the longest accepted.
  if (n < 0 || size_t(n) >= sizeof(large))
    return String();
  return String(large, int(n));
}

bool folders::internal::make_dirs(const char *path, unsigned mode)
{
  char buf[DD_MAX_PATH];
  const size_t len = strlen(path);
  if (!len || len >= sizeof(buf))
    return false;
  memcpy(buf, path, len + 1);
  // Starts at the second character, so the leading slash of an absolute path is not cut to an
  // empty name. "/a/b" makes "/a", then "/a/b".
  for (char *p = buf + 1; ; p++)
    if (*p == '/' || !*p)
    {
      const char keep = *p;
      *p = 0;
      // EEXIST is also what a plain file gives, so the stat at the end decides whether the path is
      // a folder.
      if (mkdir(buf, mode_t(mode)) != 0 && errno != EEXIST)
        return false;
      *p = keep;
      if (!keep)
        break;
    }
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// `path` must begin with the temporary folder, which is itself not checked. For "/tmp/a/b" the
// parts tested are "/tmp/a" and "/tmp/a/b".
bool folders::internal::temp_path_is_private(const char *path, char *bad, int bad_size)
{
  const String temp = get_temp_dir();
  const size_t start = size_t(temp.length());
  const size_t len = strlen(path);
  char buf[DD_MAX_PATH];
  if (len >= sizeof(buf))
    return false;
  memcpy(buf, path, len + 1);
  for (size_t i = start; i <= len; i++)
  {
    if (buf[i] != '/' && buf[i])
      continue;
    if (i == start)
      continue;
    const char keep = buf[i];
    buf[i] = 0;
    struct stat st;
    // lstat looks at a link itself, where stat would follow it and report its target.
    if (lstat(buf, &st) != 0 || !(S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode)))
      return true; // nothing exists below a missing part or a plain file
    if (S_ISLNK(st.st_mode) || st.st_uid != geteuid())
    {
      snprintf(bad, size_t(bad_size), "%s", buf);
      return false;
    }
    buf[i] = keep;
  }
  return true;
}
