// The registry of named locations and the public getters.
#include <folders/folders.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <ioSys/tmv_dataBlock.h>
#include <osApiWrappers/tmv_direct.h>
#include <ctype.h>
#include <string>
#include <unordered_map>

namespace folders
{
// Node-based, so a returned path stays where it is while other locations come and go.
std::unordered_map<std::string, std::string> storage;
bool initialized = false;

namespace
{
constexpr unsigned PRIVATE_MODE = 0700;

// A folder of the user's own data: made private when missing.
String made_if_missing(String path)
{
  if (!path.empty() && !dd_dir_exist(path.str()))
  {
    logdbg("Folders: Creating %s", path.str());
    internal::make_dirs(path.str(), PRIVATE_MODE);
  }
  return path;
}

struct PatternRow
{
  const char *name;
  String (*get)();
};
const PatternRow patterns[] = {
  {"exedir", &get_exe_dir},
  {"gamedir", &get_game_dir},
  {"gamedatadir", &get_gamedata_dir},
  {"tempdir", &get_temp_dir},
  {"localappdata", &get_local_appdata_dir},
  {"commonappdata", &get_common_appdata_dir},
  {"downloads", &get_downloads_dir},
};

// Every `from` becomes `to`, scanning on after each replacement (what follows a replacement is the rest of the
// original text, so "///" becomes "//").
void replace_all_occurences(std::string &s, const char *from, const char *to)
{
  const size_t fromLen = strlen(from);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();)
    if (s.compare(i, fromLen, from) == 0)
    {
      out += to;
      i += fromLen;
    }
    else
      out.push_back(s[i++]);
  s.swap(out);
}

// head "{" name "}" tail with the named base location in place of the braces; empty with an error line when the
// pattern is not of that form or names no base location (patterns come from settings, so this is not asserted).
std::string replace_pattern(const char *path)
{
  const std::string p = path ? path : "";
  const size_t startIdx = p.find('{'), endIdx = p.find('}');
  if (startIdx == std::string::npos || endIdx == std::string::npos || startIdx >= endIdx)
  {
    logerr("Folders: ill-formed location pattern '%s' (failed check: %s)", p.c_str(),
      "startIdx < endIdx && endIdx != eastl::string::npos");
    return std::string();
  }
  std::string name = p.substr(startIdx + 1, endIdx - startIdx - 1);
  for (char &c : name)
    c = char(tolower((unsigned char)c));
  for (const PatternRow &row : patterns)
    if (name == row.name)
    {
      std::string resolved = p.substr(0, startIdx) + row.get().str() + p.substr(endIdx + 1);
      replace_all_occurences(resolved, "//", "/");
      replace_all_occurences(resolved, "\\/", "/");
      return resolved;
    }
  logerr("Failed to find substitution function %s (failed check: %s)", name.c_str(), "fnIdx != -1");
  return std::string();
}

bool below_temp_dir(const std::string &path)
{
  const String temp = internal::get_temp_dir();
  return path.compare(0, size_t(temp.length()), temp.str()) == 0 && path.size() > size_t(temp.length());
}
} // namespace

void initialize(const char *game_name)
{
  internal::platform_initialize(game_name);
  for (const PatternRow &row : patterns)
    storage.emplace(row.name, row.get().str());
  initialized = true;
}

void load_custom_folders(const DataBlock &blk)
{
  G_ASSERT(initialized);
  if (!initialized)
    return;
  for (int i = 0; i < blk.paramCount(); i++)
    if (blk.getParamType(uint32_t(i)) == DataBlock::TYPE_STRING)
      add_location(blk.getParamName(uint32_t(i)), blk.getStr(i), true);
}

void add_location(const char *name, const char *path, bool create)
{
  if (!name)
    return;
  std::string resolved = replace_pattern(path);
  char bad[DD_MAX_PATH];
  const bool inTemp = below_temp_dir(resolved);
  if (inTemp && !internal::temp_path_is_private(resolved.c_str(), bad, int(sizeof(bad))))
  {
    // Anyone may create folders in the shared temporary folder: one that is not the user's own is not used.
    logerr("Folders: location %s refused: %s is a symbolic link or not the user's folder", name, bad);
    resolved.clear();
  }
  storage.emplace(name, resolved);
  logdbg("Added location: %s -> %s, create flag: %d", name, resolved.c_str(), create ? 1 : 0);
  if (create && !resolved.empty() &&
      !(inTemp ? internal::make_dirs(resolved.c_str(), PRIVATE_MODE) : dd_mkdir(resolved.c_str())))
    logerr("Failed to create directory <%s>. Maybe location is not writable (failed check: %s)", resolved.c_str(),
      "result");
}

void remove_location(const char *name)
{
  if (name)
    storage.erase(name);
}

const char *get_path(const char *name, const char *def)
{
  if (!name)
    return def;
  auto it = storage.find(name);
  return it != storage.end() ? it->second.c_str() : def;
}

String get_exe_dir() { return internal::get_exe_dir(); }
String get_game_dir() { return internal::get_game_dir(); }
String get_gamedata_dir() { return made_if_missing(internal::get_gamedata_dir()); }
String get_temp_dir() { return made_if_missing(internal::get_temp_dir()); }
String get_local_appdata_dir() { return made_if_missing(internal::get_local_appdata_dir()); }
String get_common_appdata_dir() { return made_if_missing(internal::get_common_appdata_dir()); }
String get_downloads_dir() { return made_if_missing(internal::get_downloads_dir()); }
} // namespace folders
