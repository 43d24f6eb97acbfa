// Forms 3 to 5: bodies whose names continue the shared name map of the image they are read from.
#include "blk_loadForms.h"
#include "blk_shared.h"
#include <ioSys/tmv_blkSharedNm.h>
#include <ioSys/tmv_dataBlockFormats.h>
#include <ioSys/tmv_dbNameMap.h>
#include <ioSys/tmv_genIo.h>
#include <ioSys/tmv_zstdIo.h>

namespace
{
// The references this load took; dropped on every way out, a thrown read error included.
struct LoadRefs
{
  DBNameMap *shared = nullptr;
  ZSTD_DDict *ddict = nullptr;
  ~LoadRefs()
  {
    dblk::release_vromfs_blk_ddict(ddict);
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
    blk.issue_error_load_failed(fname ? fname : blk.resolveFilename(), "cannot read shared namemap");
    return false;
  }

  bool ok = false;
  if (form == BBF_shared_nm_binary)
    ok = blk.loadFromBinDump(crd, shared, false);
  else
  {
    const tmv::Span<const char> rom = crd.getTargetRomData();
    const int64_t pos = crd.tell();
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
