/*
 * Copies bytes from an open or named file into a save stream, up to 32768 at a time through a
 * stack buffer. The named form closes its handle on success and on any exception.
 */
#include <ioSys/tmv_ioUtils.h>
#include <osApiWrappers/tmv_files.h>

void copy_file_to_stream(void *df_handle, IGenSave &to, int size)
{
  constexpr int PIECE = 32768;
  char buf[PIECE];
  while (size > 0)
  {
    int n = size < PIECE ? size : PIECE;
    // A short read still writes the bytes it got before throwing, so the target may hold a partial
    // copy.
    int rd = df_read(df_handle, buf, n);
    if (rd > 0)
      to.write(buf, rd);
    // a file shorter than asked for is an error, not a reason to pad
    if (rd != n)
      throw IGenLoad::LoadException("read error", df_tell(df_handle));
    size -= n;
  }
}

void copy_file_to_stream(void *df_handle, IGenSave &to) { copy_file_to_stream(df_handle, to, df_length(df_handle)); }

void copy_file_to_stream(const char *fname, IGenSave &to)
{
  void *h = df_open(fname, DF_READ);
  if (!h)
    throw IGenSave::SaveException("file not found", 0);
  try
  {
    copy_file_to_stream(h, to, df_length(h));
  }
  catch (...)
  {
    df_close(h);
    throw;
  }
  df_close(h);
}
