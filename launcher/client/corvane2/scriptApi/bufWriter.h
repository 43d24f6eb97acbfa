// Buffered writer of one open file: bytes gather in a 65 536-byte buffer that is written out whenever it fills.
#pragma once
#include <zovix2/zv_sysHandle.h>
#include <stddef.h>
#include <memory>

class BufWriter
{
public:
  static constexpr size_t BUF_SIZE = 65536;

  explicit BufWriter(const ZvFileHandle &handle);

  // False once a write of the buffer to the file failed; nothing more is stored after that.
  bool put(char c);
  bool put(const char *text, size_t n);
  bool put(const char *text);
  // Writes out what the buffer holds.
  bool flush();
  bool ok() const { return good; }

private:
  const ZvFileHandle &handle;
  std::unique_ptr<char[]> buf;
  size_t pos = 0;
  bool good = true;
};

// Writes the text as a DataBlock string value's content: tab, line feed, carriage return, double quote and tilde
// escaped with a tilde; every other byte unchanged. False when a buffer write failed.
bool writeDatablockValue(BufWriter &writer, const char *text);
