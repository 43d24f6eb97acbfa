// Writing one archive entry to its place in the game folder, comparing before writing so that an unchanged
// file is left alone and a changed one is rewritten only from its first differing step.
#pragma once
#include "zvd_zipHandle.h"
#include <zovix2/zv_event.h>
#include <zovix2/zv_path.h>
#include <stdint.h>

// entry: an open entry at its first byte (the caller closes it); size and time as the archive records them
// (time 0: none). True when the target holds the entry's bytes, with its time and mode set.
bool zvd_unzip_file(const ZvZipFileHandle &entry, const ZvPath &gameFolder, const ZvPath &target, uint64_t size,
  int64_t time, bool executable, bool fat32, const ZvEvent &stop);
