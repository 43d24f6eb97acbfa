// BLK text output of a DataBlock tree: files in the indented or the compact form, and a limited preview.
#pragma once
#include <ioSys/tmv_dataBlock.h>

namespace dblk
{
// Creates or truncates the file and writes the block's content; false when the file cannot be created or a
// write, the final flush or the close fails. `buf_size` 0 means 1024.
bool save_to_text_file(const DataBlock &blk, const char *fname, int buf_size = 0);
bool save_to_text_file_compact(const DataBlock &blk, const char *fname, int buf_size = 0);
bool save_to_text_file_ex(const DataBlock &blk, const char *fname, bool compact, int buf_size = 0);
// The indented layout with LF line ends (compact for a negative `init_level`), cut after `max_lines` lines
// (negative: no limit) and at nesting `max_depth` (0 or less: no limit), a cut ending in "...\n". True when
// the whole content was written.
bool print_to_text_stream_limited(const DataBlock &blk, IGenSave &cwr, int max_lines, int max_depth,
  int init_level = 0, int buf_size = 0);
} // namespace dblk
