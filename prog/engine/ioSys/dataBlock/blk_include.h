// Include files of BLK text: the resolver that gives '#' names a root folder, and reading an include file.
#pragma once
#include <ioSys/tmv_dataBlock.h>
#include <stdint.h>
#include <util/tmv_string.h>

class VirtualRomFsData;

class GenericRootIncludeFileResolver : public DataBlock::IIncludeFileResolver
{
public:
  // "#REST" becomes "<root>/REST" (true); a name beginning with '%' stays as it is (true); others false.
  bool resolveIncludeFile(String &fname) override;
  String root{strmem};
};

namespace dblk
{
// The name the parser opens for an include written as `name` in `including_file`: the installed resolver's
// answer when it resolves the name, otherwise named mounts and absolute names as they are, ":/" names from the
// mount root, and other names beside the including file.
void resolve_include_name(String &name, const char *including_file);

// One include file opened for reading.
class IncludeFile
{
public:
  ~IncludeFile() { close(); }
  // `robust`: a missing file is not announced to the missing-file hook.
  bool open(const char *name, bool robust);
  int64_t length();
  int64_t read(char *dst, uint32_t n);
  // The mounted image the file lies in; null for a file outside every image.
  VirtualRomFsData *image() const;
  void close();

private:
  void *handle = nullptr;
};
} // namespace dblk
