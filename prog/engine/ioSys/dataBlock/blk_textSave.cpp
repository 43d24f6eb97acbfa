// Public entry points of the BLK text writers: streams, files and the limited preview.
#include "blk_textWriter.h"
#include <debug/tmv_log.h>
#include <ioSys/tmv_dataBlockText.h>
#include <ioSys/tmv_fileIo.h>
#include <limits.h>
#include <osApiWrappers/tmv_files.h>

// Writes the content at `level` and hands the rest of the buffer to the stream; false after a save exception.
static bool write_all(const DataBlock &blk, IGenSave &cwr, int level, int buf_size)
{
  try
  {
    BufferedWriter cb(cwr, buf_size);
    blk.writeText<false>(cb, level, nullptr, 0);
    cb.flush();
    return true;
  }
  catch (const IGenSave::SaveException &)
  {
    return false;
  }
}

bool DataBlock::saveToTextStream(IGenSave &cwr, int buf_size) const { return write_all(*this, cwr, 0, buf_size); }

bool DataBlock::saveToTextStreamCompact(IGenSave &cwr, int buf_size) const
{
  return write_all(*this, cwr, -1, buf_size);
}

bool dblk::save_to_text_file_ex(const DataBlock &blk, const char *fname, bool compact, int buf_size)
{
  df_handle h = fname ? df_open(fname, DF_WRITE | DF_CREATE) : nullptr;
  if (!h)
  {
    logerr("BLK text: cannot create '%s'", fname ? fname : "");
    return false;
  }
  bool ok;
  {
    LFileGeneralSaveCB cwr(h);
    ok = compact ? blk.saveToTextStreamCompact(cwr, buf_size) : blk.saveToTextStream(cwr, buf_size);
  }
  // Bytes still held by the file layer can fail here too: that is a failed save as well.
  if (ok && df_flush(h) != 0)
    ok = false;
  if (df_close(h) != 0)
    ok = false;
  if (!ok)
    logerr("BLK text: failed to write '%s'", fname);
  return ok;
}

bool dblk::save_to_text_file(const DataBlock &blk, const char *fname, int buf_size)
{
  return save_to_text_file_ex(blk, fname, false, buf_size);
}

bool dblk::save_to_text_file_compact(const DataBlock &blk, const char *fname, int buf_size)
{
  return save_to_text_file_ex(blk, fname, true, buf_size);
}

bool dblk::print_to_text_stream_limited(const DataBlock &blk, IGenSave &cwr, int max_lines, int max_depth,
  int init_level, int buf_size)
{
  try
  {
    BufferedWriter cb(cwr, buf_size);
    int lines = max_lines < 0 ? INT_MAX : max_lines;
    const bool whole = blk.writeText<true>(cb, init_level, &lines, max_depth);
    if (!whole)
      cb.write("...\n", 4);
    cb.flush();
    return whole;
  }
  catch (const IGenSave::SaveException &)
  {
    return false;
  }
}
