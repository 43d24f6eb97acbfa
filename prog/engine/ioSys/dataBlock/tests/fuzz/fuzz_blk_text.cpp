// BLK text parser under libFuzzer: every input parses or fails with a report; what parses survives the binary
// forms unchanged.
#include "fuzz_blk_common.h"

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
  tmv::Vector<char> text((const char *)data + (size ? 1 : 0), (const char *)data + size);
  if (parse_from_text(tree, text, "fuzz.blk", mode & 16, nullptr))
    fuzz_check_round_trip(tree);
  return 0;
}
