// Binary body reader under libFuzzer: every input loads or fails; an accepted tree can be read in full and
// written and read again unchanged.
#include "fuzz_blk_common.h"
#include <string.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  fuzz_blk_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (!size)
    return 0;
  QuietSink sink;
  DataBlock::InstallReporterRAII reporter(&sink);
  const bool dedup = data[0] == dblk::BBF_full_binary_dedup;
  VecLoad in(std::vector<uint8_t>(data + 1, data + size), (data[0] & 0x80) == 0);
  DataBlock tree;
  bool ok = false;
  try
  {
    ok = tree.loadFromBinDump(in, nullptr, dedup);
  }
  catch (const IGenLoad::LoadException &)
  {
    ok = false;
  }
  if (ok)
    fuzz_check_round_trip(tree);
  return 0;
}
