// The native modules the launcher's scripts may `require`, in their fixed order. A module library that joins
// the tree adds its one registration line at its place here.
#include "../launcherGlobals.h"
#include "scriptHost.h"
#include "scriptLauncherModules.h"
#include <bindNivloEx/sqbindDataBlock.h>
#include <bindNivloEx/sqbindTamroDebug.h>
#include <bindNivloEx/sqbindTamroMath.h>
#include <bindNivloEx/tamroFS.h>
#include <bindNivloEx/tamroHash.h>
#include <bindNivloEx/tamroLocalize.h>
#include <bindNivloEx/tamroRandom.h>
#include <bindNivloEx/tamroRegExp.h>
#include <bindNivloEx/tamroShell.h>
#include <bindNivloEx/tamroSystem.h>
#include <bindNivloEx/tamroTime.h>
#include <bindNivloEx/tamroUtf8.h>
#include <bindNivloEx/tamroWorkCycle.h>
#include <debug/tmv_fatal.h>
#include <nivlo/base64/sqBase64.h>
#include <nivlo/http/sqHttpClient.h>
#include <nivlo/nivlo_json/direct_json.h>
#include <nivlo/zvpfile_parse/zvpfile_parse.h>
#include <algorithm>

// Reads the two HTTP settings from appSettings while it binds, so they must be filled in before
// this call; a later change to them reaches the HTTP module only when the modules are bound again.
void bindScriptModules(SqModules *mgr)
{
  G_ASSERT(mgr);
  // The assert alone may let execution go on, so a null manager is also turned away here: nothing
  // is registered and the HTTP limits stay as they were.
  if (!mgr)
    return;
  bindnivlo::sqbind_bind_tamro_logsys(mgr, false); // "tamro.memtrace", "tamro.debug", "tamro.perf"
  bindnivlo::bind_tamro_time(mgr);
  bindnivlo::sqbind_bind_tamro_math(mgr);
  bindnivlo::register_iso8601_time(mgr);
  bindnivlo::bind_tamro_workcycle(mgr, true, "launcher_main");
  bindnivlo::register_tamro_clipboard(mgr);
  bindnivlo::register_platform_module(mgr);
  bindnivlo::register_tamro_fs_module(mgr);
  bindnivlo::register_tamro_localization_module(mgr);
  bindnivlo::register_random(mgr);
  bindnivlo::register_hash(mgr);
  bindnivlo::register_reg_exp(mgr);
  bindnivlo::register_utf8(mgr);
  bindnivlo::sqbind_bind_datablock(mgr, true);
  bindnivlo::register_tamro_system(mgr);
  bindnivlo::register_tamro_shell(mgr);
  bindnivlo::bind_json_api(mgr);
  bindnivlo::register_zvpfile_module(mgr);
  bindnivlo::bind_base64_utils(mgr);
  bindnivlo::bind_http_client(mgr);
  bindnivlo::HttpModuleLimits httpLimits;
  // A negative setting is raised to 0 before the cast. Without that, -1 would turn into
  // 18446744073709551615 as an unsigned value, which is no limit at all; the disk reserve below
  // would likewise become a demand no disk can meet.
  httpLimits.maxResponseSize = uint64_t(std::max<int64_t>(appSettings.scriptHttpMaxResponseSize, 0));
  httpLimits.downloadDiskReserve = uint64_t(std::max<int64_t>(appSettings.scriptDownloadDiskReserve, 0));
  bindnivlo::http_set_module_limits(httpLimits);
  // The launcher's own modules come last, each through the function declared for it in
  // scriptLauncherModules.h.
  register_launcher_sciter_module(mgr);
  register_appwindow_module(mgr);
  register_launcher_vendors_module(mgr);
  register_launcher_net_module(mgr);
  register_launcher_system_module(mgr);
  register_launcher_zvdownload_module(mgr);
}
