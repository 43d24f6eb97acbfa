// The log interceptor. The records live on the main thread; logging threads match lines against an immutable
// snapshot of them (index, kind, tags, generation) that the main thread replaces as a whole on every change.
// A match is queued as a delayed action and delivered on the main thread, where the record's index, generation
// and the table's epoch tell whether it is still the record that matched.
#include <bindNivloEx/logerrSqInterceptor.h>
#include <debug/tmv_log.h>
#include <memory/tmv_memBase.h>
#include <perfMon/tmv_refClock.h>
#include <sqbind/sqbind.h>
#include <sqstate.h>
#include <sqvm.h>
#include <stdarg.h>
#include <string.h>
#include <util/tmv_delayedAction.h>
#include <util/tmv_string.h>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bindnivlo
{
namespace
{
struct InterceptorRec
{
  std::vector<char *> tags; // strmem copies; null for an empty tag
  Sqbind::Function callback; // no VM once the record is freed
  bool isMonitor = false;
  // Counts the frees of this slot: a delivery made for an earlier occupant is recognised and dropped.
  uint32_t generation = 0;

  bool live() const { return callback.GetVM() != nullptr; }
};

// What logging threads see of the live records.
struct RecordView
{
  uint32_t index;
  uint32_t generation;
  bool isMonitor;
  std::vector<std::string> tags;
};
struct Snapshot
{
  uint32_t epoch = 0;
  std::vector<RecordView> records;
};

struct InterceptorState
{
  // Main thread only.
  std::vector<InterceptorRec> records;
  std::vector<HSRAVODIZVM> vmsWithCleanup; // root VMs whose cleanup list frees their records
  // Raised by every emptying of the table: deliveries queued before it are stale whatever index they name.
  uint32_t epoch = 0;

  std::atomic<debug_log_callback_t> origLog{nullptr};

  std::shared_ptr<const Snapshot> snapshot() const
  {
    std::lock_guard<std::mutex> g(snapshotLock);
    return current;
  }
  void publish()
  {
    auto next = std::make_shared<Snapshot>();
    next->epoch = epoch;
    for (size_t i = 0; i < records.size(); i++)
    {
      const InterceptorRec &r = records[i];
      if (!r.live() || r.tags.empty())
        continue;
      RecordView view{uint32_t(i), r.generation, r.isMonitor, {}};
      for (const char *tag : r.tags)
        view.tags.emplace_back(tag ? tag : "");
      next->records.push_back(std::move(view));
    }
    std::shared_ptr<const Snapshot> old;
    {
      std::lock_guard<std::mutex> g(snapshotLock);
      old = std::move(current);
      current = std::move(next);
    }
  }

private:
  mutable std::mutex snapshotLock;
  std::shared_ptr<const Snapshot> current;
};

// Never destroyed: logging threads may read it until the process is gone.
InterceptorState &state()
{
  static InterceptorState *s = new InterceptorState;
  return *s;
}

void free_tags(InterceptorRec &r)
{
  for (char *tag : r.tags)
    if (tag)
      strmem->free(tag);
  r.tags.clear();
  r.tags.shrink_to_fit();
}

void free_record(InterceptorRec &r)
{
  free_tags(r);
  r.callback.Release();
  r.generation++;
}

// The record of a closing VM: its handles go with the VM's reference table, so they are dropped unreleased.
void abandon_record(InterceptorRec &r)
{
  free_tags(r);
  r.callback.Abandon();
  r.generation++;
}

HSRAVODIZVM root_vm(HSRAVODIZVM vm)
{
  SQVM *root = vm ? vm->_sharedstate->RootVM() : nullptr;
  return root ? root : vm;
}

// The VM's cleanup-list entry: its records are freed when it closes.
void on_vm_closing(void *p)
{
  HSRAVODIZVM vm = static_cast<HSRAVODIZVM>(p);
  InterceptorState &s = state();
  for (InterceptorRec &r : s.records)
    if (r.live() && r.callback.GetVM() == vm)
      abandon_record(r);
  std::erase(s.vmsWithCleanup, vm);
  s.publish();
}

void ensure_cleanup_entry(HSRAVODIZVM root)
{
  InterceptorState &s = state();
  for (HSRAVODIZVM known : s.vmsWithCleanup)
    if (known == root)
      return;
  Sqbind::SqbindCleanup::getOrCreate(root)->push_back(Sqbind::SqbindCleanup::Entry{root, &on_vm_closing});
  s.vmsWithCleanup.push_back(root);
}

// Records still alive at exit belong to VMs that were never closed: their handles are dropped, not released.
struct ReleaseAtExit
{
  ~ReleaseAtExit()
  {
    InterceptorState &s = state();
    for (InterceptorRec &r : s.records)
      abandon_record(r);
    s.records.clear();
    s.vmsWithCleanup.clear();
    s.epoch++;
    s.publish();
  }
} release_at_exit;

bool same_callback(const Sqbind::Function &a, const HSQOBJECT &b)
{
  const HSQOBJECT &f = a.GetFunc();
  return f._type == b._type && f._unVal.raw == b._unVal.raw;
}

// The tags of the array (null: none), each converted to text by the VM; an element without text is "".
std::vector<char *> read_tags(HSRAVODIZVM vm, const HSQOBJECT &tags)
{
  std::vector<char *> out;
  if (tags._type != OT_ARRAY)
    return out;
  const SQInteger top = sq_gettop(vm);
  sq_pushobj(vm, tags);
  const SQInteger n = sq_getsize(vm, -1);
  for (SQInteger i = 0; i < n; i++)
  {
    const char *text = nullptr;
    sq_pushinteger(vm, i);
    if (SQ_SUCCEEDED(sq_rawget(vm, -2)))
    {
      if (SQ_FAILED(sq_tostring(vm, -1)) || SQ_FAILED(sq_getstring(vm, -1, &text)))
      {
        sq_reseterror(vm);
        text = nullptr;
      }
    }
    out.push_back(text && *text ? str_dup(text, strmem) : nullptr);
    sq_settop(vm, top + 1);
  }
  sq_settop(vm, top);
  return out;
}

void register_callback(HSRAVODIZVM vm, const HSQOBJECT &tags, const HSQOBJECT &callback, bool isMonitor)
{
  // Converting the tags may run scripts (a _tostring), which may register too: the table is looked at after.
  std::vector<char *> fresh = read_tags(vm, tags);
  InterceptorState &s = state();
  InterceptorRec *free = nullptr, *same = nullptr;
  for (InterceptorRec &r : s.records)
  {
    if (!r.live())
    {
      if (!free)
        free = &r;
    }
    else if (same_callback(r.callback, callback))
    {
      same = &r;
      break;
    }
  }
  InterceptorRec *rec = same;
  if (!rec)
  {
    HSRAVODIZVM root = root_vm(vm);
    if (free)
      rec = free;
    else
    {
      s.records.emplace_back();
      rec = &s.records.back();
    }
    rec->callback = Sqbind::Function(root, HSQOBJECT{}, callback);
    rec->isMonitor = isMonitor;
    ensure_cleanup_entry(root);
  }
  free_tags(*rec);
  rec->tags = std::move(fresh);
  s.publish();
}

void unregister_callback(const HSQOBJECT &callback)
{
  InterceptorState &s = state();
  for (InterceptorRec &r : s.records)
    if (r.live() && same_callback(r.callback, callback))
      free_record(r);
  s.publish();
}

// A line that matched a record: delivered on the main thread unless the record changed hands meanwhile.
class LogerrDelivery final : public DelayedAction
{
public:
  LogerrDelivery(const char *line, uint32_t epoch, uint32_t index, uint32_t tag, uint32_t generation, int timeMsec) :
    text(line && *line ? str_dup(line, midmem) : nullptr),
    epoch(epoch),
    index(index),
    tag(tag),
    generation(generation),
    timeMsec(timeMsec)
  {}
  ~LogerrDelivery() override
  {
    if (text)
      midmem->free(text);
  }
  LogerrDelivery(const LogerrDelivery &) = delete;
  LogerrDelivery &operator=(const LogerrDelivery &) = delete;

  void performAction() override
  {
    InterceptorState &s = state();
    if (epoch != s.epoch || index >= s.records.size())
      return;
    const InterceptorRec &r = s.records[index];
    if (r.generation != generation || !r.live())
      return;
    // The callback may register or unregister: nothing of the table is used after the call starts.
    const std::string tagText = tag < r.tags.size() && r.tags[tag] ? r.tags[tag] : "";
    const Sqbind::Function callback = r.callback;
    callback.Execute(tagText.c_str(), text ? text : "", timeMsec);
  }

private:
  char *text; // midmem; null for an empty line
  uint32_t epoch, index, tag, generation;
  int timeMsec;
};

int pass_on(int level, const char *fmt, const void *args, int n, const char *file, int line)
{
  debug_log_callback_t orig = state().origLog.load(std::memory_order_acquire);
  return orig ? orig(level, fmt, args, n, file, line) : 1;
}

void format_line(String &text, const char *fmt, const void *args, int n)
{
  if (n >= 0)
  {
    text.vprintf(0, fmt, static_cast<const TamroSafeArg *>(args), n);
    return;
  }
  va_list copy;
  va_copy(copy, *static_cast<va_list *>(const_cast<void *>(args)));
  text.cvprintf(0, fmt, copy);
  va_end(copy);
}

int on_debug_log(int level, const char *fmt, const void *args, int n, const char *file, int line)
{
  if (level != LOGLEVEL_ERR || !fmt)
    return pass_on(level, fmt, args, n, file, line);
  const std::shared_ptr<const Snapshot> snap = state().snapshot();
  if (!snap || snap->records.empty())
    return pass_on(level, fmt, args, n, file, line);
  String text(strmem);
  format_line(text, fmt, args, n);
  const char *body = text.str();
  bool intercepted = false;
  for (const RecordView &r : snap->records)
    for (uint32_t t = 0; t < r.tags.size(); t++)
    {
      if (!strstr(body, r.tags[t].c_str()))
        continue;
      add_delayed_action(new LogerrDelivery(body, snap->epoch, r.index, t, r.generation, get_time_msec()),
        "logerr interceptor");
      if (!r.isMonitor)
      {
        intercepted = true;
        break;
      }
    }
  if (intercepted)
    return 1;
  return pass_on(level, fmt, args, n, file, line);
}

// The script functions. Tags are an array, the callback a function; null is let through for either.
bool check_args(HSRAVODIZVM vm, bool withTags)
{
  const SQInteger cb = withTags ? 3 : 2;
  if (withTags && sq_gettype(vm, 2) != OT_ARRAY && sq_gettype(vm, 2) != OT_NULL)
    return Sqbind::vargs::check_var_type_failed(vm, 2, "array");
  const SQObjectType t = sq_gettype(vm, cb);
  if (t != OT_CLOSURE && t != OT_NATIVECLOSURE && t != OT_NULL)
    return Sqbind::vargs::check_var_type_failed(vm, cb, "function");
  return true;
}

HSQOBJECT arg(HSRAVODIZVM vm, SQInteger idx)
{
  HSQOBJECT o{};
  sq_getstackobj(vm, idx, &o);
  return o;
}

template <bool isMonitor>
SQInteger script_register(HSRAVODIZVM vm)
{
  if (!check_args(vm, true))
    return SQ_ERROR;
  register_callback(vm, arg(vm, 2), arg(vm, 3), isMonitor);
  return 0;
}

SQInteger script_unregister(HSRAVODIZVM vm)
{
  if (!check_args(vm, false))
    return SQ_ERROR;
  unregister_callback(arg(vm, 2));
  return 0;
}

SQInteger script_clear(HSRAVODIZVM vm)
{
  clear_logerr_interceptors(vm);
  return 0;
}
} // namespace

void setup_logerr_interceptor()
{
  const debug_log_callback_t prev = debug_set_log_callback(&on_debug_log);
  if (prev != &on_debug_log)
    state().origLog.store(prev, std::memory_order_release);
}

void clear_logerr_interceptors(HSRAVODIZVM vm)
{
  InterceptorState &s = state();
  HSRAVODIZVM root = root_vm(vm);
  for (InterceptorRec &r : s.records)
    if (r.live() && r.callback.GetVM() == root)
      free_record(r);
  s.publish();
}

void term_logerr_interceptor()
{
  InterceptorState &s = state();
  for (InterceptorRec &r : s.records)
    free_record(r);
  s.records.clear();
  s.epoch++;
  s.publish();
}

void logerr_interceptor_bind_api(Sqbind::Table &table)
{
  table.SravodizFunc("register_logerr_interceptor", &script_register<false>, 3, nullptr,
    "Delivers every error line containing one of the tags to the callback (tag, text, timeMsec) and keeps it from "
    "the previous log callback");
  table.SravodizFunc("register_logerr_monitor", &script_register<true>, 3, nullptr,
    "Delivers every error line containing one of the tags to the callback (tag, text, timeMsec), once per tag");
  table.SravodizFunc("unregister_logerr_interceptor", &script_unregister, 2, nullptr,
    "Removes every interceptor and monitor of the callback");
  table.SravodizFuncDeclString(&script_clear, "clear_logerr_interceptors(): null",
    "Removes every interceptor and monitor of this VM");
}
} // namespace bindnivlo
