/*
 * Helpers for the settings tests: blk_from turns BLK text into a block, blk_text turns a block
 * back into text so that two blocks can be compared as strings, and LogCapture records log lines
 * for later searches.
 */
#pragma once
#include <debug/tmv_log.h>
#include <ioSys/tmv_dataBlock.h>
#include <ioSys/tmv_dataBlockFormats.h>
#include <ioSys/tmv_memIo.h>
#include <memory/tmv_memBase.h>
#include <generic/tmv_vector.h>
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <util/tmv_safeArg.h>
#include <vector>

// A block parsed from BLK text.
inline DataBlock blk_from(const char *text)
{
  DataBlock b;
  tmv::Vector<char> buf;
  const size_t n = strlen(text);
  buf.resize(uint32_t(n));
  // An empty text leaves the vector empty, and memcpy must not be handed a null pointer even for
  // zero bytes.
  if (n)
    memcpy(buf.data(), text, n);
  EXPECT_TRUE(parse_from_text(b, buf, nullptr, false, nullptr)) << text;
  return b;
}

// The compact text of a block's content, for comparisons.
inline std::string blk_text(const DataBlock &b)
{
  DynamicMemGeneralSaveCB cwr(midmem);
  b.saveToTextStreamCompact(cwr);
  return std::string(reinterpret_cast<const char *>(cwr.data()), size_t(cwr.size()));
}

// Collects the formatted log lines while it lives.
struct LogCapture
{
  // Static because the log callback is a lambda without captures and can reach the current capture
  // only this way. Hence only one LogCapture may live at a time: a second one would take over the
  // lines, and its end would stop the logging for both.
  static inline std::vector<std::string> *lines = nullptr;
  std::vector<std::string> own;
  LogCapture()
  {
    lines = &own;
    debug_set_log_callback([](int, const char *fmt, const void *args, int n, const char *, int) {
      char buf[4096];
      TamroSafeArg::print_fmt(buf, sizeof(buf), fmt, static_cast<const TamroSafeArg *>(args), n);
      if (lines)
        lines->push_back(buf);
      return 1;
    });
  }
  ~LogCapture()
  {
    debug_set_log_callback(nullptr);
    lines = nullptr;
  }
  int count(const std::string &part) const
  {
    // Counts lines that contain the text, so two hits in one line count once.
    int c = 0;
    for (const std::string &l : own)
      c += l.find(part) != std::string::npos;
    return c;
  }
  bool anyContains(const std::string &part) const { return count(part) > 0; }
};
