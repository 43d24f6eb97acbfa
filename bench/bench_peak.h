// The process's own memory figures from /proc/self/status, and the growth of its peak over a piece of work.
#pragma once
#include <fstream>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 when it is missing.
inline long status_kb(const char *field)
{
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0)
      return atol(line.c_str() + strlen(field));
  return -1;
}

// Resets the peak resident memory to what is resident now, so that VmHWM then tells the peak of what follows.
inline void reset_peak_rss()
{
  if (FILE *clear = fopen("/proc/self/clear_refs", "w"))
    fputs("5", clear), fclose(clear);
}
