/*
 * Owns the two process-wide blocks, settings and game params, and connects them to the
 * tsg_get_settings and tsg_get_game_params hooks. A TamroSettingsBlkHolder must be constructed
 * before code reads through those hooks, while the get_*_blk functions work without it.
 */
#include <debug/tmv_fatal.h>
#include <ioSys/tmv_blkSharedNm.h>
#include <ioSys/tmv_dataBlockUtils.h>
#include <startup/tmv_settings.h>

namespace
{
DataBlock settings_blk;
DataBlock gameParams;

const DataBlock *settings_hook() { return &settings_blk; }
const DataBlock *game_params_hook() { return &gameParams; }
} // namespace

DataBlock *get_settings_blk() { return &settings_blk; }
DataBlock *get_game_params_blk() { return &gameParams; }

TamroSettingsBlkHolder::TamroSettingsBlkHolder()
{
  tsg_get_settings = &settings_hook;
  tsg_get_game_params = &game_params_hook;
}

TamroSettingsBlkHolder::~TamroSettingsBlkHolder()
{
  // Both blocks let go of their name maps first; the discard calls after them drop only what is no
  // longer in use.
  settings_blk.resetAndReleaseRoNameMap();
  gameParams.resetAndReleaseRoNameMap();
  dblk::discard_unused_shared_name_maps();
  dblk::discard_unused_blk_ddict();
}

void tsg_restore_settings_blk(const DataBlock &blk) { settings_blk.setFrom(&blk); }

bool tsg_load_game_params_blk(const char *fname) { return dblk::load(gameParams, fname, dblk::ReadFlag::ROBUST | dblk::ReadFlag::RESTORE_FLAGS); }
