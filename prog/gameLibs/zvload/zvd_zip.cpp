// Unpacking of archive entries: the existing target is read alongside the entry in 1 MiB steps, and writing
// starts only at the first step that differs.
#include "zvd_zip.h"
#include "zvd_constants.h"
#include "zvd_fileReader.h"
#include "zvd_fileUtils.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <errno.h>
#include <unistd.h>
#include <string.h>
#include <memory>

namespace
{
// Opens the target for writing at offset and cuts it to size when it is longer.
bool openFileToExtract(ZvFileHandle &handle, const ZvPath &target, int64_t offset, uint64_t size, int64_t currentSize,
  bool executable)
{
  if (!zvd_open_file(handle, target, true, offset, false))
    return false;
  if (currentSize > 0 && int64_t(size) < currentSize)
  {
    if (!zvd_set_file_size(handle, int64_t(size)) || !zvd_set_file_pos(handle, offset))
    {
      ZvDebug::out("Couldn't truncate file %s to size %lld", target.c_str(), (long long)size);
      return false;
    }
  }
  ZvDebug::out("Unpacking %lld bytes to %s, exe = %d", (long long)(int64_t(size) - offset), target.c_str(),
    executable ? 1 : 0);
  return true;
}
} // namespace

bool zvd_unzip_file(const ZvZipFileHandle &entry, const ZvPath &, const ZvPath &target, uint64_t size, int64_t time,
  bool executable, bool fat32, const ZvEvent &stop)
{
  const int64_t currentSize = ZvFs::getFileSize(target);
  if (currentSize < 0 && !ZvFs::createTree(target.base()))
    return false;
  bool comparing = currentSize >= 0 && uint64_t(currentSize) == size;
  ZvdFileReader reader;
  ZvFileHandle handle;
  std::unique_ptr<char[]> compareBuf;
  if (comparing && size != 0)
  {
    if (reader.open(target, currentSize, 0))
      compareBuf.reset(new char[ZVD_IO_STEP]());
    else
      comparing = false;
  }
  if (!comparing && !openFileToExtract(handle, target, 0, size, currentSize, executable))
    return false;

  std::unique_ptr<char[]> unpackBuf(new char[ZVD_IO_STEP]());
  uint64_t offset = 0;
  while (offset < size)
  {
    if (stop.check())
      return false;
    const uint64_t n = size - offset < ZVD_IO_STEP ? size - offset : ZVD_IO_STEP;
    if (zip_fread(entry.get(), unpackBuf.get(), n) != zip_int64_t(n))
    {
      ZvDebug::out("Couldn't unpack file %s", target.c_str());
      return false;
    }
    if (comparing)
    {
      const bool same = reader.read(compareBuf.get(), int64_t(offset), int64_t(n)) &&
                        memcmp(compareBuf.get(), unpackBuf.get(), n) == 0;
      if (stop.check())
        return false;
      if (same)
      {
        offset += n;
        continue;
      }
      reader.closeLastFile();
      if (!openFileToExtract(handle, target, int64_t(offset), size, currentSize, executable))
        return false;
    }
    if (stop.check())
      return false;
    if (!zvd_write_file(handle, unpackBuf.get(), n))
    {
      ZvDebug::out("Couldn't write file %s, error %d", target.c_str(), errno);
      return false;
    }
    comparing = false;
    offset += n;
  }
  if (comparing)
    reader.closeLastFile();
  else
  {
    // Buffered bytes reach the disk here: a full volume shows up at this flush, not at fwrite. The data is
    // made durable before the entry's time is set.
    const bool flushed = fflush(handle.get()) == 0 && fdatasync(fileno(handle.get())) == 0;
    const int flushError = errno;
    handle.reset();
    if (!flushed)
    {
      ZvDebug::out("Couldn't write file %s, error %d", target.c_str(), flushError);
      return false;
    }
  }
  if (executable && !zvd_mark_executable(target))
    return false;
  // With time 0 this logs "File %s time is 0, nothing to set".
  zvd_set_file_time(target, time, fat32);
  if (!comparing)
    ZvDebug::out("Unpacked %s", target.c_str());
  return true;
}
