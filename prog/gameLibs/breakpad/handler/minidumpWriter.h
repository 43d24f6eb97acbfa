// Writes one minidump of one thread (the layout and streams are described in breakpad/minidumpFormat.h). Every
// buffer is taken by reserve(); write() then allocates nothing, takes no lock and calls only async-signal-safe
// functions, so it runs inside a crash signal handler.
#pragma once
#include <breakpad/minidumpFormat.h>
#include <ucontext.h>

namespace crashdump
{
struct DumpThread
{
  uint32_t tid = 0;
  uint32_t signal = 0; // 0 for an explicit dump
  uint32_t code = 0;
  uint64_t address = 0;
  MDRawContextAMD64 context{};
};

// The registers of a signal's (or getcontext's) user context.
void fill_context(const ucontext_t &uc, MDRawContextAMD64 &out);

class MinidumpWriter
{
public:
  static constexpr size_t MAX_STACK = 256 << 10;
  static constexpr size_t MAX_MAPS = 256 << 10;
  static constexpr size_t MAX_MODULES = 512;
  static constexpr size_t MAX_MODULE_NAME = 255; // UTF-16 units

  MinidumpWriter() = default;
  ~MinidumpWriter() { release(); }
  MinidumpWriter(const MinidumpWriter &) = delete;
  MinidumpWriter &operator=(const MinidumpWriter &) = delete;

  // Maps and commits the buffers and collects the system facts; false when the memory cannot be had.
  bool reserve();
  void release();
  bool ready() const { return out != nullptr; }

  bool write(int fd, const DumpThread &thread, const MDRawAssertionInfo *assertion);

private:
  struct SystemFacts
  {
    MDRawSystemInfo info;
    uint16_t csd[256];
    uint32_t csdUnits;
  };

  SystemFacts facts{};
  char *maps = nullptr;
  uint8_t *out = nullptr;
  size_t outCap = 0;
};
} // namespace crashdump
