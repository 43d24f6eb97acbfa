// Script values to the downloader's lists and back: the manifest listing with its packs, pack sizes, file
// masks of a purge and of the cleanup, and forced HTTP seeds.
#pragma once
#include <sqbind/sqbindObject.h>
#include <vector>

// One mask argument: a string, or an array of strings; null only with allow_null. False (with a log line) for
// anything else.
bool fillStrArray(const Sqbind::Object &value, std::vector<const char *> &out, bool allow_null);

// getZvpFiles(folder, name): table of "files", "packs" and "size", or null without a manifest.
SQInteger zvdownload_get_zvp_files(HSRAVODIZVM vm);
int64_t zvdownload_get_packs_files_size(const char *folder, const char *name, const Sqbind::Object &packs);
void zvdownload_purify_game(const char *folder, const char *name, const Sqbind::Object &masks,
  const Sqbind::Object &ignore_masks, const Sqbind::Object &done);
void zvdownload_add_cleanup_mask(const char *folder, const char *name, const Sqbind::Object &masks);
void zvdownload_add_cleanup_ignore_mask(const char *folder, const char *name, const Sqbind::Object &masks);
void zvdownload_force_http_seed(const Sqbind::Object &urls);
