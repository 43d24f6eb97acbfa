// Images over a dump buffer that the caller keeps: a private copy of the directory, file data in place.
#include "vromfsInternal.h"
#include <debug/tmv_fatal.h>
#include <memory/tmv_memBase.h>

using namespace vromfsload;

// Builds an image whose directory is a private copy while the file contents stay in the caller's
// buffer, which must therefore outlive the image. The overload taking a whole dump splits it into
// sections and passes them to this one, which copies the directory behind the prefix and has
// finish_image() check and patch it. The caller owns the result.
VirtualRomFsData *make_non_intrusive_vromfs(const VromfsDumpSections &sections, const VromfsDumpBodySections &body,
  IMemAlloc *mem, unsigned *outHdrSize)
{
  if (body.directory.empty() || sections.header.size() < sizeof(VirtualRomFsDataHdr))
    return nullptr;
  if (!mem)
    mem = defaultmem;
  DumpHeaders h;
  const char *why = nullptr;
  if (!parse_headers(h, sections.header.data(), sections.headerExt.data(), uint32_t(sections.headerExt.size()), &why))
    return log_rejected("mem://", why), nullptr;
  const size_t dirSize = body.directory.size();
  if (outHdrSize)
    *outHdrSize = unsigned(dirSize + sections.header.size() + sections.headerExt.size());
  auto *fs = (VirtualRomFsData *)mem->tryAlloc(VirtualRomFsData::FS_OFFS + dirSize);
  if (!fs)
    return nullptr;
  init_image_prefix(fs, -1, h);
  memcpy((char *)fs + VirtualRomFsData::FS_OFFS, body.directory.data(), dirSize);
  // The tables must fit the copied directory, while files are measured against the whole body,
  // which is also their data base.
  if (!finish_image(fs, dirSize, sections.body.size(), sections.body.data(), h, "mem://"))
  {
    mem->free(fs);
    return nullptr;
  }
  return fs;
}

VirtualRomFsData *make_non_intrusive_vromfs(tmv::Span<const char> dump, IMemAlloc *mem, unsigned *outHdrSize,
  int *md5Offset, int *signatureOffset)
{
  VromfsDumpSections sections;
  VromfsDumpBodySections body;
  // Packed dumps are refused because their files could not be used in place.
  if (!dissect_vromfs_dump(dump, sections) || sections.packed || !dissect_vromfs_dump_body(sections, body))
    return nullptr;
  VirtualRomFsData *fs = make_non_intrusive_vromfs(sections, body, mem, outHdrSize);
  if (!fs)
    return nullptr;
  if (md5Offset)
  {
    *md5Offset = int(sections.md5.data() - dump.data());
    G_ASSERT(*md5Offset > 0 && *md5Offset < int(dump.size()));
  }
  // Sections point into `dump`, so subtracting its start gives an offset; -1 means no signature.
  if (signatureOffset)
  {
    *signatureOffset = sections.signature.empty() ? -1 : int(sections.signature.data() - dump.data());
    if (!sections.signature.empty())
      G_ASSERT(*signatureOffset > 0 && *signatureOffset < int(dump.size()));
  }
  return fs;
}
