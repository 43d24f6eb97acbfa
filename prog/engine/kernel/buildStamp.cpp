/*
 * Builds the build-stamp text from a date and time, or from the first line of a file beside the
 * program when the date is "*". The short form passes the program's own date and time to the
 * extended form, which does the work. The weak definitions give way to a program's own.
 */
#include <debug/tmv_log.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

// The program's compile date and time; a program may define its own.
__attribute__((weak)) const char *tamro_exe_build_date = __DATE__;
__attribute__((weak)) const char *tamro_exe_build_time = __TIME__;
__attribute__((weak)) char **tsg_argv = nullptr;
__attribute__((weak)) int tsg_argc = 0;

char *tamro_get_build_stamp_str(char *buf, size_t size, const char *suffix)
{
  return tamro_get_build_stamp_str_ex(buf, size, suffix, tamro_exe_build_date, tamro_exe_build_time);
}

// The "-STAMP" file beside the program: its path with the extension replaced (or appended).
static bool read_stamp_line(char *line, size_t size)
{
  char exe[1024];
  if (tsg_argv && tsg_argv[0])
    snprintf(exe, sizeof(exe), "%s", tsg_argv[0]);
  else
  {
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0)
      return false;
    // readlink writes no terminator; one byte was held back for it.
    exe[n] = '\0';
  }
  char *slash = strrchr(exe, '/');
  char *name = slash ? slash + 1 : exe;
  char *dot = strrchr(name, '.');
  // Only a dot inside the file name counts, and not a leading one: /opt/a.d/game.bin gives
  // /opt/a.d/game-STAMP.
  if (dot && dot != name)
    *dot = '\0';
  char path[1100];
  snprintf(path, sizeof(path), "%s-STAMP", exe);
  FILE *fp = fopen(path, "rt");
  if (!fp)
    return false;
  char tmp[512] = "";
  bool ok = fgets(tmp, sizeof(tmp), fp) != nullptr;
  fclose(fp);
  // A file that opens but yields no line still counts as found and gives an empty stamp.
  if (!ok)
    tmp[0] = '\0';
  tmp[strcspn(tmp, "\r\n")] = '\0';
  snprintf(line, size, "%s", tmp);
  return true;
}

char *tamro_get_build_stamp_str_ex(char *buf, size_t size, const char *suffix, const char *date, const char *time)
{
  if (!buf || !size)
    return buf;
  if (!suffix)
    suffix = "";
  char line[512];
  if (date && strcmp(date, "*") == 0 && read_stamp_line(line, sizeof(line)))
    snprintf(buf, size, "BUILD TIMESTAMP:   %s%s", line, suffix);
  else
    snprintf(buf, size, "BUILD TIMESTAMP:   %s %s%s", date ? date : "", time ? time : "", suffix);
  return buf;
}
