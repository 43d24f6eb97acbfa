// Forms 3 to 5: bodies whose names continue the shared name map of the image they are read from.
#include "blk_loadForms.h"
#include "blk_shared.h"
#include <ioSys/tmv_blkSharedNm.h>
#include <ioSys/tmv_dataBlockFormats.h>
#include <ioSys/tmv_dbNameMap.h>
#include <ioSys/tmv_genIo.h>
#include <ioSys/tmv_chainedMemIo.h>
#include <ioSys/tmv_zstd.h>
#include <ioSys/tmv_zstdIo.h>
#include <osApiWrappers/tmv_vromfs.h>

namespace
{
// The references this load took; dropped on every way out, a thrown read error included. A form-5 load holds
// the mount table's read lock from taking the dictionary until it is given back: the dictionary may refer to
// the bytes of another image, which must not be unmounted while the body decodes.
struct LoadRefs
{
  DBNameMap *shared = nullptr;
  ZSTD_DDict *ddict = nullptr;
  bool mountLock = false;
  void lockMounts()
  {
    VromReadHandle::lock.lockRead();
    mountLock = true;
  }
  ~LoadRefs()
  {
    dblk::release_vromfs_blk_ddict(ddict);
    if (mountLock)
      VromReadHandle::lock.unlockRead();
    dblk::release_vromfs_shared_name_map(shared);
  }
};
} // namespace

bool dblk::load_shared_nm_form(DataBlock &blk, IGenLoad &crd, uint8_t form, const char *fname)
{
  const VirtualRomFsData *fs = crd.getTargetVromFs();
  const char *err = nullptr;
  if (!check_shared_name_map_valid(fs, &err))
  {
    set_tree_flag(blk, TREE_VALID, false);
    blk.issue_error_load_failed(fname ? fname : blk.resolveFilename(), err);
    return false;
  }
  LoadRefs refs;
  DBNameMap *shared = refs.shared = get_vromfs_shared_name_map(fs);
  if (!shared)
  {
    set_tree_flag(blk, TREE_VALID, false);
    blk.issue_error_load_failed(fname ? fname : blk.resolveFilename(),
      "failed to load shared namemap for binary format (\3, \4, \5)");
    return false;
  }

  bool ok = false;
  if (form == BBF_shared_nm_binary)
    ok = blk.loadFromBinDump(crd, shared, false);
  else
  {
    const tmv::Span<const char> rom = crd.getTargetRomData();
    const int64_t pos = crd.tell();
    if (form == BBF_shared_nm_binary_zd)
      refs.lockMounts(); // taken before the dictionary: the mount table's lock always comes first
    if (form == BBF_shared_nm_binary_zd && !(refs.ddict = get_vromfs_blk_ddict(fs)))
      err = "missing zstd dictionary for binary format (\5)";
    else if (!rom.data() || pos < 0 || uint64_t(pos) > rom.size())
      err = "packed binary format (\4, \5) may be read from vromfs file data only";
    else
    {
      ZstdLoadFromMemCB zcrd(tmv::Span<const char>(rom.data() + pos, rom.size() - size_t(pos)), refs.ddict);
      ok = blk.loadFromBinDump(zcrd, shared, false);
    }
    if (err)
    {
      set_tree_flag(blk, TREE_VALID, false);
      blk.issue_error_load_failed(fname ? fname : blk.resolveFilename(), err);
      return false;
    }
  }
  // The tree took its own reference on the map; refs drops the one taken here.
  return finish_binary_load(blk, ok, fname);
}

bool DataBlock::loadBinDumpWithSharedNamemap(IGenLoad &crd, const DBNameMap *shared, const ZSTD_DDict *ddict)
{
  try
  {
    uint8_t form = 0;
    if (crd.tryRead(&form, 1) != 1)
      return false;
    switch (form)
    {
      case dblk::BBF_full_binary_in_stream:
      case dblk::BBF_full_binary_dedup: return loadFromBinDump(crd, nullptr, form == dblk::BBF_full_binary_dedup);
      case dblk::BBF_shared_nm_binary: return loadFromBinDump(crd, shared, false);
      case dblk::BBF_shared_nm_binary_z:
      case dblk::BBF_shared_nm_binary_zd:
      {
        const int64_t total = crd.getTargetDataSize(), pos = crd.tell();
        if (total < 0 || pos < 0 || total <= pos)
          return false;
        MemorySaveCB plain(16 << 10);
        if (zstd_stream_decompress_data(plain, crd, size_t(total - pos),
              form == dblk::BBF_shared_nm_binary_zd ? ddict : nullptr) < 0)
          return false;
        MemoryLoadCB body(plain.takeMem(), true);
        return loadFromBinDump(body, shared, false);
      }
      default: return false;
    }
  }
  catch (const IGenLoad::LoadException &)
  {
    return false;
  }
}
