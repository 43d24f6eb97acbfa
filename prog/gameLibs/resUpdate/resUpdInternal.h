// The patch run's own pieces: the pack sets read from the pack lists, file copying and replacing.
#pragma once
#include "resUpdPacks.h"
#include "resUpdate.h"
#include <debug/tmv_log.h>
#include <memory/tmv_memBase.h>

class FullFileSaveCB;

namespace resupd
{
template <typename... A>
inline void log_verbose(const char *fmt, const A &...a)
{
  if (patch_update_game_resources_verbose)
    logmessage(LOGLEVEL_DEBUG, fmt, a...);
}

// The packs of one version, in pack-list order, and for the new set the path each is rebuilt at.
struct PackSet
{
  tmv::Vector<GrpBinData> grp{tmpmem};
  tmv::Vector<DxpBinData> dxp{tmpmem};
  tmv::Vector<String> grpTargets{tmpmem};
  tmv::Vector<String> dxpTargets{tmpmem};
};

// Reads the pack list `list_path` (a DataBlock: "pack" strings in its blocks "ddsxTexPacks" and "gameResPacks")
// and loads the header of each pack below `base_folder`: from the installed pack file, or with
// `from_header_image` from the pack's header file in the mounted header image. With a `target_folder` the
// target path of each loaded pack is kept as well. False when the list cannot be read or the run is cancelled.
bool load_packs(const char *list_path, const char *base_folder, const char *target_folder, PackSet &set,
  bool from_header_image, IGameResPatchProgressBar *bar, bool old_set);

// Copies `count` bytes from the position of df handle `src` to that of `dst` in 32 KiB pieces; false at the
// first piece read or written short.
bool safe_copy_file_to_file(void *src, void *dst, int count);
// Copies `count` bytes at `from` of df handle `src` to `to` of `dst`, disk files inside the kernel where it can;
// the handles' positions are left undefined. False when the source does not give them or a write fails.
bool copy_file_range_at(void *src, int64_t from, void *dst, int64_t to, int64_t count);
// Entries are copied in pieces of their own: a disk file's stream buffer would only add a copy and, after
// each seek, a read of bytes that are not asked for. Does nothing for other handles.
void unbuffer_file(void *df_handle);
// Closes a file written through `f`; a failure to flush what was written (a full disk) throws the save
// exception, as a failed write does.
void close_written(FullFileSaveCB &f);
// Puts `tmp` in place of `target` in one step (creating the target's folder); across file systems the file is
// copied into the target's folder first. False (logged "failed to replace %s") when that fails: `target`
// stays as it was and `tmp` is removed.
bool replace_file(const char *tmp, const char *target);
} // namespace resupd
