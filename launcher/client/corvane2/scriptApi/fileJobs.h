// Background file jobs of launcher.system: emptying a folder, removing empty sub-folders, zipping a folder and
// deleting old log files. Each starts a job in the launcher's background pool and returns at once; the first
// three call their script callback on the main thread when done. A symbolic link is never followed: removals
// delete the link itself and zipping leaves it out, so nothing outside the folder is touched.
#pragma once
#include <sqbind/sqbindObject.h>
#include <zovix2/zv_path.h>
#include <stdint.h>
#include <vector>

namespace launcher_system
{
void removeTree(const char *folder, const Sqbind::Object &callback);
void removeEmptySubfolders(const char *folder, const Sqbind::Object &callback);
// callback(bool): true when the archive was written.
void zipFolder(const char *folder, const char *zip_file, const Sqbind::Object &callback);
// rules: an array of [folder, max age in days, max file count, max size in MiB]; a limit of 0 or less is none.
void cleanupLogs(const Sqbind::Object &rules);
} // namespace launcher_system

struct LogCleanupRule
{
  ZvPath folder;
  int32_t maxAgeDays = 0;
  int32_t maxCount = 0;
  int32_t maxSizeMb = 0;
};

// The rules of a script array; elements that are no array, name no folder or set no limit are left out.
std::vector<LogCleanupRule> read_log_cleanup_rules(const Sqbind::Object &rules);
// The clean-up of one rule at `now` (seconds since the epoch); stop is asked between files.
void clean_logs(const LogCleanupRule &rule, int64_t now, bool (*stop)(void *), void *ctx);
// Packs every file below the folder (links left out) into a new archive; false when there was nothing to pack
// or the archive could not be opened or written.
bool zip_folder_files(const ZvPath &folder, const ZvPath &zip_path, bool (*stop)(void *), void *ctx);
