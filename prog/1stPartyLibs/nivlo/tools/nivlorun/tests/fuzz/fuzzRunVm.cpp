// The script-running fuzz target's VM: its set-up, one script's run and the reset after it.
#include "fuzzRunVm.h"
#include "../../nivlorunVm.h"
#include <bindNivloEx/tamroWorkCycle.h>
#include <memory>
#include <nivlo/frp/tmv_frp.h>
#include <nivlo/http/sqHttpClient.h>
#include <nivlo/sqDebugger/scriptProfiler.h>
#include <osApiWrappers/tmv_threads.h>
#include <sqasync/sqasync.h>
#include <sqmodules/sqmodules.h>
#include <sqstdlib/sqstdaux.h>
#include <sqstdlib/sqstdroot.h>
#include <sqstdlib/sqstdsystem.h>
#include <sqtable.h>
#include <sqvm.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <utility>
#include <util/tmv_delayedAction.h>
#include <vector>

namespace
{
// A name a script must not reach: a slot of the root table (module "") or of a native module's table, or
// the whole module (name null).
struct Denied
{
  const char *module;
  const char *name;
};

const Denied DENIED[] = {
  {"", "system"}, {"system", "system"},  // start programs
  {"tamro.shell", nullptr},              // starts programs
  {"tamro.http", nullptr},               // opens connections
  {"", "setenv"}, {"system", "setenv"},  // change the process for the inputs after
  {"tamro.system", "exit"},              // ends the process, as it is meant to
  {"tamro.debug", "fatal"},              // the same
  {"tamro.workcycle", "sleep"},          // stalls the run
};

// Without the confinement, what writes or removes files goes too.
const Denied WRITERS[] = {
  {"", "remove"}, {"system", "remove"}, {"", "rename"}, {"system", "rename"}, {"", "file"}, {"io", "file"},
  {"tamro.fs", "mkdir"}, {"tamro.fs", "mkpath"}, {"tamro.fs", "remove_file"}, {"tamro.fs", "remove_dirtree"},
  {"tamro.fs", "copy_file"}, {"tamro.fs", "copy_folder"}, {"tamro.fs", "move_folder"},
  {"tamro.fs", "write_text_to_file"},
};

const char ENTRY[] = "fuzz.nut";

// The manager's files: there is none (the entry module is the input, compiled with the manager's bindings).
class NoFiles final : public ISqModulesFileAccess
{
public:
  void destroy() override {}
  void resolveFileName(const char *requestedFn, const char *, std::string &result) override { result = requestedFn; }
  bool readFile(const std::string &, const char *requestedFn, std::vector<char> &, std::string &errorMessage) override
  {
    errorMessage = std::string("Script file ") + requestedFn + " not found";
    return false;
  }
};

// A table as the set-up left it: the table, a copy of it, and the bytes of its slots as they were then (or
// after the last restore), to tell at once that no slot changed.
struct Kept
{
  Sqbind::Object table;
  Sqbind::Object copy;
  std::vector<unsigned char> slots;
};

struct Run
{
  NoFiles access;
  std::unique_ptr<SqModules> modules;
  sqfrp::ObservablesGraph *graph = nullptr; // deleted after the VM is closed
  Sqbind::Object rootTable, constTable;
  std::vector<Kept> kept;
  // The entry module's bindings as the manager makes them for a module, made once: each script compiles
  // against them (its imports go there) and they are brought back like the tables above; its persist table
  // and keepref array are emptied after it.
  Sqbind::Object bindings, stateStorage, refHolder;
  std::vector<char> text;
};

Run &run() // made once, never destroyed: its parts go in tear_down and after the VM is closed
{
  static Run *r = new Run;
  return *r;
}

void no_print(HSRAVODIZVM, const char *, ...) {}

void print_to_stderr(HSRAVODIZVM, const char *format, ...)
{
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

// The work cycle's clock moves only with the frames.
uint32_t g_frame_clock = 16;
int frame_clock() { return int(g_frame_clock); }

void delete_slot(HSRAVODIZVM v, const HSQOBJECT &table, const char *name)
{
  sq_pushobj(v, table);
  sq_pushstring(v, name, -1);
  sq_rawdeleteslot(v, -2, SQFalse);
  sq_pop(v, 1);
}

void deny(HSRAVODIZVM v, SqModules &modules, const Denied &d)
{
  if (!*d.module)
  {
    sq_pushroottable(v);
    HSQOBJECT root;
    sq_getstackobj(v, -1, &root);
    delete_slot(v, root, d.name);
    sq_pop(v, 1);
    return;
  }
  auto &list = modules.nativeModules;
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->first == d.module)
    {
      if (!d.name)
        list.erase(it);
      else
        delete_slot(v, it->second.GetObject(), d.name);
      return;
    }
}

Sqbind::Object clone_of(HSRAVODIZVM v, const Sqbind::Object &table)
{
  sq_pushobj(v, table.GetObject());
  sq_clone(v, -1);
  HSQOBJECT copy;
  sq_getstackobj(v, -1, &copy);
  Sqbind::Object held(copy, v);
  sq_pop(v, 2);
  return held;
}

std::vector<unsigned char> slot_bytes(const Sqbind::Object &table)
{
  const SQTable *t = _table(table.GetObject());
  const unsigned char *from = reinterpret_cast<const unsigned char *>(t->_nodes);
  return std::vector<unsigned char>(from, from + size_t(t->NodeCount()) * sizeof(SQTable::HashNode));
}

bool slots_unchanged(const Kept &k)
{
  const SQTable *t = _table(k.table.GetObject());
  return size_t(t->NodeCount()) * sizeof(SQTable::HashNode) == k.slots.size() &&
         memcmp(t->_nodes, k.slots.data(), k.slots.size()) == 0;
}

void keep(HSRAVODIZVM v, const Sqbind::Object &table)
{
  if (table.GetType() == OT_TABLE && !(table.GetObject()._flags & SQOBJ_FLAG_IMMUTABLE))
    run().kept.push_back({table, clone_of(v, table), slot_bytes(table)});
}

// The table's slots made again from its copy, when they changed.
void restore(HSRAVODIZVM v, Kept &k)
{
  if (slots_unchanged(k))
    return;
  sq_pushobj(v, k.table.GetObject());
  sq_clear(v, -1, SQFalse);
  sq_pushobj(v, k.copy.GetObject());
  sq_pushnull(v);
  while (SQ_SUCCEEDED(sq_next(v, -2)))
    sq_rawset(v, -5);
  sq_pop(v, 3);
  k.slots = slot_bytes(k.table);
}

void frame(HSRAVODIZVM v)
{
  g_frame_clock += 16;
  perform_delayed_actions();
  bindnivlo::tamro_workcycle_frame_update(v);
  run().graph->updateDeferred();
}

void reset(HSRAVODIZVM v)
{
  Run &r = run();
  bindnivlo::clear_workcycle_actions(v);
  scriptprofile::shutdown(v);
  sq_setnativedebughook(v, nullptr);
  sq_pushnull(v);
  sq_setdebughook(v);
  sqstd_seterrorhandlers(v);
  sq_pushobj(v, r.rootTable.GetObject());
  sq_setroottable(v);
  sq_pushobj(v, r.constTable.GetObject());
  sq_setconsttable(v);
  sq_pushobj(v, r.stateStorage.GetObject());
  sq_clear(v, -1, SQFalse);
  sq_pushobj(v, r.refHolder.GetObject());
  sq_clear(v, -1, SQFalse);
  sq_pop(v, 2);
  r.modules->unloadHandlers.clear();
  r.modules->modules.clear();
  r.modules->prevModules.clear();
  r.modules->runningClosures.clear();
  r.modules->runningScripts.clear();
  for (Kept &k : r.kept)
    restore(v, k);
}

Sqbind::Object stack_object(HSRAVODIZVM v, SQInteger idx)
{
  HSQOBJECT o;
  sq_getstackobj(v, idx, &o);
  return Sqbind::Object(o, v);
}
} // namespace

namespace fuzzrun
{
void set_up(HSRAVODIZVM v, bool keepWriters)
{
  Run &r = run();
  init_main_thread_id();
  bindnivlo::set_workcycle_clock(&frame_clock);
  // Scripts print nothing, unless FUZZ_NIVLO_RUN_PRINT is set (to see what a finding's input does).
  if (getenv("FUZZ_NIVLO_RUN_PRINT"))
    sq_setprintfunc(v, &print_to_stderr, &print_to_stderr);
  else
    sq_setprintfunc(v, &no_print, &no_print);
  if (SQ_SUCCEEDED(sqasync::bind(v)))
  {
    sq_pushroottable(v);
    sqasync_register(v);
    sq_pop(v, 1);
  }
  sqstd_seterrorhandlers(v);
  const char *args[] = {ENTRY};
  sqstd_register_command_line_args(v, 1, args);
  sqstd_register_root_libraries(v);
  r.modules = std::make_unique<SqModules>(v, &r.access);
  nivlorun_register_native_modules(*r.modules, false);
  r.graph = new sqfrp::ObservablesGraph(v, "fuzz_nivlo_run");
  atexit([] { delete run().graph; }); // after the VM is closed: this runs after the VM's own exit handler
  for (const Denied &d : DENIED)
    deny(v, *r.modules, d);
  if (!keepWriters)
    for (const Denied &d : WRITERS)
      deny(v, *r.modules, d);

  const Sqbind::Table stateStorage(v);
  const Sqbind::Array refHolder(v, 0);
  const Sqbind::Table bindings(v);
  r.modules->bindBaseLib(bindings.GetObject());
  r.modules->bindModuleApi(bindings.GetObject(), stateStorage, refHolder, SqModules::__main__, ENTRY);
  r.modules->bindRequireApi(bindings.GetObject());
  r.bindings = bindings;
  keep(v, r.bindings);
  r.stateStorage = stateStorage;
  r.refHolder = refHolder;

  sq_pushroottable(v);
  r.rootTable = stack_object(v, -1);
  sq_pop(v, 1);
  sq_pushconsttable(v);
  r.constTable = stack_object(v, -1);
  sq_pop(v, 1);
  keep(v, r.rootTable);
  for (auto &m : r.modules->nativeModules)
    keep(v, m.second);
}

void for_each_name(HSRAVODIZVM v, void (*visit)(const char *name, bool isModule, void *user), void *user)
{
  // Every string key of the value (a table, class or instance), then of the tables and classes it holds, to
  // the depth given.
  struct Walk
  {
    HSRAVODIZVM v;
    void (*visit)(const char *, bool, void *);
    void *user;
    void keys(const HSQOBJECT &o, int depth)
    {
      sq_pushobj(v, o);
      sq_pushnull(v);
      while (SQ_SUCCEEDED(sq_next(v, -2)))
      {
        const char *name = nullptr;
        if (SQ_SUCCEEDED(sq_getstring(v, -2, &name)))
          visit(name, false, user);
        const SQObjectType t = sq_gettype(v, -1);
        if (depth > 0 && (t == OT_TABLE || t == OT_CLASS))
        {
          HSQOBJECT inner;
          sq_getstackobj(v, -1, &inner);
          keys(inner, depth - 1);
        }
        sq_pop(v, 2);
      }
      sq_pop(v, 2);
    }
  } walk{v, visit, user};
  Run &r = run();
  walk.keys(r.rootTable.GetObject(), 1);
  // The type methods are the tables of the module "types".
  for (auto &m : r.modules->nativeModules)
  {
    visit(m.first.c_str(), true, user);
    walk.keys(m.second.GetObject(), 2);
  }
}

void run_script(HSRAVODIZVM v, const char *source, size_t size)
{
  Run &r = run();
  // The text with a zero byte after it, as the manager reads a file.
  r.text.assign(source, source + size);
  r.text.push_back('\0');
  Sqbind::Table bindings(r.bindings.GetObject(), v);
  Sqbind::Object closure(v);
  std::string message;
  if (r.modules->compileScript(tmv::Span<const char>(r.text.data(), r.text.size()), ENTRY, ENTRY, bindings, closure,
        message))
  {
    // Run as the manager runs a module: its name on the require stack, null as `this`.
    r.modules->runningScripts.push_back(ENTRY);
    r.modules->runningClosures.push_back(closure);
    sq_pushobj(v, closure.GetObject());
    sq_pushnull(v);
    sq_call(v, 1, SQFalse, SQTrue);
    sq_pop(v, 1);
    r.modules->runningClosures.pop_back();
    r.modules->runningScripts.pop_back();
  }
  closure.Release();
  bindings.Release();
  // Async functions the script started, a bounded number of steps.
  for (int i = 0; i < 4 && sqasync::has_pending(v); i++)
    sqasync::pump(v, 1 << 12);
  frame(v);
  reset(v);
}

void tear_down(HSRAVODIZVM v)
{
  Run &r = run();
  reset(v);
  r.kept.clear();
  r.bindings.Release();
  r.stateStorage.Release();
  r.refHolder.Release();
  r.rootTable.Release();
  r.constTable.Release();
  bindnivlo::http_client_on_vm_shutdown(v);
  bindnivlo::cleanup_tamro_workcycle_module(v);
  scriptprofile::shutdown(v);
  r.graph->shutdown(true);
  r.modules.reset();
  while (sqasync::has_pending(v))
    sqasync::pump(v, 1 << 20);
}
} // namespace fuzzrun
