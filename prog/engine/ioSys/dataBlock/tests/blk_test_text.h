// Parsing BLK text in tests.
#pragma once
#include "blk_test_util.h"
#include <ioSys/tmv_dataBlockFormats.h>
#include <osApiWrappers/tmv_localConv.h>
#include <string>

inline bool parse_text(DataBlock &blk, const std::string &text, const char *fname = "test.blk", bool robust = false)
{
  tmv::Vector<char> buf(text.begin(), text.end());
  if (robust)
    blk.shared->flags |= dblk::TREE_ROBUST_LOAD;
  return parse_from_text(blk, buf, fname, robust, nullptr);
}

// A test whose parse errors land in a sink.
class BlkTextTest : public BlkTest
{
protected:
  // The case tables come from the kernel's start-up in a program.
  static void SetUpTestSuite() { dd_init_local_conv(); }
  CollectingSink sink;
  DataBlock::InstallReporterRAII reporter{&sink};
  std::string errors() const
  {
    std::string s;
    for (const auto &r : sink.got)
      s += r.text;
    return s;
  }
};
