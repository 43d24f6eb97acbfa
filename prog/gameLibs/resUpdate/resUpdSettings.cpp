// The patcher's process-wide settings and the strategy switch.
#include "resUpdate.h"
#include <osApiWrappers/tmv_files.h>

// Holds the patcher's process-wide settings and keeps the open mode in step with the strategy.
int patch_update_game_resources_strategy = PATCH_ALL_PACKS;
int patch_update_game_resources_file_open_mode = DF_READ;
int patch_update_game_resources_verbose = 0;
int64_t patch_update_game_resources_max_pack_data_size = 0;

PatchGameResourcesStrategy set_patch_update_game_resources_strategy(PatchGameResourcesStrategy strategy)
{
  const auto prev = PatchGameResourcesStrategy(patch_update_game_resources_strategy);
  patch_update_game_resources_strategy = strategy;
  // The pack loop opens installed packs with this mode; assigning the strategy variable directly
  // would leave the mode of the previous strategy in force.
  patch_update_game_resources_file_open_mode = strategy != PATCH_ALL_PACKS ? DF_READ | DF_NO_MISSING_HOOK : DF_READ;
  return prev;
}
