// Process-wide caches of the shared name maps and zstd dictionaries of binary BLK files kept in mounted
// images. Every getter hands out one reference; the release calls only drop it, and the discard calls (or,
// for dictionaries, the unmount of the image holding the dictionary file) free what nothing refers to.
#pragma once
#include <stdint.h>

class DBNameMap;
class VirtualRomFsData;
typedef struct ZSTD_DDict_s ZSTD_DDict;
typedef struct ZSTD_CDict_s ZSTD_CDict;

namespace dblk
{
// True when fs ends with a shared name-map file holding data; otherwise false with the reason in *err.
bool check_shared_name_map_valid(const VirtualRomFsData *fs, const char **err);

// The decoded shared map of the image with one more reference, or null.
DBNameMap *get_vromfs_shared_name_map(const VirtualRomFsData *fs);
// Drops one reference and returns the new count; -1 for null.
int release_vromfs_shared_name_map(DBNameMap *nm);
// Destroys the cached maps that nothing refers to; returns the number of maps left.
int discard_unused_shared_name_maps();

// The image's decompression dictionary with one more reference, or null.
ZSTD_DDict *get_vromfs_blk_ddict(const VirtualRomFsData *fs);
// Drops one reference and returns the new count; -1 for null or a dictionary that is not cached.
int release_vromfs_blk_ddict(ZSTD_DDict *d);
// Destroys the cached dictionaries that nothing refers to; returns the number left.
int discard_unused_blk_ddict();
// Destroys every cached dictionary whose file lies in fs (the image is going away).
void discard_non_intrusive_vromfs_blk_ddict(const VirtualRomFsData *fs);

// A compression dictionary at `level` made from a copy of the dictionary file that fs itself holds (no other
// image is searched); the caller frees it. Null when fs lacks the name-map file or the dictionary file.
ZSTD_CDict *create_vromfs_blk_cdict(const VirtualRomFsData *fs, int level);
} // namespace dblk

// The mount table's unmount hook; installed when the first dictionary is cached.
void blk_ddict_on_vromfs_unmounted(VirtualRomFsData *fs);
