// Pieces shared by the JSON and bencode readers.
#pragma once
#include <zovix2/zv_debug.h>
#include <zovix2/zv_parserVal.h>

namespace zv_read
{
inline void advance(const char *&cursor, unsigned int &remaining, unsigned int n)
{
  cursor += n;
  remaining -= n;
}

// Entry into one array, list, object or dictionary: checks the opening byte and the nesting bound, and
// consumes the byte. Too deep a level is logged once, by the innermost level, and fails the whole read.
class NestLevel
{
public:
  NestLevel(int &depth, const char *&cursor, unsigned int &remaining, char opener, const char *format) : depth(depth)
  {
    ++depth;
    if (!remaining || *cursor != opener)
      return;
    if (depth > ZvParserVal::MAX_DEPTH)
    {
      if (depth == ZvParserVal::MAX_DEPTH + 1)
        ZvDebug::out(format, ZvParserVal::MAX_DEPTH);
      return;
    }
    advance(cursor, remaining, 1);
    entered = true;
  }
  ~NestLevel() { --depth; }
  NestLevel(const NestLevel &) = delete;
  NestLevel &operator=(const NestLevel &) = delete;
  bool ok() const { return entered; }

private:
  int &depth;
  bool entered = false;
};
} // namespace zv_read
