/*
 * Translates between platform ids and their names through one table, and reports fixed names for
 * the platform it runs on.
 */
#include <osApiWrappers/tmv_platform.h>
#include <string.h>

// Indexed by platform id, so the order must follow the enum. A missing entry would be a null
// pointer that strcmp cannot take.
static const char *const platform_names[TP_TOTAL] = {"unknown", "win32", "win64", "iOS", "android", "macosx",
  "ps3", "ps4", "xbox360", "linux64", "linux32", "xboxOne", "xboxScarlett", "tvOS", "nswitch", "ps5"};

const char *get_platform_string_by_id(int id)
{
  // Ids out of range give "unknown".
  return (id > 0 && id < TP_TOTAL) ? platform_names[id] : platform_names[TP_UNKNOWN];
}

TargetPlatform get_platform_id_by_string(const char *name)
{
  if (!name || !*name)
    return TP_UNKNOWN;
  // An alias outside the table, so the reverse lookup never returns it.
  if (strcmp(name, "win32_wow64") == 0)
    return TP_WIN32;
  for (int i = 1; i < TP_TOTAL; i++)
    if (strcmp(name, platform_names[i]) == 0)
      return TargetPlatform(i);
  return TP_UNKNOWN;
}

const char *get_platform_string_id() { return "linux64"; }
const char *get_host_platform_string() { return "linux"; }
const char *get_host_arch_string() { return "x86_64"; }

ConsoleModel get_console_model()
{
  static const ConsoleModel model = ConsoleModel::UNKNOWN;
  return model;
}

const char *get_console_model_revision(int model)
{
  switch (model)
  {
    case 2: return "PRO";
    case 4: return "S";
    case 5: return "X";
    case 6: return "LOCKHART";
    case 7: return "ANACONDA";
    case 9: return "PRO";
    default: return "";
  }
}
