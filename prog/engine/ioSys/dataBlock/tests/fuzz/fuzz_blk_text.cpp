// BLK text parser under libFuzzer: every input parses or fails with a report; what parses survives the binary
// forms unchanged.
#include "fuzz_blk_common.h"

static bool has_comment_opener(const char *p, const char *end)
{
  for (; p + 1 < end; p++)
    if (p[0] == '/' && (p[1] == '/' || p[1] == '*'))
      return true;
  return false;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  fuzz_blk_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  QuietSink sink;
  DataBlock::InstallReporterRAII reporter(&sink);
  // The first byte picks the parser switches, so that every path of the grammar is reached.
  const uint8_t mode = size ? data[0] : 0;
  DataBlock::parseCommentsAsParams = mode & 1;
  DataBlock::allowSimpleString = mode & 2;
  DataBlock::parseOverridesNotApply = mode & 4;
  DataBlock::parseOverridesIgnored = mode & 8;
  DataBlock tree;
  if (mode & 16)
    tree.shared->flags |= dblk::TREE_ROBUST_LOAD;
  const char *begin = (const char *)data + (size ? 1 : 0), *end = (const char *)data + size;
  tmv::Vector<char> text(begin, end);
  const bool ok = parse_from_text(tree, text, "fuzz.blk", mode & 16, nullptr);
  if (ok)
    fuzz_check_round_trip(tree);
  // In a text without comments, keeping comments as params changes only the route: every statement then goes
  // through the statement readers, and the one-pass reader of plain params must give what they give.
  if (!(mode & 1) && !has_comment_opener(begin, end))
  {
    DataBlock::parseCommentsAsParams = true;
    DataBlock again;
    if (mode & 16)
      again.shared->flags |= dblk::TREE_ROBUST_LOAD;
    tmv::Vector<char> copy(begin, end);
    const bool okAgain = parse_from_text(again, copy, "fuzz.blk", mode & 16, nullptr);
    DataBlock::parseCommentsAsParams = false;
    if (okAgain != ok || dump_tree(again) != dump_tree(tree))
      abort();
  }
  return 0;
}
