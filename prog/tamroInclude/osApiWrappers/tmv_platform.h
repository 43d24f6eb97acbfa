// Platform ids and names, and the console-model table.
#pragma once

// Platform ids convert to int implicitly and so pass straight to the id-to-name lookup, while a
// console model, being a scoped enum, needs a cast for its revision lookup.
enum TargetPlatform
{
  TP_UNKNOWN = 0,
  TP_WIN32 = 1,
  TP_WIN64 = 2,
  TP_IOS = 3,
  TP_ANDROID = 4,
  TP_MACOSX = 5,
  TP_PS3 = 6,
  TP_PS4 = 7,
  TP_XBOX360 = 8,
  TP_LINUX64 = 9,
  TP_LINUX32 = 10,
  TP_XBOXONE = 11,
  TP_XBOX_SCARLETT = 12,
  TP_TVOS = 13,
  TP_NSWITCH = 14,
  TP_PS5 = 15,
  // Takes the value after TP_PS5 = 15, so 16, one past the highest id.
  TP_TOTAL
};

const char *get_platform_string_by_id(int id);
TargetPlatform get_platform_id_by_string(const char *name);
const char *get_platform_string_id();
const char *get_host_platform_string();
const char *get_host_arch_string();

enum class ConsoleModel
{
  UNKNOWN = 0
};
ConsoleModel get_console_model();
const char *get_console_model_revision(int model);
