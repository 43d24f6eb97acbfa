// System facts, paths, resources and programs of launcher.system: screen modes, the graphics adapter's name, the
// location code, paths and free space, files of the launcher's file space with or without localisation,
// localisation tables, and starting programs. Main thread only: text results live in ret_buf until the next one.
#pragma once
#include <sqbind/sqbindCore.h>
#include <stdint.h>
#include <string>
#include <vector>

namespace launcher_system
{
// The module's one buffer of composed text results.
extern std::vector<char> ret_buf;

// Modes of the default screen no smaller than the minimum, "%d x %d" in order; the minimum alone when none is.
std::vector<std::string> resolutions(int min_width, int min_height);
// getResolutions(minimum width, minimum height): the array of resolutions() (bound as a raw function).
SQInteger getResolutions(HSRAVODIZVM vm);
const char *getGpuNameUnderscore();
const char *getSystemLocation();
const char *getGameDir();
const char *makeFullPath(const char *base, const char *relative);
bool isFullPath(const char *path);
int64_t getFreeDisk(const char *path);
bool shellExecute(const char *file, const char *params, const char *folder, int show_mode);
bool shellExecuteAdministrator(const char *file, const char *params, const char *folder, int show_mode);
bool executeProcess(const char *file, const char *params, const char *folder, int show_mode);
const char *getResource(const char *name);
const char *getResourceLocalized(const char *name);
bool doesResourceExist(const char *name);
bool addLocalizationWithLang(const char *csv_name, const char *lang);
const char *getDefaultLanguage();
const char *getLauncherLogPath();
} // namespace launcher_system

// What the launcher shell calls when it runs the program chosen to run at exit: as shellExecute (folder, show
// mode and wait are not used on this platform).
bool shell_execute(const char *file, const char *params, const char *folder, unsigned show_mode, bool wait);
