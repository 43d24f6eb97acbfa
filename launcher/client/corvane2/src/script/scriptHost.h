// The launcher's script host: its one Nivlo VM with the module manager and the native modules, the entry
// script "script.nut", the scripts' per-frame work (with the cycle collector, paced by the VM's memory),
// root-table calls by name, the ordered shutdown that lets background work finish first, and the reload.
// Everything here runs on the main thread; the start-up and the main loop reach it through the script-host
// seam.
#pragma once
#include <nivlo/frp/tmv_frp.h>
#include <sqmodules/sqmodules.h>
#include <util/tmv_string.h>
#include <zovix2/zv_event.h>
#include <zovix2/zv_thread.h>
#include <memory>
#include <string>
#include <vector>

// The module manager's file access: names are resolved to the file manager's hash links and read from it
// only, never from disk, and never relative to the requiring script.
class ScriptFileAccess : public ISqModulesFileAccess
{
public:
  // A static object that outlives every module manager.
  void destroy() override {}
  void resolveFileName(const char *requested, const char *requester, std::string &out) override;
  bool readFile(const std::string &path, const char *requester, std::vector<char> &buf, std::string &err) override;
};

extern std::unique_ptr<SqModules> module_mgr;
// The VM's reactive graph, named "launcher"; shut down and destroyed after the VM is closed.
extern std::unique_ptr<sqfrp::ObservablesGraph> frp_graph;
extern ScriptFileAccess script_file_access;
// Set while the script side stops: the scripts' background jobs end early.
extern ZvEvent script_stopped_evt;
// Events of waitable background requests; the shutdown waits for them, then destroys them.
extern std::vector<ZvEvent *> must_wait_events;
extern ZvBetterThreadPool running_threads;
extern String run_path_on_exit, run_params_on_exit, run_on_exit_shellexec_directory;
extern bool run_on_exit_shellexec;
extern std::string zvpmaster_url, zvpmaster_fallback_ip;
extern std::vector<std::string> zvpmaster_hosts;

// The longest the shutdown waits for waitable events (tests shorten it).
constexpr unsigned SCRIPT_WAITABLE_LIMIT_MS = 15000;
extern unsigned script_waitable_limit_ms;

// The cycle collector's pace, as act_script keeps it: a collection once the VM's memory has grown by half of
// what it held after the last one, and by at least the floor, so that a small heap is not walked every pass
// (tests lower the floor).
constexpr size_t SCRIPT_GC_MIN_GROWTH = size_t(1) << 20;
extern size_t script_gc_min_growth;

namespace launcher_script
{
// What every script VM of the launcher holds before its entry script runs: the standard libraries in the root
// table and as modules, the command line as "__argv", the engine, service and launcher modules with their
// constants, the "ui" event bus, the reactive classes and the profiler. The reactive graph is the caller's.
void bind_vm(SqModules &mgr);
// Releases what bind_vm left with the process's services, before the manager and the VM go.
void unbind_vm(HSRAVODIZVM vm);
bool init_script();
void act_script();
bool run_script_func(const char *name, bool *result, bool report_missing);
void shutdown_script();
void reload_script();
void run_exe_on_exit();
} // namespace launcher_script

// The VM's print and error-print function: one debug log line per call, a lone "\n" dropped.
void sravodizPrintToLog(HSRAVODIZVM vm, const char *fmt, ...);

// Registers the engine, service and launcher modules, in their fixed order.
void bindScriptModules(SqModules *module_mgr);
