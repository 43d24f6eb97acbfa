/*
 * Serves byte ranges from one open file and tracks where the handle stands, so that only a jump
 * costs a seek. open must succeed before read, and its starting position is also the lowest offset
 * read expects. Opening another file closes the previous one.
 */
#include "zvd_fileReader.h"
#include "zvd_fileUtils.h"
#include <debug/tmv_fatal.h>
#include <zovix2/zv_debug.h>
#include <errno.h>
#include <stdio.h>

#define ZVD_READER_FILE "../../../../prog/gameLibs/zvload/zvd_fileReader"

// Traps only when tmv_assert_failed returns true; otherwise execution goes on, which is why read
// tests the handle again itself.
static void reader_precondition(bool ok, int line, const char *func, const char *cond)
{
  if (!ok && tmv_assert_failed(false, ZVD_READER_FILE, line, func, cond, nullptr))
    __builtin_trap();
}

bool ZvdFileReader::open(const ZvPath &p, int64_t size, int64_t read_pos)
{
  reader_precondition(read_pos == -1 || read_pos < size, 37, "open", "read_pos == -1 || read_pos < file_size");
  fileSize = 0;
  pos = 0;
  openFailed = false;
  startPos = 0;
  path = ZvPath();
  FILE *f = fopen(p.c_str(), "rbe");
  // Saved before the reset below, which may close the previous file and change errno.
  const int err = errno;
  file.reset(f);
  if (!f)
  {
    openFailed = true;
    ZvDebug::out("Couldn't open file %s, error %d", p.c_str(), err);
    zvd_check_for_lock_error(p);
    return false;
  }
  path = p;
  fileSize = size;
  pos = read_pos;
  startPos = read_pos;
  return true;
}

bool ZvdFileReader::read(char *buffer, int64_t file_pos, int64_t length)
{
  reader_precondition(file.valid(), 86, "read", "file.valid()");
  reader_precondition(file_pos < fileSize, 87, "read", "file_pos < fileSize");
  reader_precondition(file_pos >= startPos, 88, "read", "file_pos >= cachePos");
  if (!file.valid())
    return false;
  if (file_pos != pos)
  {
    seekCount++;
    if (fseeko(file.get(), file_pos, SEEK_SET) != 0)
    {
      ZvDebug::out("Couldn't move file pointer to offset %lld in %s", (long long)file_pos, path.c_str());
      pos = -1;
      return false;
    }
    pos = file_pos;
  }
  if (length > 0 && fread(buffer, 1, size_t(length), file.get()) != size_t(length))
  {
    // Where the handle stands after a short read is unknown: the next read seeks.
    pos = -1;
    return false;
  }
  // After 100 bytes read at offset 0, pos is 100, so a read at 100 needs no seek.
  pos += length;
  return true;
}
