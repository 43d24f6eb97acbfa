/*
 * Publishes the "launcher.system" functions and constants to the script machine from two static
 * tables. register_launcher_system_module walks both tables twice: once for the module table, then
 * once more with the constants going to the constant table and the functions to the root table.
 * Small local functions stand in where this platform has a fixed answer or nothing to do, so
 * scripts find the same names and can call them without a platform check. A new entry in either
 * table therefore shows up in both places with no further code.
 */
#include "launcherSystem.h"
#include "pluginMount.h"
#include "fileJobs.h"
#include "launcherUpdate.h"
#include "systemFacts.h"
#include <launcherGlobals.h>
#include <debug/tmv_log.h>
#include <sqmodules/sqmodules.h>
#include <zovix2/zv_system.h>

bool uninstall_game = false;
bool background_tray = false;

namespace
{
// One script constant. mountMode tells bind_constants whether the value is bound as a MountMode or
// as a plain integer, since the table stores both kinds as int32_t.
struct Constant
{
  const char *name;
  int32_t value;
  bool mountMode;
};
// The window modes are all 0 here, so scripts can name them but not tell them apart by value. Of
// the three platform flags only platformLinux is 1.
const Constant constants[] = {
  {"SW_SHOWNORMAL", 0, false},
  {"SW_SHOWMAXIMIZED", 0, false},
  {"SW_SHOWMINIMIZED", 0, false},
  {"platformWindows", 0, false},
  {"platformMac", 0, false},
  {"platformLinux", 1, false},
  {"MOUNT_FAIL", MOUNT_FAIL, true},
  {"MOUNT_LOCAL", MOUNT_LOCAL, true},
  {"MOUNT_UPDATE", MOUNT_UPDATE, true},
};

void bind_constants(Sqbind::TableBase &t)
{
  // The two branches differ only in the static type passed to BindValue: the cast back to
  // MountMode keeps the enum type that the int32_t field has lost.
  for (const Constant &c : constants)
    if (c.mountMode)
      t.BindValue(c.name, -1, MountMode(c.value));
    else
      t.BindValue(c.name, -1, c.value);
}

// The answers that are fixed on this platform.
bool get_uninstall_game_flag() { return uninstall_game; }
void set_run_minimized_to_tray(bool flag) { background_tray = flag; }
void flush_debug_file_now() { flush_debug_file(); }
// Starts nothing; the callback is dropped without a call.
bool execute_process_and_wait_async(const char *, const char *, const char *, bool, Sqbind::Object) { return false; }
// Shared by the rows that need a constant true; changing it changes the answer of each row that
// names it.
bool yes() { return true; }
// Stands behind several script names at once (isNvidia, isBackground, bgUpdateWasUsed), so a real
// answer for one of them needs a function of its own.
bool no() { return false; }
// The callback given to getGpuInfo is dropped without a call; a script must not wait for it.
void ignore_callback(Sqbind::Object) {}
const char *system_lang() { return "en"; }
const char *system_sub_lang() { return ""; }
bool dll_export_exist(const char *, const char *) { return false; }
// Points into the global app_id rather than a local copy, so the text is still there when the
// binding reads it.
const char *launcher_id() { return app_id.c_str(); }
const char *release_suffix_text() { return release_suffix.c_str(); }
// Negative times become 0 before the cast: -1 would otherwise turn into 4294967295. The calling
// thread is blocked meanwhile.
void sleep_ms(int32_t ms) { ZvSystem::sleep(ms > 0 ? unsigned(ms) : 0u); }
// Accepts the full argument list so that the script call matches, then does nothing; the callback
// is never called.
void enable_bg_update(bool, const char *, const char *, const char *, const char *, Sqbind::Object) {}
void ignore_name(const char *) {}
void ignore_flag(bool) {}
void do_nothing() {}

// Builds a table row from a function's address. F is a template argument, so each function gets
// its own binder and a plain function pointer is enough, with no state kept per row.
template <auto F>
constexpr LauncherSystemRow row(const char *name)
{
  return {name, &launcher_system_bind<F>};
}

// getResolutions makes its array itself: a raw function with the same exact argument count.
void bind_get_resolutions(Sqbind::TableBase &t, const char *name) { t.SravodizFunc(name, &launcher_system::getResolutions, 3); }

// The module's functions in their fixed order; a row is inserted at its place in the list.
const LauncherSystemRow functions[] = {
  row<&launcher_system::zipFolder>("zipFolder"),
  row<&launcher_system::getFreeDisk>("getFreeDisk"),
  row<&launcher_system::makeFullPath>("makeFullPath"),
  row<&launcher_system::isFullPath>("isFullPath"),
  row<&launcher_system::getGameDir>("getGameDir"),
  row<&launcher_system::removeTree>("removeTree"),
  row<&launcher_system::removeEmptySubfolders>("removeEmptySubfolders"),
  row<&launcher_system::getResource>("getResource"),
  row<&launcher_system::doesResourceExist>("doesResourceExist"),
  row<&launcher_system::getResourceLocalized>("getResourceLocalized"),
  row<&mount_dir>("mountDir"),
  row<&mount_plugin>("mountPlugin"),
  row<&get_uninstall_game_flag>("getUninstallGameFlag"),
  row<&set_run_minimized_to_tray>("setRunMinimizedToTray"),
  row<&flush_debug_file_now>("flushDebugFile"),
  row<&launcher_system::shellExecute>("shellExecute"),
  row<&launcher_system::shellExecuteAdministrator>("shellExecuteAdministrator"),
  row<&launcher_system::executeProcess>("executeProcess"),
  row<&execute_process_and_wait_async>("executeProcessAndWaitAsync"),
  row<&launcher_system::addLocalizationWithLang>("addLocalizationWithLang"),
  row<&launcher_system::getDefaultLanguage>("getDefaultLanguage"),
  row<&yes>("haveSSE41"),
  row<&no>("isNvidia"),
  row<&launcher_system::getGpuNameUnderscore>("getGpuNameUnderscore"),
  row<&ignore_callback>("getGpuInfo"),
  row<&system_lang>("getSystemLang"),
  row<&system_sub_lang>("getSystemSubLang"),
  row<&launcher_system::getSystemLocation>("getSystemLocation"),
  {"getResolutions", &bind_get_resolutions},
  row<&dll_export_exist>("dllExportExist"),
  row<&launcher_id>("getLauncherId"),
  row<&release_suffix_text>("getReleaseSuffix"),
  row<&sleep_ms>("sleep"),
  row<&no>("isBackground"),
  row<&launcher_system::cleanupLogs>("cleanupLogs"),
  row<&launcher_system::getLauncherLogPath>("getLauncherLogPath"),
  row<&launcher_system::restartLauncher>("restartLauncher"),
  row<&launcher_system::checkLauncherUpdates>("checkLauncherUpdates"),
  row<&launcher_system::updateLauncher>("updateLauncher"),
  row<&launcher_system::selfUpdateFallback>("selfUpdateFallback"),
  row<&launcher_system::getLauncherVersion>("getLauncherVersion"),
  row<&enable_bg_update>("enableBgUpdate"),
  row<&no>("bgUpdateWasUsed"),
  row<&ignore_name>("uninstallBgUpdate"),
  row<&ignore_flag>("setAutoexecution"),
  row<&do_nothing>("backgroundComplete"),
  row<&zvp_section_zip_handler>("zvpSectionZipHandler"),
  row<&zvp_handle_zip_section>("zvpHandleZipSection"),
};

// Each row binds itself under its own name, so rows made by the template and the raw
// getResolutions row are treated alike.
void bind_functions(Sqbind::TableBase &t)
{
  for (const LauncherSystemRow &f : functions)
    f.bind(t, f.name);
}
} // namespace

void register_launcher_system_module(SqModules *modules)
{
  HSRAVODIZVM vm = modules->getVM();
  Sqbind::Table module(vm);
  bind_constants(module);
  bind_functions(module);
  // The table is handed over only after both binders have filled it.
  modules->addNativeModule("launcher.system", module);
  // The second pass makes the same names reachable without requiring the module.
  Sqbind::ConstTable consts(vm);
  bind_constants(consts);
  Sqbind::RootTable root(vm);
  bind_functions(root);
}
