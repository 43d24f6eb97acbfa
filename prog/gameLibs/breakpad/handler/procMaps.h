// The process's memory map from /proc/self/maps, read and parsed without allocation (in the crash path).
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace crashdump
{
struct MapsRegion
{
  uint64_t start = 0, end = 0, offset = 0;
  bool readable = false, executable = false;
  const char *path = nullptr; // the mapped file's path, or null for anonymous and special regions
  size_t pathLen = 0;
};

// Reads the whole text into `buf` (cut at `capacity`); returns its length, 0 when it cannot be read.
size_t read_proc_maps(char *buf, size_t capacity);

class MapsParser
{
public:
  MapsParser(const char *text, size_t len) : p(text), end(text + len) {}
  // The next well-formed line; false at the end of the text.
  bool next(MapsRegion &r);

private:
  const char *p, *end;
};
} // namespace crashdump
