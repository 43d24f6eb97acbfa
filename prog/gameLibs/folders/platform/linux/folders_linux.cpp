// The base locations on Linux: the executable's folder, the working folder and the user's configuration folder.
#include <folders/folders.h>
#include <debug/tmv_fatal.h>
#include <stdlib.h>

String folders::internal::game_name;

namespace
{
// XDG_CONFIG_HOME and HOME count only as absolute paths; an empty or relative value is passed over.
const char *absolute_env(const char *name)
{
  const char *v = getenv(name);
  return v && v[0] == '/' ? v : nullptr;
}

String user_config_dir()
{
  using folders::internal::game_name;
  G_ASSERT(!game_name.empty());
  if (const char *xdg = absolute_env("XDG_CONFIG_HOME"))
    return String(0, "%s/%s", xdg, game_name.str());
  String home;
  if (const char *h = absolute_env("HOME"))
    home = h;
  else
    folders::internal::get_current_work_dir(home);
  return String(0, "%s/%s/%s", home.str(), ".config", game_name.str());
}
} // namespace

void folders::internal::platform_initialize(const char *name)
{
  if (name && *name)
    game_name = name;
  else
    game_name.clear();
}

String folders::internal::get_exe_dir()
{
  String path = read_exe_link("/proc/self/exe");
  truncate_exe_dir(path);
  return path;
}

String folders::internal::get_game_dir()
{
  String dir;
  get_current_work_dir(dir);
  return dir;
}

String folders::internal::get_gamedata_dir() { return user_config_dir(); }
String folders::internal::get_temp_dir() { return String("/tmp/"); }
String folders::internal::get_local_appdata_dir() { return user_config_dir(); }
String folders::internal::get_common_appdata_dir() { return user_config_dir(); }
String folders::internal::get_downloads_dir() { return String(0, "%s/%s", get_gamedata_dir().str(), "downloads"); }
