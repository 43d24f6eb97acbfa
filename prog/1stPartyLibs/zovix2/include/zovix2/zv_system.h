// Process services of the SDK: sleeping, the persistent system identity and temporary holder files.
#pragma once
#include <zovix2/zv_path.h>
#include <zovix2/zv_types.h>

class ZvSystem
{
public:
  // ms = 0 still yields for 30 microseconds; ms stays below 4,294,968.
  static void sleep(unsigned ms);

  // Adopts the identity file at the path, or writes a fresh random one there. A file is adopted only when it
  // holds the 36-character GUID text; anything else is replaced. A file that exists but cannot be read keeps
  // its content (the identity is not thrown away on a passing read error): the path is adopted and the
  // failure logged.
  static bool setSystemIdPath(const ZvPath &path);
  static ZvPath getSystemIdPath();
  // "unknown_" followed by the file's content, read anew on every call.
  static zv::string getSystemId();

  // Whether the text is the GUID form the identity file holds: 8-4-4-4-12 upper-case hexadecimal digits.
  static bool isSystemIdText(const zv::string &text);
};

// A file in the temporary folder, readable by its owner only, that lives as long as its holder.
class ZvTempHolder
{
public:
  ZvTempHolder() = default;
  ~ZvTempHolder();
  ZvTempHolder(const ZvTempHolder &) = delete;
  ZvTempHolder &operator=(const ZvTempHolder &) = delete;

  bool init(const zv::bytes &bytes);

  ZvPath path;
};
