#include "blk_parser.h"
#include "blk_shared.h"
#include <debug/tmv_log.h>
#include <stdlib.h>

namespace
{
// "NAME[k]" splits into NAME and the ordinal k (1 without brackets).
struct Target
{
  String name{strmem};
  int ordinal = 1;
};
Target split_ordinal(const char *text)
{
  Target t;
  const char *br = strchr(text, '[');
  if (!br)
  {
    t.name.setStr(text);
    return t;
  }
  t.name.setStr(text, int(br - text));
  t.ordinal = int(strtol(br + 1, nullptr, 10));
  return t;
}

bool starts_with(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// Index of the child block `name` of ordinal k (from the first for k >= 1, from the last for k <= -1), or -1.
int find_block(const DataBlock &blk, int name_id, int k)
{
  if (name_id < 0 || k == 0)
    return -1;
  const int n = blk.blockCount();
  for (int i = k > 0 ? 0 : n - 1, seen = 0; i >= 0 && i < n; i += k > 0 ? 1 : -1)
    if (blk.getBlock(uint32_t(i))->getBlockNameId() == name_id && ++seen == abs(k))
      return i;
  return -1;
}
} // namespace

bool DataBlockParser::parseBlockDirective(DataBlock &blk, const TempString &name)
{
  const char *n = name.str();
  if (DataBlock::parseOverridesIgnored)
    return dropBody(blk);
  const char *file = blk.resolveFilename(true);
  if (starts_with(n, "@override:"))
  {
    const Target t = split_ordinal(n + strlen("@override:"));
    const int i = find_block(blk, blk.getNameId(t.name.str()), t.ordinal);
    if (i < 0)
    {
      logerr("cannot find block <%s> (ordinal %d) for override in file %s", t.name.str(), t.ordinal, file);
      return dropBody(blk);
    }
    return parseBody(blk, *blk.getBlock(uint32_t(i)));
  }
  if (strcmp(n, "@override-last") == 0)
  {
    if (!blk.blockCount())
    {
      logerr("cannot find block for %s in file %s", n, file);
      return dropBody(blk);
    }
    return parseBody(blk, *blk.getBlock(uint32_t(blk.blockCount() - 1)));
  }
  return dropBody(blk);
}

bool DataBlockParser::paramDirective(DataBlock &blk, const TempString &name, int type, const TempString &value)
{
  const char *n = name.str();
  if (!DataBlock::parseOverridesIgnored && (strcmp(n, "@include") == 0 || n[1] == 0x0C))
    return addValue(blk, n, type, value);
  wasNewline = false;
  lastItem = 0;
  return true;
}

bool DataBlockParser::simpleStringDirective(DataBlock &, const TempString &, const TempString &) { return true; }
