// The downloader's file layer: side files of a project, opening, sizing, copying, moving and hashing game
// files, and its rules for file times. Failures give a false, empty or null result and one log line.
#pragma once
#include "zvd_strings.h"
#include <zovix2/zv_event.h>
#include <zovix2/zv_path.h>
#include <zovix2/zv_sysHandle.h>
#include <zovix2/zv_types.h>

// Side files named after a project's manifest.
ZvPath zvd_get_resume_file_path(const ZvPath &manifest);
ZvPath zvd_get_update_file_path(const ZvPath &manifest);
ZvPath zvd_get_old_zvp_path(const ZvPath &manifest);
bool zvd_update_file_exists(const ZvPath &manifest);
bool zvd_save_file_list(const ZvPath &manifest, ZvdStrings &list);
// A new list owned by the caller, or null for a missing, empty or undecodable update list.
ZvdStrings *zvd_load_file_list(const ZvPath &manifest);
bool zvd_remove_file_list(const ZvPath &manifest);

// The record of an install or update under way ("<manifest>.unfinished"): written before the action changes
// anything, removed once every file is complete. zvd_load_unfinished answers ZV2_UNFINISHED_*; a repair (an
// action over the current manifest's files) is saved as ZVD_UNFINISHED_REPAIR and read as an update, but
// unlike an update to a new manifest it lets the next new manifest make the current one the older one.
constexpr int ZVD_UNFINISHED_REPAIR = 3;
ZvPath zvd_get_unfinished_file_path(const ZvPath &manifest);
int zvd_load_unfinished(const ZvPath &manifest);
bool zvd_save_unfinished(const ZvPath &manifest, int what);
bool zvd_remove_unfinished(const ZvPath &manifest);

// Makes bytes the manifest: nothing changes when they equal it; otherwise the current one becomes the older
// manifest (unless an unfinished update keeps its own) and the record says an install or update is under way.
// unchanged, when given, tells whether the bytes were the manifest already.
bool zvd_save_new_zvp(const ZvPath &manifest, const zv::bytes &bytes, bool *unchanged = nullptr);
void zvd_clean_old_zvps(const ZvPath &manifest);
// Removes what a kill inside ZvFs::saveFile left of the side files' replacements beside the manifest: plain
// files named as saveFile names its temporary files after them, nothing else.
void zvd_remove_stale_temp_files(const ZvPath &manifest);

bool zvd_move_to_obsolete(const ZvPath &file, const ZvPath &folder, ZvPath &movedTo);
bool zvd_move_to_obsolete(const ZvPath &file, const ZvPath &folder);
// Deletes what lies below folder/.obsolete; links are removed themselves, never followed. stop may be null.
bool zvd_clear_obsolete(const ZvPath &folder, const ZvEvent *stop);

// Joins a name from outside data (a manifest, a pack tag, an update list, an archive) below the folder.
// Refused, with "Unsafe path %s refused": what ZvPath::combineUntrusted refuses, and a result whose deepest
// existing ancestor, links resolved, lies outside the folder's resolved path.
bool zvd_safe_join(const ZvPath &folder, const zv::string &name, ZvPath &out);
// The resolved text of the path's deepest existing ancestor (the path itself when it exists); false for a
// dangling link or an unreadable folder.
bool zvd_resolve_deepest(const ZvPath &path, zv::string &out);
// True when the resolved path is the resolved root or lies below it.
bool zvd_path_inside(const zv::string &root, const zv::string &path);

bool zvd_push_file_to_cache(const ZvPath &gameFolder, const ZvPath &cacheFolder, const ZvPath &relative);
bool zvd_push_file_to_cache(const ZvPath &gameFolder, const ZvPath &cacheFolder, const ZvPath &relative, bool &moved);
// Moves a cached file into the game folder, its data made durable first unless the caller already did
// (dataSynced), the folder entry after the move.
bool zvd_pop_file_from_cache(const ZvPath &gameFolder, const ZvPath &cacheFolder, const ZvPath &relative, int64_t time,
  bool fat32, bool dataSynced = false);
ZvPath get_file_path_in_game_or_cache(const ZvPath &gameFolder, const ZvPath &cacheFolder, const ZvPath &relative,
  bool *inCache);

bool zvd_compare_file_time(int64_t expected, int64_t actual, bool fat32);
bool zvd_set_file_time(const ZvPath &path, int64_t time, bool fat32);
bool zvd_is_fat32(const ZvPath &folder);

bool zvd_mask_match(const ZvPath &path, const zv::set<zv::string> &masks);

class FileHasher
{
public:
  virtual void update(const char *data, size_t n) = 0;

protected:
  ~FileHasher() = default;
};

// The downloader's SHA-1 context (OpenSSL's EVP interface); finish() once.
class ZvdSha1 final : public FileHasher
{
public:
  ZvdSha1();
  ~ZvdSha1();
  ZvdSha1(const ZvdSha1 &) = delete;
  ZvdSha1 &operator=(const ZvdSha1 &) = delete;
  void update(const char *data, size_t n) override;
  // n zero bytes, taken from the calling thread's zero buffer.
  void updateZeros(size_t n);
  zv::bytes finish();

private:
  struct evp_md_ctx_st *ctx;
};

bool hash_file(const ZvPath &path, FileHasher &hasher);
zv::string zvd_sha1_file(const ZvPath &path);
unsigned long zvd_crc32_file(const ZvPath &path);
zv::bytes zvd_sha1(const char *data, size_t n);
zv::string zvd_sha1_string(const char *data, size_t n);
zv::string zvd_hex_string(const zv::bytes &bytes);
// SHA-1 of the n bytes followed by total - n zero bytes, the zeros taken from one buffer per thread.
zv::bytes zvd_zero_filled_sha1(const char *data, size_t n, size_t total);
void zvd_clear_zero_filled_sha1_buf();
// Bytes held by the calling thread's zero buffer.
size_t zvd_zero_filled_buf_size();

bool zvd_open_file(ZvFileHandle &handle, const ZvPath &path, bool write, int64_t offset, bool sparse);
bool zvd_set_file_pos(const ZvFileHandle &handle, int64_t offset);
bool zvd_set_file_size(const ZvFileHandle &handle, int64_t size);
bool zvd_truncate_file(const ZvFileHandle &handle);
bool zvd_write_file(const ZvFileHandle &handle, const zv::bytes &bytes);
bool zvd_read_file(const ZvFileHandle &handle, uint32_t n, zv::bytes &into);
// The same on the caller's memory.
bool zvd_write_file(const ZvFileHandle &handle, const char *data, size_t n);
bool zvd_read_file(const ZvFileHandle &handle, char *into, uint32_t n);
// Positioned writes and reads on the handle's descriptor, which leave the stream's position and buffer alone:
// threads may share one handle. A read answers the bytes read (fewer than n at the file's end), -1 on an error.
bool zvd_write_file_at(const ZvFileHandle &handle, const char *data, size_t n, int64_t offset);
int64_t zvd_read_file_at(const ZvFileHandle &handle, char *into, size_t n, int64_t offset);
bool zvd_force_file_size(const ZvPath &path, int64_t size, bool sparse);
bool zvd_truncate_bigger_file(const ZvPath &path, int64_t size, bool sparse);

bool zvd_copy_file_async(const ZvPath &source, const ZvPath &target, const ZvEvent &stop, bool createFolder);

bool zvd_remove_file_not_exist_not_error(const ZvPath &path, bool log);
bool zvd_mark_executable(const ZvPath &path);
bool zvd_supported_platform(const zv::string &name);
void zvd_get_file_limits(int &current, int &maximum, int &third);
void zvd_get_open_files(zv::vector<ZvPath> &out);
void zvd_check_for_lock_error(const ZvPath &path);
