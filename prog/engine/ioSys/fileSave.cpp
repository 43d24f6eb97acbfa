/*
 * Writes files through a handle that the full-file class opens and closes, with the base class
 * doing the checked output. write, seeks and tell throw SaveException without a handle or on
 * failure; tryWrite and flush do not throw by themselves.
 */
#include <ioSys/tmv_fileIo.h>
#include <osApiWrappers/tmv_files.h>

LFileGeneralSaveCB::~LFileGeneralSaveCB() { setName(nullptr); }

void LFileGeneralSaveCB::write(const void *ptr, int size)
{
  if (!fileHandle)
    throw SaveException("file not open", 0);
  if (size < 0 || uint32_t(df_write(fileHandle, ptr, size)) != uint32_t(size))
    throw SaveException("write error", tell());
}

int LFileGeneralSaveCB::tryWrite(const void *ptr, int size)
{
  // A missing handle gives -1 here, so it can be told from a write of 0 bytes.
  if (!fileHandle)
    return -1;
  return df_write(fileHandle, ptr, size);
}

int LFileGeneralSaveCB::tell()
{
  if (!fileHandle)
    throw SaveException("file not open", 0);
  int pos = df_tell(fileHandle);
  if (pos == -1)
    throw SaveException("tell returns error", 0);
  return pos;
}

void LFileGeneralSaveCB::seekto(int pos)
{
  if (!fileHandle)
    throw SaveException("file not open", 0);
  if (df_seek_to(fileHandle, pos) == -1)
    throw SaveException("seek error", tell());
}

void LFileGeneralSaveCB::seektoend(int ofs)
{
  if (!fileHandle)
    throw SaveException("file not open", 0);
  if (df_seek_end(fileHandle, ofs) == -1)
    throw SaveException("seek error", tell());
}

void LFileGeneralSaveCB::flush()
{
  if (fileHandle)
    df_flush(fileHandle);
}

FullFileSaveCB::FullFileSaveCB(const char *fname) : LFileGeneralSaveCB(nullptr)
{
  fileHandle = fname ? df_open(fname, DF_WRITE | DF_CREATE) : nullptr;
  // The name is stored even when opening failed; the handle, not the name, tells whether a file is
  // open.
  setName(fname);
}

// Closing belongs here because the base destructor releases only the name.
FullFileSaveCB::~FullFileSaveCB() { close(); }

bool FullFileSaveCB::open(const char *fname, int df_flags)
{
  close();
  fileHandle = fname ? df_open(fname, df_flags) : nullptr;
  setName(fname);
  return fileHandle != nullptr;
}

int FullFileSaveCB::close()
{
  if (!fileHandle)
    return 0;
  int r = df_close(fileHandle);
  fileHandle = nullptr;
  return r;
}
