// What the script tools share: a whole file read as bytes, and a compiler report printed as one line
// "FILE:LINE:COLUMN: MESSAGE".
#pragma once
#include <stdio.h>
#include <string>

// False when the file cannot be opened or read.
inline bool nivlo_tool_read_file(const char *path, std::string &out)
{
  FILE *f = fopen(path, "rb");
  if (!f)
    return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    out.append(buf, n);
  const bool ok = !ferror(f);
  fclose(f);
  return ok;
}

inline void nivlo_tool_print_report(FILE *to, const char *sourceName, long long line, long long column,
  const char *message)
{
  fprintf(to, "%s:%lld:%lld: %s\n", sourceName ? sourceName : "", line, column, message);
}
