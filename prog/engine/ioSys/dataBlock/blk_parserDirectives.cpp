/*
 * Applies the '@' statements of BLK text to the tree while it is being parsed: it clones,
 * overrides and deletes blocks or params that the current block already holds. Block bodies, typed
 * params and untyped strings each have an entry point, which matches the prefix, splits the target
 * into name and ordinal and looks it up by name id among the direct children. A target must
 * therefore exist before its directive is read. A missing one is logged and parsing goes on; false
 * comes back only from parsing a body or adding a value.
 */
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
// "gun[2]" gives "gun" and 2, "gun[-1]" gives "gun" and -1. Brackets without a number give 0,
// which find_nth never matches.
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

// Index of the child block (or param) `name` of ordinal k: from the first for k >= 1, from the last for
// k <= -1 when `from_last` is allowed; -1 when there is none.
template <typename NameOf>
int find_nth(int count, int name_id, int k, bool from_last, NameOf &&name_of)
{
  if (name_id < 0 || k == 0 || (k < 0 && !from_last))
    return -1;
  // With children a, b, a, k = 2 walks up and stops at index 2 on the second match; k = -2 walks
  // down from index 2 and stops at index 0.
  for (int i = k > 0 ? 0 : count - 1, seen = 0; i >= 0 && i < count; i += k > 0 ? 1 : -1)
    if (name_of(i) == name_id && ++seen == abs(k))
      return i;
  return -1;
}
int find_block(const DataBlock &blk, int name_id, int k, bool from_last)
{
  return find_nth(blk.blockCount(), name_id, k, from_last,
    [&](int i) { return blk.getBlock(uint32_t(i))->getBlockNameId(); });
}
int find_param(const DataBlock &blk, int name_id, int k, bool from_last)
{
  return find_nth(blk.paramCount(), name_id, k, from_last, [&](int i) { return blk.getParamNameId(uint32_t(i)); });
}
} // namespace

bool DataBlockParser::parseBlockDirective(DataBlock &blk, const TempString &name)
{
  const char *n = name.str();
  // The body text still has to be consumed, or the parser would read its statements as part of
  // `blk`. The same holds for each dropBody below.
  if (DataBlock::parseOverridesIgnored)
    return dropBody(blk);
  const char *file = blk.resolveFilename(true);
  if (starts_with(n, "@clone-last:"))
  {
    DataBlock *nb = blk.addNewBlock(n + strlen("@clone-last:"));
    if (!nb)
      return dropBody(blk);
    // The new block is already the last child, so the one to clone sits at count - 2. The copy
    // comes before the body is parsed, so that the body's statements act on the cloned content.
    if (blk.blockCount() > 1)
      nb->setFrom(blk.getBlock(uint32_t(blk.blockCount() - 2)));
    return parseBody(blk, *nb);
  }
  if (starts_with(n, "@override:"))
  {
    const Target t = split_ordinal(n + strlen("@override:"));
    const int i = find_block(blk, blk.getNameId(t.name.str()), t.ordinal, true);
    if (i < 0)
    {
      logerr("cannot find block <%s> (ordinal %d) for override in file %s", t.name.str(), t.ordinal, file);
      return dropBody(blk);
    }
    return parseBody(blk, *blk.getBlock(uint32_t(i)));
  }
  if (starts_with(n, "@delete:"))
  {
    const Target t = split_ordinal(n + strlen("@delete:"));
    const int i = find_block(blk, blk.getNameId(t.name.str()), t.ordinal, false);
    if (i >= 0)
      blk.removeBlock(uint32_t(i));
    else
      logerr("cannot find block %s (ordinal %d) for deletion in file %s", t.name.str(), t.ordinal, file);
    return dropBody(blk);
  }
  if (starts_with(n, "@delete-all:"))
  {
    const int id = blk.getNameId(n + strlen("@delete-all:"));
    // Walks from the end, so that a removal shifts only indices already visited.
    for (int i = blk.blockCount() - 1; id >= 0 && i >= 0; i--)
      if (blk.getBlock(uint32_t(i))->getBlockNameId() == id)
        blk.removeBlock(uint32_t(i));
    return dropBody(blk);
  }
  const bool last = strcmp(n, "@override-last") == 0;
  if (last || strcmp(n, "@delete-last") == 0)
  {
    if (!blk.blockCount())
    {
      logerr("cannot find block for %s in file %s", n, file);
      return dropBody(blk);
    }
    if (last)
      return parseBody(blk, *blk.getBlock(uint32_t(blk.blockCount() - 1)));
    blk.removeBlock(uint32_t(blk.blockCount() - 1));
  }
  return dropBody(blk);
}

bool DataBlockParser::paramDirective(DataBlock &blk, const TempString &name, int type, const TempString &value)
{
  const char *n = name.str();
  if (DataBlock::parseOverridesIgnored)
    return true;
  // Names with 0x0C after the '@' are those flushPendingComments gives to kept comments; they are
  // stored as ordinary params under their full name.
  if (strcmp(n, "@include") == 0 || n[1] == 0x0C)
    return addValue(blk, n, type, value);
  const char *file = blk.resolveFilename(true);
  if (starts_with(n, "@override:"))
  {
    const Target t = split_ordinal(n + strlen("@override:"));
    const int j = find_param(blk, blk.getNameId(t.name.str()), t.ordinal, true);
    if (j < 0)
    {
      logerr("cannot find param <%s> (ordinal %d) for override in file %s", t.name.str(), t.ordinal, file);
      return true;
    }
    const int old = blk.getParamType(uint32_t(j));
    if (old == type)
    {
      // The new value goes in at index j and pushes the old one to j + 1, which is then removed,
      // so the param keeps its place. If the insert fails, the old value stays.
      if (blk.addParam(t.name.str(), type, value.str(), value.str() + value.len(), curLine, fileName, j) >= 0)
        blk.removeParam(uint32_t(j + 1));
      return true;
    }
    if (!DataBlock::allowVarTypeChange)
    {
      logerr("different types (%d != %d) of param <%s> (ordinal %d) for override in file %s", type, old,
        t.name.str(), t.ordinal, file);
      return true;
    }
    const int id = blk.getParamNameId(uint32_t(j));
    // A type change removes this param and the later ones of the same name, then adds the value
    // anew. For a, b, a and target a[1], indices 2 and 0 go and b stays. Those before j are kept.
    for (int i = blk.paramCount() - 1; i >= j; i--)
      if (blk.getParamNameId(uint32_t(i)) == id)
        blk.removeParam(uint32_t(i));
    return addValue(blk, t.name.str(), type, value);
  }
  if (starts_with(n, "@delete:"))
  {
    deleteParam(blk, n + strlen("@delete:"), file);
    return true;
  }
  if (starts_with(n, "@delete-all:"))
  {
    const int id = blk.getNameId(n + strlen("@delete-all:"));
    for (int i = blk.paramCount() - 1; id >= 0 && i >= 0; i--)
      if (blk.getParamNameId(uint32_t(i)) == id)
        blk.removeParam(uint32_t(i));
  }
  return true;
}

// Shared by typed params and untyped strings. Ordinals count from the first param only, so a
// negative one is reported as not found.
void DataBlockParser::deleteParam(DataBlock &blk, const char *target, const char *file)
{
  const Target t = split_ordinal(target);
  const int j = find_param(blk, blk.getNameId(t.name.str()), t.ordinal, false);
  if (j >= 0)
    blk.removeParam(uint32_t(j));
  else
    logerr("cannot find param %s (ordinal %d) for deletion in file %s", t.name.str(), t.ordinal, file);
}

bool DataBlockParser::simpleStringDirective(DataBlock &blk, const TempString &name, const TempString &value)
{
  const char *n = name.str();
  if (DataBlock::parseOverridesIgnored)
    return true;
  const char *file = blk.resolveFilename(true);
  if (starts_with(n, "@override:"))
  {
    const Target t = split_ordinal(n + strlen("@override:"));
    const int j = find_param(blk, blk.getNameId(t.name.str()), t.ordinal, false);
    // An untyped value is text, so it may replace only a string param; the type check must come
    // before setStr, which changes the value at its index.
    if (j < 0)
      logerr("cannot find param <%s> (ordinal %d) for override in file %s", t.name.str(), t.ordinal, file);
    else if (blk.getParamType(uint32_t(j)) != DataBlock::TYPE_STRING)
      logerr("different types (%d != %d) of param <%s> (ordinal %d) for override in file %s",
        int(DataBlock::TYPE_STRING), blk.getParamType(uint32_t(j)), t.name.str(), t.ordinal, file);
    else
      blk.setStr(j, value.str());
  }
  else if (starts_with(n, "@delete:"))
    deleteParam(blk, n + strlen("@delete:"), file);
  return true;
}
