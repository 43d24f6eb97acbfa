// What GRP and DxP headers share: the owned header data, the pack's file name, names and the corruption report.
#include "resUpdPacks.h"
#include "resUpdate.h"
#include <ioSys/tmv_fileIo.h>
#include <debug/tmv_log.h>
#include <memory/tmv_memBase.h>
#include <osApiWrappers/tmv_direct.h>

namespace resupd
{
// Keeps a loaded header in one owned block, with the names pointing into it. readHeaderData fills
// the block and sets its length; setHdrImage copies from both, so it has to come later.
// corrupted() drops the block and the names together, because the names would dangle without it.
HeaderBuf &HeaderBuf::operator=(HeaderBuf &&o) noexcept
{
  if (this != &o)
  {
    reset();
    p = o.p;
    o.p = nullptr;
  }
  return *this;
}

bool HeaderBuf::tryAlloc(uint32_t size)
{
  reset();
  // A size of 0 still allocates one byte, so null means failure and not an empty header.
  p = (char *)tmpmem->tryAlloc(size ? size : 1);
  return p != nullptr;
}

void HeaderBuf::reset()
{
  if (p)
    tmpmem->free(p);
  p = nullptr;
}

PackHeader::PackHeader() : hdrImage(tmpmem), fileName(strmem), names(tmpmem), convertedRecords(tmpmem) {}

bool PackHeader::corrupted(int check)
{
  logerr("file is corrupted: %s (%d)", fileName.str(), check);
  headerData.reset();
  names.clear();
  return false;
}

void PackHeader::setFileName(const char *opened_as, bool header_file)
{
  static constexpr char SUFFIX[] = "cache.bin";
  const size_t len = strlen(opened_as), cut = sizeof(SUFFIX) - 1;
  // For a header file "x.grpcache.bin" (14 characters) the 9 of the suffix are cut and "x.grp"
  // remains.
  const bool hasSuffix = header_file && len >= cut && strcmp(opened_as + len - cut, SUFFIX) == 0;
  fileName.setStr(opened_as, int(hasSuffix ? len - cut : len));
  if (fileName.size())
  {
    dd_simplify_fname_c(fileName.data());
    // Simplifying works in place and may shorten the path, so the stored length has to be brought
    // up to date.
    fileName.updateSz();
  }
}

bool PackHeader::readHeaderData(IGenLoad &crd, uint32_t size, const char *alloc_fmt, const char *short_fmt)
{
  if (!headerData.tryAlloc(size))
  {
    logwarn(alloc_fmt, crd.getTargetName(), size);
    return false;
  }
  if (crd.tryRead(headerData.get(), int(size)) != int(size))
  {
    logwarn(short_fmt, crd.getTargetName(), size);
    headerData.reset();
    return false;
  }
  headerSize = size;
  return true;
}

void PackHeader::setHdrImage(const char *file_hdr, uint32_t image_size)
{
  hdrImage.clear();
  // image_size must be at least 16 + headerSize, or the copies below run past the end.
  hdrImage.resize(image_size, 0);
  memcpy(hdrImage.data(), file_hdr, 16);
  memcpy(hdrImage.data() + 16, headerData.get(), headerSize);
}

bool header_size_allowed(uint32_t size, IGenLoad &crd)
{
  if (patch_update_game_resources_max_pack_data_size > 0 && int64_t(size) > patch_update_game_resources_max_pack_data_size)
    return false;
  // A negative target size refuses every header.
  return int64_t(size) <= crd.getTargetDataSize() - 16;
}

bool name_fits(const char *data, uint32_t size, int64_t pos)
{
  if (pos < 0 || pos >= int64_t(size))
    return false;
  const int64_t room = int64_t(size) - pos;
  // The scan stops at the end of the data, so an unterminated last name is not read past it.
  return memchr(data + pos, 0, size_t(room < MAX_PACK_NAME_LEN + 1 ? room : MAX_PACK_NAME_LEN + 1)) != nullptr;
}
} // namespace resupd
