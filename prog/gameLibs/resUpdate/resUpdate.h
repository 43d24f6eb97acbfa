// The game-resource patcher. Before the downloader fetches a new version of a game, it rebuilds every GRP and
// DxP resource pack of that version on disk from the new packs' headers (a header vromfs image): each entry
// that some installed pack already holds is copied into its place in the new layout, every other byte is left
// zero for the downloader to fill in. It prepares vromfs packs the same way.
#pragma once
#include <stdint.h>

class DataBlock;
class IGenLoad;
class IGenSave;

// The patcher's progress and control interface; every call comes on the thread that runs the patch.
class IGameResPatchProgressBar
{
public:
  // The run entered stage 0 (reading the header images and pack lists), 1 (rebuilding GRP packs), 2
  // (rebuilding DxP packs) or 3 (writing the new header image and the statistics).
  virtual void setStage(int stage) = 0;
  // Progress within the current stage, 0 to 1000.
  virtual void setPromilleDone(int promille) = 0;
  // Polled before each pack and each entry; true stops the run.
  virtual bool isCancelled() = 0;
  // Asked for each pack path of a pack list; true leaves that pack out.
  virtual bool ignoreResFile(const char * /*path*/) { return false; }

protected:
  ~IGameResPatchProgressBar() = default;
};

enum PatchGameResourcesStrategy
{
  // Every listed pack takes part; a pack missing on disk is rebuilt from the old data like any other.
  PATCH_ALL_PACKS = 0,
  // Only packs present on disk are rebuilt; missing ones are skipped quietly.
  PATCH_PRESENT_PACKS = 1,
};

// Settings, read on every run and meant to be set before one.
extern int patch_update_game_resources_strategy;
// df_open flags for reading pack files (DF_READ, with DF_NO_MISSING_HOOK under any strategy but 0).
extern int patch_update_game_resources_file_open_mode;
// Non-zero adds the detailed debug lines.
extern int patch_update_game_resources_verbose;
// When positive, a pack header in a header image whose header data is larger is refused.
extern int64_t patch_update_game_resources_max_pack_data_size;

// Rebuilds the packs listed in `res_list_fn` of the mount folder `mount` of the game folder `root` from the new
// header image `vromfs_data` (the caller's bytes: it passes bytes from a manifest whose signature it has
// checked; the image's own MD5 is compared here, no signature). Rebuilt packs go to `cache`/`mount` when a
// cache folder is given, else in place. The old header image `root`/`mount`/`cache_fn` describes what is
// installed and is replaced by the new one at the end, unless `dry_run`, which writes nothing.
// Result: -1 on failure or cancellation, 0 when the old header image cannot be loaded (nothing is done), else
// the share of the new packs' bytes that was reused or already in place, in percent.
int patch_update_game_resources_mem(const char *root, const char *cache, const void *vromfs_data, int vromfs_sz,
  const char *mount, IGameResPatchProgressBar *bar, bool dry_run, const char *cache_fn, const char *res_list_fn);
// The same with the new header image read from a file of at most 128 MiB, and no cache folder.
int patch_update_game_resources(const char *root, const char *new_vromfs_fn, const char *mount,
  IGameResPatchProgressBar *bar, bool dry_run, const char *cache_fn, const char *res_list_fn);
// Stores the strategy, sets the open mode that goes with it and returns the previous strategy.
PatchGameResourcesStrategy set_patch_update_game_resources_strategy(PatchGameResourcesStrategy strategy);

// Rewrites the vromfs pack file `pack_fn` in the layout of a new pack whose files `files` lists in order (a
// parameter per file: its name and its size, 0 for a file whose data the pack stores under an earlier name):
// the directory's place and every changed or new file are zero, the files that the old pack holds unchanged
// keep their bytes. Result: 1 when the pack was rewritten, 0 when nothing was done, -1 on failure.
int patch_update_vromfs_pack(const char *pack_fn, const DataBlock &files);

// Sound banks (RIFF "FEV " files whose "SND " chunks hold FSB5 banks) are rebuilt from an index of the new
// version: one block per bank, carrying every byte of the bank but its audio data. The audio of each sample that
// keeps its name and its data length is copied from the old bank to its new place, the rest of the audio is
// zero.
// Writes the index block of the bank file `bank_fn` to `cwr` (which must allow seeking back within the block);
// false (logged) when the bank cannot be read, or when a read or write fails on the way, which leaves a partial
// block behind.
bool write_index_for_sound_bank_to_stream(const char *bank_fn, IGenSave &cwr);
// Rebuilds, for each block of the index, the bank of the block's name in `bank_folder` (a missing bank is
// skipped, a bank that cannot be rebuilt stays as it was). False when a block does not load: the banks of the
// blocks before it are rebuilt, the rest is not.
bool patch_update_sound_bank(const char *index_fn, const char *bank_folder);
bool patch_update_sound_bank_mem(IGenLoad &index, const char *bank_folder);
