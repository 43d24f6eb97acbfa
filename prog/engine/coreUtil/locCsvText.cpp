/*
 * Loads the whole text of a CSV, from a file or a memory stream, into one NUL-terminated tmpmem
 * buffer that the object owns. Both loaders replace the old buffer only once the new one is
 * complete, so a failed load leaves the earlier text in place. The length leaves out the final
 * NUL.
 */
#include "locTable.h"
#include <ioSys/tmv_fileIo.h>
#include <ioSys/tmv_memIo.h>
#include <memory/tmv_memBase.h>
#include <osApiWrappers/tmv_files.h>
#include <string.h>

LocCsvText::~LocCsvText()
{
  if (buf)
    tmpmem->free(buf);
}

bool LocCsvText::readFile(const char *fileName)
{
  if (!fileName)
    return false;
  FullFileLoadCB file(nullptr);
  if (!file.open(fileName, DF_READ))
    return false;
  const int size = df_length(file.handle());
  if (size < 0)
    return false;
  char *data = static_cast<char *>(tmpmem->alloc(size_t(size) + 2));
  int got = 0;
  try
  {
    for (int n = 1; got < size && n > 0; got += n)
      n = file.tryRead(data + got, size - got);
  }
  catch (const IGenLoad::LoadException &)
  {
    got = -1;
  }
  if (got < size)
  {
    tmpmem->free(data);
    return false;
  }
  // The added line end closes a last row that has none, and it counts in the length: 10 bytes give
  // 11.
  data[size] = '\n';
  data[size + 1] = 0;
  if (buf)
    tmpmem->free(buf);
  buf = data;
  len = size + 1;
  LocalizationTable::lastFileNameForDebug = fileName;
  return true;
}

bool LocCsvText::copyStream(const MemGeneralLoadCB *stream)
{
  if (!stream || stream->size() < 0)
    return false;
  const int size = stream->data() ? stream->size() : 0;
  char *data = static_cast<char *>(tmpmem->alloc(size_t(size) + 1));
  if (size)
    memcpy(data, stream->data(), size_t(size));
  data[size] = 0;
  if (buf)
    tmpmem->free(buf);
  buf = data;
  len = size;
  return true;
}
