// The module run: the script is the entry module "__main__" of a module manager over the engine's file
// access, its folder the file layer's first base path, with the standard error handlers and the native
// modules the runner has. Its arguments reach it as the root table's "__argv" (the script's path first).
// After the entry returns, --frames drives the work cycle's frame updates under the runner's own clock.
#include "nivlorun.h"
#include "nivlorunVm.h"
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
#include <memory>
#include <nivlo/base64/sqBase64.h>
#include <nivlo/frp/tmv_frp.h>
#include <nivlo/http/sqHttpClient.h>
#include <nivlo/nivlo_json/direct_json.h>
#include <nivlo/sqDebugger/scriptProfiler.h>
#include <nivlo/zvpfile_parse/zvpfile_parse.h>
#include <osApiWrappers/tmv_direct.h>
#include <osApiWrappers/tmv_files.h>
#include <sqmodules/sqmodules.h>
#include <sqstdlib/sqstdaux.h>
#include <sqstdlib/sqstdroot.h>
#include <sqstdlib/sqstdsystem.h>
#include <osApiWrappers/tmv_threads.h>
#include <util/tmv_delayedAction.h>
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
void dump_module(HSRAVODIZVM v, HSQOBJECT closure, void *out) { nivlorun_dump(v, closure, static_cast<FILE *>(out)); }

// The work cycle's clock in a run: it starts at one frame and moves only with the frames, so timer scripts
// give the same output every time and never wait.
const uint32_t FRAME_MSEC = 16;
uint32_t g_frame_clock = FRAME_MSEC;
int frame_clock() { return int(g_frame_clock); }

// A frame as the launcher runs it: the delayed actions, the work cycle, then the observables' deferred update.
void run_frames(HSRAVODIZVM v, int frames, sqfrp::ObservablesGraph &graph)
{
  for (int i = 0; i < frames; i++)
  {
    g_frame_clock += FRAME_MSEC;
    perform_delayed_actions();
    bindnivlo::tamro_workcycle_frame_update(v);
    graph.updateDeferred();
  }
}

bool starts_with(const std::string &s, const char *prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }
} // namespace

// The runner drives the work cycle by frame updates alone.
void nivlorun_register_native_modules(SqModules &modules, bool logToStdout)
{
  modules.registerMathLib();
  modules.registerDebugLib();
  modules.registerStringLib();
  modules.registerSystemLib();
  modules.registerIoStreamLib();
  modules.registerIoLib();
  modules.registerDateTimeLib();
  modules.registerAsyncLib();
  bindnivlo::sqbind_bind_tamro_logsys(&modules, logToStdout);
  bindnivlo::bind_tamro_time(&modules);
  bindnivlo::sqbind_bind_tamro_math(&modules);
  bindnivlo::register_iso8601_time(&modules);
  bindnivlo::bind_tamro_workcycle(&modules, false, "nivlorun");
  bindnivlo::register_tamro_clipboard(&modules);
  bindnivlo::register_platform_module(&modules);
  bindnivlo::register_tamro_fs_module(&modules);
  bindnivlo::register_tamro_localization_module(&modules);
  bindnivlo::register_random(&modules);
  bindnivlo::register_hash(&modules);
  bindnivlo::register_reg_exp(&modules);
  bindnivlo::register_utf8(&modules);
  bindnivlo::sqbind_bind_datablock(&modules, true);
  bindnivlo::register_tamro_system(&modules);
  bindnivlo::register_tamro_shell(&modules);
  bindnivlo::bind_json_api(&modules);
  bindnivlo::register_zvpfile_module(&modules);
  bindnivlo::bind_base64_utils(&modules);
  bindnivlo::bind_http_client(&modules);
  scriptprofile::register_profiler_module(modules.getVM(), &modules);
  sqfrp::bind_frp_classes(&modules);
}

int nivlorun_run_modules(const NivloRunOptions &opts, FILE *out, FILE *err)
{
  std::vector<char> folder(strlen(opts.path) + 2, '\0');
  dd_get_fname_location(folder.data(), opts.path);
  const bool baseAdded = dd_add_base_path(folder.data(), true);
  const char *entry = dd_get_fname(opts.path);

  init_main_thread_id();
  g_frame_clock = FRAME_MSEC;
  const bindnivlo::WorkCycleClock kernelClock = bindnivlo::set_workcycle_clock(&frame_clock);
  HSRAVODIZVM v = nivlorun_open_vm(out, err, opts.hoisting);
  sqstd_seterrorhandlers(v);
  std::vector<const char *> args{opts.path};
  for (int i = 0; i < opts.argc; i++)
    args.push_back(opts.argv[i]);
  sqstd_register_command_line_args(v, int(args.size()), args.data());
  sqstd_register_root_libraries(v);

  int status = NIVLORUN_OK;
  // The VM's observables graph is shut down before the manager goes and deleted after the VM is closed.
  std::unique_ptr<sqfrp::ObservablesGraph> graph;
  {
    SqModulesTamroFileAccess fileAccess;
    SqModules modules(v, &fileAccess);
    nivlorun_register_native_modules(modules, true);
    graph = std::make_unique<sqfrp::ObservablesGraph>(v, "nivlorun");
    // Each module gets the whitespace check and the analysis; its requires load (and run) the required
    // modules through the module's own require_optional.
    modules.staticAnalysis = opts.analyze;
    if (opts.dump)
    {
      modules.onBytecodeCallback = &dump_module;
      modules.callbackUserPointer = out;
    }
    Sqbind::Object exports(v);
    std::string message;
    if (modules.requireModule(entry, true, SqModules::__main__, exports, message))
    {
      sq_pushobj(v, exports.GetObject());
      nivlorun_print_result(v, out);
      sq_pop(v, 2);
      run_frames(v, opts.frames, *graph);
    }
    else
    {
      fprintf(err, "nivlorun: %s\n", message.c_str());
      // The entry's own code failed; anything else kept it from being read or compiled.
      status = starts_with(message, "Failed to run script ") ? NIVLORUN_RUNTIME_ERROR : NIVLORUN_COMPILE_ERROR;
    }
    if (opts.analyze)
      sq_checkglobalnames(v); // the cross-file report over every module analysed in this run
    bindnivlo::http_client_on_vm_shutdown(v);
    bindnivlo::cleanup_tamro_workcycle_module(v);
    scriptprofile::shutdown(v); // a profile the script left running is logged now, while the VM lives
    graph->shutdown(true);
  }
  nivlorun_finish_vm(v);
  graph.reset();
  bindnivlo::set_workcycle_clock(kernelClock);
  if (baseAdded)
    dd_remove_base_path(folder.data());
  return status;
}
