// Shared pieces of the DataBlock fuzz targets: byte streams, a quiet error sink and a tree comparison.
#pragma once
#include "../../blk_shared.h"
#include "../blk_test_streams.h"
#include <ioSys/tmv_dataBlockFormats.h>
#include <osApiWrappers/tmv_localConv.h>
#include <debug/tmv_fatal.h>
#include <stdlib.h>
#include <string.h>

struct QuietSink : DataBlock::IErrorReporterPipe
{
  void reportError(const char *, bool) override {}
};

// A names section may list a name twice: that assertion is only a report. Every other one stops the run.
inline bool fuzz_assertion(bool, const char *, int, const char *, const char *, const char *fmt, const TamroSafeArg *,
  int)
{
  if (!fmt || strncmp(fmt, "duplicate string in namemap", 27) != 0)
    abort();
  return false;
}

inline void fuzz_blk_init()
{
  tsg_assertion_handler = &fuzz_assertion;
  dd_init_local_conv();
  // Include statements stay params: inputs never reach the file system.
  DataBlock::parseIncludesAsParams = true;
}

// A tree written in both binary forms must read back as the same tree.
inline void fuzz_check_round_trip(const DataBlock &tree)
{
  const std::string want = dump_tree(tree);
  for (bool dedup : {false, true})
  {
    VecSave s;
    if (!(dedup ? tree.saveToStreamDedup(s) : tree.saveToStream(s)))
      abort();
    VecLoad l(std::vector<uint8_t>(s.bytes.begin() + 1, s.bytes.end()));
    DataBlock back;
    if (!back.loadFromBinDump(l, nullptr, dedup) || dump_tree(back) != want)
      abort();
  }
}
