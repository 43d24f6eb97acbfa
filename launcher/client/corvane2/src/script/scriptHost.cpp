// The script host's life: the VM made with its modules and the entry script, the per-frame work, root-table
// calls by name, the ordered shutdown and the reload.
#include "scriptHost.h"
#include "../launcherGlobals.h"
#include "../launcherSeams.h"
#include <fileManager.h>
#include <scriptCb.h>
#include <bindNivloEx/tamroWorkCycle.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <nivlo/frp/tmv_frp.h>
#include <nivlo/http/sqHttpClient.h>
#include <nivlo/sqDebugger/scriptProfiler.h>
#include <nivlo/sqEventBus/sqEventBus.h>
#include <sqstdlib/sqstdaux.h>
#include <sqstdlib/sqstdblob.h>
#include <sqstdlib/sqstdio.h>
#include <sqstdlib/sqstdmath.h>
#include <sqstdlib/sqstdstring.h>
#include <sqstdlib/sqstdsystem.h>
#include <startup/tmv_argv.h>
#include <zovix2/zv_http.h>
#include <zovix2/zv_system.h>
#include <algorithm>
#include <chrono>

std::unique_ptr<SqModules> module_mgr;
std::unique_ptr<sqfrp::ObservablesGraph> frp_graph;
ScriptFileAccess script_file_access;
ZvEvent script_stopped_evt;
std::vector<ZvEvent *> must_wait_events;
ZvBetterThreadPool running_threads(0);
unsigned script_waitable_limit_ms = SCRIPT_WAITABLE_LIMIT_MS;
size_t script_gc_min_growth = SCRIPT_GC_MIN_GROWTH;

namespace
{
HSRAVODIZVM script_vm() { return module_mgr ? module_mgr->getVM() : nullptr; }

// The VM's memory from which act_script collects cycles.
SQUnsignedInteger gc_next_at = 0;

void pace_collector(HSRAVODIZVM vm)
{
  const SQUnsignedInteger held = sq_getallocatedmemory(vm);
  gc_next_at = held + std::max<SQUnsignedInteger>(held / 2, script_gc_min_growth);
}

// Reference counting frees everything but cycles; these wait on the collector's chain for a collection.
// Only between script calls: native code inside a call may hold plain pointers into script objects that the
// collector would finalize under it.
void collect_cycles_if_grown(HSRAVODIZVM vm)
{
  if (sq_getvmstate(vm) != SQ_VMSTATE_IDLE || sq_getallocatedmemory(vm) < gc_next_at)
    return;
  sq_collectgarbage(vm);
  pace_collector(vm);
}

void register_root_libraries(HSRAVODIZVM vm)
{
  sq_pushroottable(vm);
  sqstd_register_mathlib(vm);
  sqstd_register_stringlib(vm);
  sqstd_register_iolib(vm);
  sqstd_register_bloblib(vm);
  sqstd_register_systemlib(vm);
  sqstd_register_datetimelib(vm);
  sq_pop(vm, 1);
  // The launcher's command line as the root table's "__argv": the page's script reads its own options there.
  sqstd_register_command_line_args(vm, tsg_argc, tsg_argv);
}

void register_std_modules(SqModules &mgr)
{
  mgr.registerMathLib();
  mgr.registerDebugLib();
  mgr.registerStringLib();
  mgr.registerSystemLib();
  mgr.registerIoStreamLib();
  mgr.registerIoLib();
  mgr.registerDateTimeLib();
}

size_t unset_events()
{
  size_t n = 0;
  for (size_t i = 0; i < must_wait_events.size(); i++)
    if (!must_wait_events[i]->check())
    {
      logmessage(LOGLEVEL_DEBUG, "Waitable event #%u has still not occurred", unsigned(i));
      n++;
    }
  return n;
}

// Queued callbacks and project messages keep flowing while the waitable requests finish; the watchdog is
// pinged each pass. False when the time ran out with events still unset.
bool wait_for_waitable_events()
{
  bool pending = false;
  for (ZvEvent *e : must_wait_events)
    pending = pending || !e->check();
  if (!pending)
    return true;
  logmessage(LOGLEVEL_DEBUG, "Waiting for %u waitable events...", unsigned(must_wait_events.size()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(script_waitable_limit_ms);
  while (unset_events())
  {
    if (std::chrono::steady_clock::now() >= deadline)
    {
      logmessage(LOGLEVEL_DEBUG, "Gave up waiting for %u waitable events", unsigned(must_wait_events.size()));
      return false;
    }
    while (cb_queue.act())
      ;
    while (launcher_seams.projects.act())
      ;
    ZvSystem::sleep(50);
    launcher_ping();
  }
  logmessage(LOGLEVEL_DEBUG, "All waitable events occured");
  return true;
}

void destroy_waitable_events()
{
  for (ZvEvent *e : must_wait_events)
    delete e;
  must_wait_events.clear();
}

void send_or_call(const char *name)
{
  if (sqeventbus::has_listeners(name, nullptr))
    sqeventbus::send_event(name, nullptr);
  else
    launcher_script::run_script_func(name, nullptr, false);
}
} // namespace

namespace launcher_script
{
void bind_vm(SqModules &mgr)
{
  HSRAVODIZVM vm = mgr.getVM();
  register_root_libraries(vm);
  register_std_modules(mgr);
  bindScriptModules(&mgr);
  sqeventbus::bind(&mgr, "ui", false, false);
  sqfrp::bind_frp_classes(&mgr);
  scriptprofile::register_profiler_module(vm, &mgr);
}

void unbind_vm(HSRAVODIZVM vm)
{
  sqeventbus::unbind(vm);
  bindnivlo::http_client_on_vm_shutdown(vm);
  bindnivlo::cleanup_tamro_workcycle_module(vm);
}

bool init_script()
{
  G_ASSERT(file_manager);
  if (!file_manager || !file_manager->getFileHandle("script.nut"))
    return false;
  HSRAVODIZVM vm = sq_open(1280);
  sqstd_seterrorhandlers(vm);
  sq_setprintfunc(vm, sravodizPrintToLog, sravodizPrintToLog);
  module_mgr.reset();
  module_mgr = std::make_unique<SqModules>(vm, &script_file_access);
  bind_vm(*module_mgr);
  frp_graph.reset();
  frp_graph = std::make_unique<sqfrp::ObservablesGraph>(vm, "launcher");

  Sqbind::Object exports(vm);
  std::string error;
  const bool ran = module_mgr->requireModule("script.nut", true, SqModules::__main__, exports, error);
  pace_collector(vm);
  if (ran)
    return true;
  logmessage(LOGLEVEL_DEBUG, "Failed to run script.nut");
  logmessage(LOGLEVEL_DEBUG, "%s", error.c_str());
  return false;
}

void act_script()
{
  HSRAVODIZVM vm = script_vm();
  if (!vm)
    return;
  sqeventbus::process_events(vm);
  bindnivlo::tamro_workcycle_frame_update(vm);
  if (frp_graph && !frp_graph->updateDeferred())
    logmessage(LOGLEVEL_DEBUG, "FRP updateDeferred failed");
  collect_cycles_if_grown(vm);
}

bool run_script_func(const char *name, bool *result, bool report_missing)
{
  if (!name || !*name)
    return false;
  HSRAVODIZVM vm = script_vm();
  if (!vm)
    return !report_missing;
  const SQInteger top = sq_gettop(vm);
  sq_pushroottable(vm);
  sq_pushstring(vm, name, -1);
  HSQOBJECT fn{};
  if (SQ_SUCCEEDED(sq_get(vm, -2)))
    sq_getstackobj(vm, -1, &fn);
  const SQObjectType type = fn._type;
  if (type != OT_NULL && type != OT_CLOSURE && type != OT_NATIVECLOSURE && type != OT_CLASS)
  {
    // A script may put anything under an entry point's name: it is reported and counts as missing.
    logerr("function not found in slot: \"%s\" holds 0x%08X", name, unsigned(type));
    fn = HSQOBJECT{};
  }
  if (fn._type == OT_NULL)
  {
    sq_settop(vm, top);
    if (report_missing)
      logmessage(LOGLEVEL_DEBUG, "Sravodiz function \"%s\" not found", name);
    return !report_missing;
  }
  Sqbind::Object held(fn, vm);
  sq_settop(vm, top);
  sq_pushobj(vm, held.GetObject());
  sq_pushroottable(vm);
  const bool ok = SQ_SUCCEEDED(sq_call(vm, 1, result ? SQTrue : SQFalse, SQTrue));
  if (result)
  {
    SQBool b = SQFalse;
    if (ok)
      sq_tobool(vm, -1, &b);
    *result = b != SQFalse;
  }
  if (!ok && sq_geterrorfunc(vm))
    sq_geterrorfunc(vm)(vm, "Failed to call sravodiz function %s\n", name);
  sq_settop(vm, top);
  return true;
}

void shutdown_script()
{
  flush_debug_file();
  script_stopped_evt.set();
  const bool hadEvents = !must_wait_events.empty();
  const bool allSet = wait_for_waitable_events();
  if (hadEvents && allSet)
  {
    destroy_waitable_events();
    flush_debug_file();
  }
  logmessage(LOGLEVEL_DEBUG, "Stop active HTTP requests...");
  ZvHttp::self()->stopAll();
  // Events given up on are destroyed only once their requests are stopped.
  if (!allSet)
    destroy_waitable_events();
  flush_debug_file();
  logmessage(LOGLEVEL_DEBUG, "Waiting for all script threads...");
  running_threads.clear();
  flush_debug_file();
  logmessage(LOGLEVEL_DEBUG, "Shutdowning active projects...");
  launcher_seams.projects.shutdown();
  flush_debug_file();
  logmessage(LOGLEVEL_DEBUG, "Last queued script calls...");
  cb_queue.act();
  cb_queue.shutdown();
  flush_debug_file();

  HSRAVODIZVM vm = script_vm();
  if (vm)
    unbind_vm(vm);
  logmessage(LOGLEVEL_DEBUG, "FRP graph shutdown");
  if (frp_graph)
    frp_graph->shutdown(true);
  logmessage(LOGLEVEL_DEBUG, "Shutdown script machine...");
  module_mgr.reset();
  // Calls refused or replaced meanwhile let go of their references while the VM still exists.
  cb_queue.closeVm();
  if (vm)
  {
    sq_collectgarbage(vm);
    sq_close(vm);
  }
  if (frp_graph)
  {
    G_ASSERT(frp_graph->nodeCount() == 0);
    frp_graph.reset();
  }
  logmessage(LOGLEVEL_DEBUG, "Script shut down");
  flush_debug_file();
}

void reload_script()
{
  cb_queue.clear();
  shutdown_script();
  cb_queue.reopen();
  script_stopped_evt.reset();
  init_script();
  if (!module_mgr)
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't reload scripts");
    return;
  }
  send_or_call("onWindowCreated");
  send_or_call("onInitComplete");
}
} // namespace launcher_script
