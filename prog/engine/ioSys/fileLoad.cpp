/*
 * Reads files through a handle that the base class merely uses and the full-file class opens and
 * closes. Exact reads, seeks and position queries throw LoadException on failure, while tryRead
 * hands back the result of df_read. Opening closes the earlier file first, then replaces the name,
 * handle and data size.
 */
#include <ioSys/tmv_fileIo.h>
#include <osApiWrappers/tmv_files.h>
#include <debug/tmv_fatal.h>
#include <memory/tmv_memBase.h>

// Replaces the stored name with a strmem copy (none for a null or empty name); the very pointer already
// stored is kept as it is.
template <typename T>
static void set_target_name(T &self_name, const char *fname)
{
  // Reopening with the object's own stored name passes this very pointer; without the check it
  // would be freed before being copied.
  if (fname == self_name)
    return;
  if (self_name)
    strmem->free(self_name);
  self_name = (fname && *fname) ? str_dup(fname, strmem) : nullptr;
}

void LFileGeneralLoadCB::setName(const char *fname) { set_target_name(targetFilename, fname); }
void LFileGeneralSaveCB::setName(const char *fname) { set_target_name(targetFilename, fname); }

LFileGeneralLoadCB::~LFileGeneralLoadCB() { setName(nullptr); }

void LFileGeneralLoadCB::read(void *ptr, int size)
{
  if (!fileHandle)
    throw LoadException("file not open", 0);
  // Anything short of size bytes counts as failure. The negative test comes first because the
  // unsigned comparison could let a -1 result match a size of -1.
  if (size < 0 || uint32_t(df_read(fileHandle, ptr, size)) != uint32_t(size))
    throw LoadException("read error", tell());
}

int LFileGeneralLoadCB::tryRead(void *ptr, int size)
{
  if (!fileHandle)
    return 0;
  return df_read(fileHandle, ptr, size);
}

int LFileGeneralLoadCB::tell()
{
  if (!fileHandle)
    throw LoadException("file not open", 0);
  int pos = df_tell(fileHandle);
  if (pos == -1)
    throw LoadException("tell returns error", 0);
  return pos;
}

void LFileGeneralLoadCB::seekto(int pos)
{
  if (!fileHandle)
    throw LoadException("file not open", 0);
  if (df_seek_to(fileHandle, pos) == -1)
    throw LoadException("seek error", tell());
}

void LFileGeneralLoadCB::seekrel(int ofs)
{
  if (!fileHandle)
    throw LoadException("file not open", 0);
  if (df_seek_rel(fileHandle, ofs) == -1)
    throw LoadException("seek error", tell());
}

VirtualRomFsData *LFileGeneralLoadCB::getTargetVromFs() const { return df_get_vromfs_for_file_ptr(fileHandle); }

FullFileLoadCB::FullFileLoadCB(const char *fname) : LFileGeneralLoadCB(nullptr)
{
  if (fname)
    open(fname, DF_READ);
}

// The base destructor frees the name but does not close the handle, so it is closed here.
FullFileLoadCB::~FullFileLoadCB() { close(); }

bool FullFileLoadCB::open(const char *fname, int df_flags)
{
  close();
  if (fname || targetFilename)
    setName(fname);
  // Reset before the early return, so a null name does not leave the previous file's size behind.
  targetDataSize = -1;
  if (!fname)
    return false;
  fileHandle = df_open(fname, df_flags);
  targetDataSize = fileHandle ? int64_t(df_length(fileHandle)) : -1;
  return fileHandle != nullptr;
}

int FullFileLoadCB::close()
{
  if (!fileHandle)
    return 0;
  int r = df_close(fileHandle);
  fileHandle = nullptr;
  return r;
}

void FullFileLoadCB::beginFullFileBlock()
{
  // The block covers the file from offset 0 and must be the outermost one; without a handle its
  // length is 0.
  G_ASSERT(blocks.size() == 0);
  blocks.push_back(Block{0, uint32_t(fileHandle ? df_length(fileHandle) : 0)});
}

tmv::Span<const char> FullFileLoadCB::getTargetRomData() const
{
  int size = 0;
  const char *data = fileHandle ? df_get_vromfs_file_data_for_file_ptr(fileHandle, &size) : nullptr;
  if (!data)
    return {};
  return {data, size_t(size)};
}
