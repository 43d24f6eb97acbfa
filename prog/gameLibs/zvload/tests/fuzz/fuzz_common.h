// Shared pieces of the downloader's fuzz targets: a quiet log and the stop on a broken rule.
#pragma once
#include <zovix2/zv_debug.h>
#include <stdio.h>
#include <stdlib.h>

inline void fuzz_quiet_sink(const char *) {}

inline void fuzz_quiet_log() { ZvDebug::redirectDebug(&fuzz_quiet_sink); }

// Stops the run with a message that names the broken rule.
[[noreturn]] inline void fuzz_fail(const char *what)
{
  printf("fuzz check failed: %s\n", what);
  abort();
}
