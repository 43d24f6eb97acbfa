// Reads byte ranges of one file at a time through one handle, seeking only when a read does not follow the last.
#pragma once
#include <zovix2/zv_path.h>
#include <zovix2/zv_sysHandle.h>
#include <stdint.h>

class ZvdFileReader
{
public:
  ZvdFileReader() = default;
  ~ZvdFileReader() { closeLastFile(); }
  ZvdFileReader(const ZvdFileReader &) = delete;
  ZvdFileReader &operator=(const ZvdFileReader &) = delete;

  // position: where a fresh handle stands (0), or -1 to make the first read seek.
  bool open(const ZvPath &path, int64_t fileSize, int64_t position);
  bool read(char *buffer, int64_t offset, int64_t length);
  void closeLastFile() { file.reset(); }

  bool failed() const { return openFailed; }
  int64_t position() const { return pos; }
  // Seeks made so far; reads that follow each other make none.
  unsigned seeks() const { return seekCount; }

private:
  ZvFileHandle file;
  ZvPath path;
  int64_t fileSize = 0;
  int64_t pos = 0;
  bool openFailed = false;
  int64_t startPos = 0;
  unsigned seekCount = 0;
};
