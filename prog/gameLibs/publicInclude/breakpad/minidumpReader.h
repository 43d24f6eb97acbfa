// Reads back the minidumps our crash handler writes (breakpad/minidumpFormat.h), checking every offset and size
// against the file: a damaged or foreign file gives an error text, never a read outside the data.
#pragma once
#include <breakpad/minidumpFormat.h>
#include <string>
#include <vector>

namespace crashdump
{
struct MinidumpModule
{
  uint64_t base = 0;
  uint32_t size = 0;
  std::string name;
};

struct MinidumpContents
{
  uint32_t timeDateStamp = 0;

  bool hasSystemInfo = false;
  MDRawSystemInfo systemInfo{};
  std::string csdVersion;

  bool hasException = false;
  uint32_t threadId = 0;
  uint32_t signal = 0; // 0: an explicit dump
  uint32_t code = 0;
  uint64_t address = 0;
  MDRawContextAMD64 context{};

  // The first thread of the thread list and its stack.
  bool hasThread = false;
  uint32_t stackThreadId = 0;
  uint64_t stackStart = 0;
  std::vector<uint8_t> stack;

  std::vector<MinidumpModule> modules;
  std::string maps;

  bool hasAssertion = false;
  std::string expression, function, file;
  uint32_t line = 0, type = 0;
};

bool parse_minidump(const uint8_t *data, size_t size, MinidumpContents &out, std::string &error);
bool read_minidump(const char *path, MinidumpContents &out, std::string &error);
// The module whose range holds `address`, or null.
const MinidumpModule *find_module(const MinidumpContents &dump, uint64_t address);
} // namespace crashdump
