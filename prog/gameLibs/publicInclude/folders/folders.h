// Named folders: the seven base locations of a game on this platform (from the executable, the working folder and
// the environment) and named custom locations built from a base location by a "{name}" pattern, for example
// "{gamedatadir}/saves". No locks: the registry is changed from one thread while no other thread reads it.
#pragma once
#include <util/tmv_string.h>

class DataBlock;

namespace folders
{
// Sets the game's folder name and stores the seven base locations under their pattern names.
void initialize(const char *game_name);
// Every string parameter of the block itself becomes a location created on disk.
void load_custom_folders(const DataBlock &blk);
// Stores the resolved pattern under `name` (a name already present keeps its path); with `create` also makes the
// folder. A pattern that is ill-formed or names no base location, and a folder below the temporary folder that is
// a symbolic link or not the user's, are stored as an empty path with an error line.
void add_location(const char *name, const char *path, bool create);
void remove_location(const char *name);
// The stored path, or `def` when there is none; valid until the location is removed.
const char *get_path(const char *name, const char *def = nullptr);

// Computed on every call. The data folders are made (mode 0700) when missing.
String get_exe_dir();  // with a trailing "/"
String get_game_dir(); // the working folder
String get_gamedata_dir();
String get_temp_dir(); // "/tmp/"
String get_local_appdata_dir();
String get_common_appdata_dir();
String get_downloads_dir();

namespace internal
{
extern String game_name;
void platform_initialize(const char *game_name);
// The same values, nothing created.
String get_exe_dir();
String get_game_dir();
String get_gamedata_dir();
String get_temp_dir();
String get_local_appdata_dir();
String get_common_appdata_dir();
String get_downloads_dir();
void get_current_work_dir(String &out);
void truncate_exe_dir(String &path);
// The executable's path read from `link` (the process's own "/proc/self/exe"); empty when it cannot be read or is
// longer than 1031 bytes.
String read_exe_link(const char *link);
// Makes the folder and its missing parents, each new one with `mode`; true when the folder exists at the end.
bool make_dirs(const char *path, unsigned mode);
// For a path below the temporary folder: no part of it that exists may be a symbolic link or a folder of another
// user. Names the offending part in `bad` (at least DD_MAX_PATH bytes) when one is. A part that is neither a
// folder nor a link (a plain file) ends the check: nothing can lie below it, and making the folder fails there.
bool temp_path_is_private(const char *path, char *bad, int bad_size);
} // namespace internal
} // namespace folders
