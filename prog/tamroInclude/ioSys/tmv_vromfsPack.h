// Vromfs packs (stored dumps used in place on disk: only the directory is in memory, the data entries hold
// file offsets) and single-file images over a window of a real file or a block of memory.
#pragma once
#include <osApiWrappers/tmv_vromfs.h>

class IMemAlloc;

VirtualRomFsPack *open_vromfs_pack(const char *fname, IMemAlloc *mem, int dfFlags = 0);
void close_vromfs_pack(VirtualRomFsPack *pack, IMemAlloc *mem);

class VirtualRomFsSingleFile : public VirtualRomFsPack
{
public:
  // The one entry is the window of `size` bytes at `offset` of the real file.
  static VirtualRomFsSingleFile *make_file_link(IMemAlloc *mem, const char *realPath, int offset, int size,
    const char *vromName);
  // The one entry is `data` itself, or with `copy` an inline copy of it.
  static VirtualRomFsSingleFile *make_mem_data(IMemAlloc *mem, void *data, int size, const char *vromName, bool copy);
  void release();

  VirtualRomFsSingleFile *next = nullptr; // the backing record's list
  IMemAlloc *owner = nullptr;
  VromfsEntry dataSlot = {};
  const char *nameSlot = nullptr;
};
static_assert(sizeof(VirtualRomFsSingleFile) == 120);

// The backing record of a pack in the backed ("DKCB") form: the single-file images made over it and the
// pack that holds their data.
struct VromfsBackingRecord
{
  VirtualRomFsSingleFile *files = nullptr;
  VirtualRomFsPack *basePack = nullptr;
};
