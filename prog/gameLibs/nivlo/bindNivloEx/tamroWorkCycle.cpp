// The native module "tamro.workcycle": deferred calls and timers kept per VM in a process-wide table sorted
// by VM address, advanced by the host's frame update (or the kernel's idle cycle), and a blocking sleep.
// Callbacks run with a null `this`; a failing one is reported and the others of the same pass still run.
#include <bindNivloEx/tamroWorkCycle.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <generic/tmv_relocatableFixedVector.h>
#include <osApiWrappers/tmv_miscApi.h>
#include <osApiWrappers/tmv_threads.h>
#include <perfMon/tmv_profiler.h>
#include <perfMon/tmv_refClock.h>
#include <sqbind/sqbind.h>
#include <sqmodules/sqmodules.h>
#include <sqobject.h>
#include <util/tmv_delayedAction.h>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace bindnivlo
{
namespace
{
struct Timer
{
  float period = 0;   // seconds; 0 for a one-shot timer
  float timeLeft = 0; // seconds until it fires
  Sqbind::Object id;  // never null; by default the handler itself
  Sqbind::Function handler;
};

struct VmData
{
  HSRAVODIZVM vm = nullptr;
  std::string name;
  bool runInIdleCycle = false;
  std::vector<Sqbind::Function> deferredCalls;
  std::vector<Timer> timers; // in creation order; a reset timer keeps its place
  int lastUpdateTimeMsec = 0; // the clock at the last timer update; 0 before the first
};

// Logs the record's end; its handles are released, or only forgotten when the VM is closing (or the
// process ending) and frees their values itself.
void destroy_record(std::unique_ptr<VmData> &record, bool releaseHandles)
{
  VmData &r = *record;
  logdbg("workcycle VmData::dtor(%p), name = '%s', %d deferred calls, %d timers", static_cast<void *>(&r),
    r.name.c_str(), int(r.deferredCalls.size()), int(r.timers.size()));
  if (!releaseHandles)
  {
    for (Sqbind::Function &f : r.deferredCalls)
      f.Abandon();
    for (Timer &t : r.timers)
    {
      t.id.Abandon();
      t.handler.Abandon();
    }
  }
  record.reset();
}

// The records of every VM, sorted by VM address; what is left at process exit goes without touching a VM.
struct VmTable
{
  std::vector<std::unique_ptr<VmData>> records;
  ~VmTable()
  {
    for (std::unique_ptr<VmData> &r : records)
      destroy_record(r, false);
  }
};

VmTable &vms()
{
  static VmTable table;
  return table;
}

std::vector<std::unique_ptr<VmData>>::iterator lower_bound_of(HSRAVODIZVM vm)
{
  std::vector<std::unique_ptr<VmData>> &records = vms().records;
  return std::lower_bound(records.begin(), records.end(), vm,
    [](const std::unique_ptr<VmData> &r, HSRAVODIZVM key) { return std::less<HSRAVODIZVM>()(r->vm, key); });
}

VmData *find_record(HSRAVODIZVM vm)
{
  auto it = lower_bound_of(vm);
  return it != vms().records.end() && (*it)->vm == vm ? it->get() : nullptr;
}

void remove_record(HSRAVODIZVM vm, bool releaseHandles)
{
  auto it = lower_bound_of(vm);
  if (it == vms().records.end() || (*it)->vm != vm)
    return;
  destroy_record(*it, releaseHandles);
  vms().records.erase(it);
}

// On the main thread: the VM's record, made when it has none; flag and name replaced.
void update_record(HSRAVODIZVM vm, bool runInIdleCycle, const std::string &name)
{
  VmData *r = find_record(vm);
  if (!r)
  {
    auto made = std::make_unique<VmData>();
    made->vm = vm;
    r = made.get();
    vms().records.insert(lower_bound_of(vm), std::move(made));
  }
  r->runInIdleCycle = runInIdleCycle;
  r->name = name;
}

// An entry of the VM's clean-up list: a VM closed without the host's clean-up takes its record along, so
// that no record outlives its VM (nor passes to a new VM at the same address).
void drop_closed_vm_record(void *vm) { remove_record(static_cast<HSRAVODIZVM>(vm), false); }

int kernel_clock() { return get_time_msec(); }
WorkCycleClock g_clock = &kernel_clock;

// Calls fn with a null `this`; a failure goes to the VM's error handler and is named on its error print.
void run_callback(HSRAVODIZVM vm, const HSQOBJECT &fn)
{
  G_ASSERT_TEXT(sq_type(fn) != OT_NULL, "handler");
  if (sq_type(fn) == OT_NULL)
    return;
  const SQInteger top = sq_gettop(vm);
  sq_pushobj(vm, fn);
  sq_pushnull(vm);
  if (SQ_FAILED(sq_call(vm, 1, SQFalse, SQTrue)))
    Sqbind::detail::report_call_failure(vm, fn);
  sq_settop(vm, top);
}

void run_deferred_calls(VmData &r)
{
  if (r.deferredCalls.empty())
    return;
  // Calls deferred by these calls go to the record's fresh list and wait for the next update.
  std::vector<Sqbind::Function> calls = std::move(r.deferredCalls);
  r.deferredCalls.clear();
  const HSRAVODIZVM vm = r.vm;
  for (const Sqbind::Function &f : calls)
    run_callback(vm, f.GetFunc());
}

void update_timers(VmData &r)
{
  const int now = g_clock();
  const int last = r.lastUpdateTimeMsec;
  r.lastUpdateTimeMsec = now;
  if (last == 0 || r.timers.empty())
    return;
  const float dt = float(int32_t(uint32_t(now) - uint32_t(last))) * 0.001f;
  // The due handlers are held by the VM's own reference counts, not as pinned handles: a handler may clear
  // another due timer, and pinning would cost two lookups in the VM's reference table per call.
  tmv::RelocatableFixedVector<SQObjectPtr, 8> due;
  for (Timer &t : r.timers)
  {
    t.timeLeft -= dt;
    if (t.timeLeft <= 0) // never for a NaN
    {
      due.push_back(SQObjectPtr(t.handler.GetFunc()));
      if (t.period > 0)
        t.timeLeft = t.period;
    }
  }
  // Fired one-shot timers go before their handlers run, so a handler may set its own id again.
  std::erase_if(r.timers, [](const Timer &t) { return t.period <= 0 && t.timeLeft <= 0; });
  const HSRAVODIZVM vm = r.vm;
  for (const SQObjectPtr &f : due)
    run_callback(vm, f);
}

// Deferred calls, then timers; the record is looked up again after the deferred calls, which run scripts.
void advance(HSRAVODIZVM vm)
{
  if (VmData *r = find_record(vm))
    run_deferred_calls(*r);
  if (VmData *r = find_record(vm))
    update_timers(*r);
}

// The kernel's idle cycle advances every VM whose record asks for it.
void perform_cycle_actions(void *)
{
  static const tq_profiler::desc_id_t desc = tq_profiler::add_description(__FILE__, __LINE__, 0, "sq_cycle_actions");
  tq_profiler::start_event(desc);
  std::vector<HSRAVODIZVM> targets;
  for (const std::unique_ptr<VmData> &r : vms().records)
    if (r->runInIdleCycle)
      targets.push_back(r->vm);
  for (HSRAVODIZVM vm : targets)
    advance(vm);
  tq_profiler::end_event();
}

bool perform_cycle_actions_registered = false;

void register_idle_hook()
{
  if (perform_cycle_actions_registered)
    return;
  register_regular_action_to_idle_cycle(&perform_cycle_actions, nullptr, true);
  perform_cycle_actions_registered = true;
}

const char *const NOT_REGISTERED = "VM is not registered";

SQInteger defer_call(HSRAVODIZVM vm, bool once)
{
  SQInteger nparams = 0, nfreevars = 0;
  if (SQ_SUCCEEDED(sq_getclosureinfo(vm, 2, &nparams, &nfreevars)) && nparams > 1)
    return sq_throwerror(vm, "Deferred function must not require arguments");
  register_idle_hook();
  VmData *r = find_record(vm);
  if (!r)
    return sq_throwerror(vm, NOT_REGISTERED);
  const HSQOBJECT fn = Sqbind::detail::stack_object(vm, 2);
  if (once)
    for (const Sqbind::Function &queued : r->deferredCalls)
      if (sq_obj_is_equal(vm, &queued.GetFunc(), &fn))
        return 0;
  r->deferredCalls.emplace_back(vm, HSQOBJECT{}, fn);
  return 0;
}

SQInteger defer(HSRAVODIZVM vm) { return defer_call(vm, false); }
SQInteger defer_once(HSRAVODIZVM vm) { return defer_call(vm, true); }

// setTimeout, resetTimeout and setInterval: (time, handler, [id]); answers the id.
SQInteger set_timer(HSRAVODIZVM vm, bool repeat, bool reset)
{
  register_idle_hook();
  VmData *r = find_record(vm);
  if (!r)
    return sq_throwerror(vm, NOT_REGISTERED);
  const float time = float(Sqbind::detail::getAsFloat(vm, 2));
  const HSQOBJECT handler = Sqbind::detail::stack_object(vm, 3);
  const SQInteger idIdx = sq_gettop(vm) > 3 ? 4 : 3;
  if (idIdx == 4 && sq_gettype(vm, 4) == OT_NULL)
    return sq_throwerror(vm, "Cannot use null as timer id");
  const HSQOBJECT id = Sqbind::detail::stack_object(vm, idIdx);
  auto found = std::find_if(r->timers.begin(), r->timers.end(),
    [vm, &id](const Timer &t) { return sq_obj_is_equal(vm, &t.id.GetObject(), &id); });
  if (found != r->timers.end() && !reset)
    return sq_throwerror(vm, "Duplicate timer id");
  Timer &t = found != r->timers.end() ? *found : r->timers.emplace_back();
  t.id = Sqbind::Object(id, vm);
  t.period = repeat ? time : 0;
  t.timeLeft = time;
  t.handler = Sqbind::Function(vm, HSQOBJECT{}, handler);
  sq_push(vm, idIdx);
  return 1;
}

SQInteger set_timeout(HSRAVODIZVM vm) { return set_timer(vm, false, false); }
SQInteger reset_timeout(HSRAVODIZVM vm) { return set_timer(vm, false, true); }
SQInteger set_interval(HSRAVODIZVM vm) { return set_timer(vm, true, false); }

// The last timer of the VM with that id (ids compare by value), or the end.
std::vector<Timer>::iterator find_timer_from_back(VmData &r, const Sqbind::Object &id)
{
  for (auto it = r.timers.end(); it != r.timers.begin();)
    if (sq_obj_is_equal(id.GetVM(), &(--it)->id.GetObject(), &id.GetObject()))
      return it;
  return r.timers.end();
}

void clear_timer(Sqbind::Object id)
{
  VmData *r = find_record(id.GetVM());
  if (!r)
    return;
  auto it = find_timer_from_back(*r, id);
  if (it != r->timers.end())
    r->timers.erase(it);
}

bool has_timer(Sqbind::Object id)
{
  VmData *r = find_record(id.GetVM());
  return r && find_timer_from_back(*r, id) != r->timers.end();
}

void sleep_ms(int ms) { sleep_msec(ms); }
} // namespace

void bind_tamro_workcycle(SqModules *modules, bool runInIdleCycle, const char *vmName)
{
  G_ASSERT_TEXT(modules, "modules");
  if (!modules)
    return;
  HSRAVODIZVM vm = modules->getVM();
  Sqbind::Table exports(vm);
  exports.SravodizFuncDeclString(&defer, "defer(fn: function): null")
    .SravodizFuncDeclString(&defer_once, "deferOnce(fn: function): null")
    .SravodizFuncDeclString(&set_timeout, "setTimeout(time_in_seconds: number, func: function, [id: any]): any")
    .SravodizFuncDeclString(&reset_timeout, "resetTimeout(time_in_seconds: number, func: function, [id: any]): any")
    .SravodizFuncDeclString(&set_interval, "setInterval(period_in_seconds: number, func: function, [id: any]): any")
    .Func("clearTimer", &clear_timer)
    .Func("hasTimer", &has_timer)
    .Func("sleep", &sleep_ms);
  modules->addNativeModule("tamro.workcycle", exports);

  Sqbind::SqbindCleanup::getOrCreate(vm)->push_back(Sqbind::SqbindCleanup::Entry{vm, &drop_closed_vm_record});
  std::string name = vmName && *vmName ? vmName : "<unknown>";
  if (is_main_thread())
    update_record(vm, runInIdleCycle, name);
  else
    add_delayed_action(make_delayed_action([vm, runInIdleCycle, name] { update_record(vm, runInIdleCycle, name); }),
      "bind_tamro_workcycle");
}

void tamro_workcycle_frame_update(SQVM *vm) { advance(vm); }

void tamro_workcycle_skip_update(SQVM *vm)
{
  if (VmData *r = find_record(vm))
    r->lastUpdateTimeMsec = g_clock();
}

void clear_workcycle_actions(SQVM *vm)
{
  if (VmData *r = find_record(vm))
  {
    r->deferredCalls.clear();
    r->timers.clear();
  }
}

void cleanup_tamro_workcycle_module(SQVM *vm) { remove_record(vm, true); }

WorkCycleClock set_workcycle_clock(WorkCycleClock clock)
{
  const WorkCycleClock prev = g_clock;
  g_clock = clock ? clock : &kernel_clock;
  return prev;
}
} // namespace bindnivlo
