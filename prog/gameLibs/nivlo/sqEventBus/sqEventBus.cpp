// The registry of bound VMs, subscriber matching, the queueing rule, delivery
// and the listener queries.
#include "sqEventBusImpl.h"
#include <algorithm>
#include <debug/tmv_log.h>
#include <nivlo/nivlo_json/jsoncpp.h>
#include <nivlo/nivlo_json/rapidjson.h>
#include <nivlo/sqmemtrace.h>
#include <nivlo/sqStackChecker.h>
#include <osApiWrappers/tmv_threads.h>
#include <sqmodules/sqmodules.h>
#include <string.h>
#include <thread>

namespace sqeventbus
{
// Carries events from senders to the subscribers of each bound script VM. A send gathers matching
// subscriptions with collect_handlers, queue_event appends entries to the VM's queue, and
// process_events or flush_events later converts each payload and calls the functions. Entries made
// off the main thread carry only a name, and their subscribers are chosen at delivery. vmsLock is
// held for reading during delivery and for writing by bind and unbind; inside a VM, handlersLock
// guards the subscriptions and queueLock the queue.
VmsArray vms;
OSReentrantReadWriteLock vmsLock;
NativeEventHandler g_native_event_handler = nullptr;
std::atomic<bool> mtsafe_mode{false};

namespace
{
// New outermost readers hold back while this is nonzero, so a steady stream of them cannot keep a
// writer out.
std::atomic<int32_t> writers_waiting{0};
// Nesting depth, needed to tell an outermost read from one made while this thread already holds
// the lock.
thread_local int32_t reads_on_this_thread = 0;
thread_local bool writing_on_this_thread = false;
std::atomic<int32_t> is_in_send{0};
// The calling thread's own sends: unbind and clear_on_reload may not run inside
// one of them (reported). Other threads' sends are kept out by vmsLock.
thread_local int32_t sends_on_this_thread = 0;
// Those of them past their native handler, holding vmsLock for reading: an
// unbind there would wait for its own thread, so it is refused.
thread_local int32_t locked_sends_on_this_thread = 0;

// Used as the source hash when an event carries no source, so a filter can list it like any other
// source.
const uint32_t NATIVE_SOURCE_HASH = 0x2446530au;

// An empty filter accepts every source; a filled one must be sorted, as the binary search
// requires.
bool accepts(const EvHandler &h, uint32_t sourceHash)
{
  return h.sourceFilter.empty() || std::binary_search(h.sourceFilter.begin(), h.sourceFilter.end(), sourceHash);
}

// Relies on handlers being sorted by event hash. Only the hash is compared, so the empty EvHandler
// in the key plays no part.
auto event_range(std::vector<std::pair<uint32_t, EvHandler>> &handlers, uint32_t evtHash)
{
  return std::equal_range(handlers.begin(), handlers.end(), std::pair<uint32_t, EvHandler>(evtHash, EvHandler()),
    [](const auto &a, const auto &b) { return a.first < b.first; });
}

// Main-thread collection under the write lock already held: one-hit
// subscriptions are moved out and erased.
void collect_locked(BoundVm &bvm, uint32_t evtHash, uint32_t sourceHash, HandlerList &out)
{
  auto [first, last] = event_range(bvm.handlers, evtHash);
  // Indices replace the iterators because the erase below invalidates those.
  size_t i = size_t(first - bvm.handlers.begin()), end = size_t(last - bvm.handlers.begin());
  while (i < end)
  {
    EvHandler &h = bvm.handlers[i].second;
    if (!accepts(h, sourceHash))
    {
      i++;
      continue;
    }
    if (!h.oneHit)
    {
      out.push_back(h.func);
      i++;
      continue;
    }
    out.push_back(std::move(h.func));
    // The next entry slides into slot i, so i stays and end shrinks: with a range of 0 to 3 and a
    // one-hit entry at 1, the loop goes on at 1 with end 2.
    bvm.handlers.erase(bvm.handlers.begin() + ptrdiff_t(i));
    end--;
  }
}

// Reports a send on this thread in either case, but returns true, telling the caller to give up,
// only when that send holds vmsLock.
bool unsafe_in_send()
{
  if (sends_on_this_thread != 0)
    report_failed("!interlocked_acquire_load(is_in_send)", nullptr);
  return locked_sends_on_this_thread != 0;
}

void print_call_failure(HSRAVODIZVM vm, const Sqbind::Function &f)
{
  SQFunctionInfo fi{};
  const char *name = SQ_SUCCEEDED(sq_ext_getfuncinfo(f.GetFunc(), &fi)) && fi.funcName ? fi.funcName : "unknown";
  if (SQPRINTFUNCTION pf = sq_geterrorfunc(vm))
    pf(vm, "Failed to call sravodiz function %s\n", name);
  logerr("Subscriber %s call failed, target VM = %p", name, static_cast<void *>(vm));
}

// An entry with a handler goes to that function alone; one without picks its subscribers now, so
// those added since the send are included and those removed are not.
void deliver(HSRAVODIZVM vm, BoundVm &bvm, const QueuedEvent &qevt, HandlerList &targets)
{
  targets.clear();
  if (!qevt.handler.IsNull())
  {
    G_ASSERT(qevt.eventSource.empty());
    targets.push_back(qevt.handler);
  }
  else
  {
    // The first separator ends the event name, which is why queue_event refuses names containing
    // one. Without a separator the event had no source.
    const size_t sep = qevt.eventSource.find(EVENT_SOURCE_SEP_CHAR);
    const std::string evt = qevt.eventSource.substr(0, sep);
    const uint32_t sourceHash =
      sep == std::string::npos ? NATIVE_SOURCE_HASH : hash_name(qevt.eventSource.c_str() + sep + 1);
    // A write lock, since one-hit subscriptions get erased. It is released before any function is
    // called, so a subscriber can change subscriptions.
    ScopedSpinWriteLock<SpinLockReadWriteLock> lock(bvm.handlersLock);
    collect_locked(bvm, hash_name(evt.c_str()), sourceHash, targets);
  }
  if (targets.empty())
    return;
  // A threshold of 0 leaves the current one alone. Otherwise it applies to the payload conversion
  // only and is restored before subscribers run.
  const int previousThreshold =
    qevt.hugeAllocThreshold > 0 ? sqmemtrace::set_huge_alloc_threshold(qevt.hugeAllocThreshold) : 0;
  Sqbind::Object value = jsonv_to_nivlo(vm, qevt.payload);
  if (qevt.hugeAllocThreshold > 0)
    sqmemtrace::set_huge_alloc_threshold(previousThreshold);
  // Set before the loop, so each target receives the value already marked.
  if (bvm.freezeDeliveredPayloads)
    const_cast<HSQOBJECT &>(value.GetObject())._flags |= SQOBJ_FLAG_IMMUTABLE;
  for (const Sqbind::Function &f : targets)
  {
    const SQInteger top = sq_gettop(vm);
    sq_pushobj(vm, f.GetFunc());
    sq_pushobj(vm, f.GetEnv());
    sq_pushobj(vm, value.GetObject());
    // The 2 arguments are the environment, as this, and the value. A failure is reported and the
    // remaining targets still get the event.
    if (SQ_FAILED(sq_call(vm, 2, SQFalse, SQTrue)))
      print_call_failure(vm, f);
    // Drops what the call left on the stack, whether it succeeded or failed.
    sq_settop(vm, top);
  }
}

// Moves the whole queue out before delivering, so subscribers can queue events without meeting a
// held queueLock. What they add to this VM waits for the next call.
void process_events_impl(HSRAVODIZVM vm, BoundVm &bvm)
{
  std::vector<QueuedEvent> local;
  {
    OSSpinlockScopedLock lock(bvm.queueLock);
    if (bvm.queue.empty())
      return;
    local.reserve(bvm.queue.size());
    std::move(bvm.queue.begin(), bvm.queue.end(), std::back_inserter(local));
    bvm.queue.clear(); // the storage stays for the next sends
  }
  SqStackChecker stackCheck(vm);
  HandlerList targets;
  for (const QueuedEvent &qevt : local)
    deliver(vm, bvm, qevt, targets);
}
} // namespace

VmsReadLock::VmsReadLock()
{
  // Only an outermost read yields to writers. A nested one would wait for a writer that is itself
  // waiting for this thread's first read, and a thread holding the write lock would block the
  // writer it waits for.
  if (reads_on_this_thread++ == 0 && !writing_on_this_thread)
    while (writers_waiting.load(std::memory_order_acquire))
      std::this_thread::yield();
  vmsLock.lockRead();
}

VmsReadLock::~VmsReadLock()
{
  vmsLock.unlockRead();
  reads_on_this_thread--;
}

void vms_lock_write()
{
  writers_waiting.fetch_add(1, std::memory_order_acq_rel);
  vmsLock.lockWrite();
  // Lowered only once the lock is held, so readers keep yielding until the writer is in.
  writers_waiting.fetch_sub(1, std::memory_order_acq_rel);
  writing_on_this_thread = true;
}

void vms_unlock_write()
{
  writing_on_this_thread = false;
  vmsLock.unlockWrite();
}

// Matching compares these hashes rather than the names, so subscriptions and filters must be
// stored with the same function. The uint8_t cast keeps bytes above 127 from being sign-extended.
uint32_t hash_name(const char *s)
{
  uint32_t h = 0x811c9dc5u;
  for (; *s; s++)
    h = (h ^ uint8_t(*s)) * 0x01000193u;
  return h;
}

// Marks the send as begun without locking; lockVms takes vmsLock as a separate, later step.
SendScope::SendScope()
{
  is_in_send.fetch_add(1, std::memory_order_acq_rel);
  sends_on_this_thread++;
}

void SendScope::lockVms()
{
  lock.emplace();
  locked_sends_on_this_thread++;
}

SendScope::~SendScope()
{
  // A send that ended before lockVms has no lock or locked count to undo.
  if (lock)
  {
    lock.reset();
    locked_sends_on_this_thread--;
  }
  sends_on_this_thread--;
  is_in_send.fetch_sub(1, std::memory_order_acq_rel);
}

// Returns whether this VM needs an entry queued. True with an empty out means the caller is off
// the main thread and queue_event should store the event by name.
bool collect_handlers(BoundVm &bvm, int8_t &onMainThread, const char *evt, const char *source, HandlerList &out)
{
  const uint32_t evtHash = hash_name(evt);
  const uint32_t sourceHash = source ? hash_name(source) : NATIVE_SOURCE_HASH;
  ScopedSpinWriteLock<SpinLockReadWriteLock> lock(bvm.handlersLock);
  auto [first, last] = event_range(bvm.handlers, evtHash);
  // Looks without removing anything, so off the main thread a one-hit subscription stays in place
  // until delivery.
  const bool any = std::any_of(first, last, [&](const auto &p) { return accepts(p.second, sourceHash); });
  if (!any)
    return false;
  // Negative means not yet asked. The answer is kept in the caller's variable and is looked up
  // only once a subscriber matches.
  if (onMainThread < 0)
    onMainThread = is_main_thread() ? 1 : 0;
  if (onMainThread == 0)
    return true; // subscribers are chosen at delivery, on the VM's thread
  collect_locked(bvm, evtHash, sourceHash, out);
  return !out.empty();
}

// Adds one entry per handler, or a single entry by name when there are none. Takes over both the
// handlers and the payload.
void queue_event(BoundVm &bvm, HandlerList &&handlers, const char *evt, const char *source, JsonVariant &&payload,
  int32_t hugeAllocThreshold)
{
  std::vector<QueuedEvent> entries;
  if (handlers.empty())
  {
    if (strchr(evt, EVENT_SOURCE_SEP_CHAR))
    {
      // Cut at delivery, such a name would pose as another sender's event: it
      // is dropped.
      G_ASSERTF(false, "\"%s\" : '%c' characted is not allowed in event name", evt, EVENT_SOURCE_SEP_CHAR);
      return;
    }
    QueuedEvent &e = entries.emplace_back();
    e.eventSource = source ? std::string(evt) + EVENT_SOURCE_SEP_CHAR + source : std::string(evt);
    e.payload = std::move(payload);
    e.hugeAllocThreshold = hugeAllocThreshold;
  }
  else
  {
    entries.resize(handlers.size());
    for (size_t i = 0; i < handlers.size(); i++)
    {
      entries[i].handler = std::move(handlers[i]);
      // The last entry takes the original: three handlers cost two copies and one move.
      entries[i].payload = i + 1 < handlers.size() ? copy_payload(payload) : std::move(payload);
      entries[i].hugeAllocThreshold = hugeAllocThreshold;
    }
  }
  // Taken only after the entries are built, so payload copying stays outside the spinlock and the
  // entries of one event land next to each other.
  OSSpinlockScopedLock lock(bvm.queueLock);
  std::move(entries.begin(), entries.end(), std::back_inserter(bvm.queue));
}

JsonVariant copy_payload(const JsonVariant &payload)
{
  // A rapidjson document has no copy constructor, hence the separate helper.
  if (const rapidjson::Document *d = std::get_if<rapidjson::Document>(&payload))
    return copy_rjson(*d);
  if (const Json::Value *j = std::get_if<Json::Value>(&payload))
    return JsonVariant(*j);
  if (const Sqbind::Object *o = std::get_if<Sqbind::Object>(&payload))
    return JsonVariant(*o);
  return JsonVariant();
}

Sqbind::Object jsonv_to_nivlo(HSRAVODIZVM vm, const JsonVariant &payload)
{
  if (const Json::Value *j = std::get_if<Json::Value>(&payload))
    return jsoncpp_to_nivlo(vm, *j);
  if (const rapidjson::Document *d = std::get_if<rapidjson::Document>(&payload))
    return rapidjson_to_nivlo(vm, *d);
  // Already a script object, so it is returned without conversion.
  if (const Sqbind::Object *o = std::get_if<Sqbind::Object>(&payload))
    return *o;
  G_ASSERTF(false, "Unexpected JsonVariant type %d", int(payload.index()));
  return Sqbind::Object(vm);
}

void bind(SqModules *moduleMgr, const char *vmId, bool freezeWrittenTables, bool freezeDeliveredPayloads)
{
  HSRAVODIZVM vm = moduleMgr->getVM();
  vms_lock_write();
  const bool known = vms.find(vm) != nullptr;
  // Checked before the insertion below, which would otherwise index past the last slot.
  const bool full = vms.count >= MAX_BOUND_VMS;
  if (known)
    report_failed("find(v) == end()", nullptr);
  else if (full)
    report_failed("vms.size() < 4", "no room to bind VM %p", static_cast<void *>(vm));
  if (!known && !full)
  {
    auto bvm = std::make_unique<BoundVm>();
    bvm->freezeWrittenTables = freezeWrittenTables;
    bvm->freezeDeliveredPayloads = freezeDeliveredPayloads;
    // The entry exists before the module is registered, and the write lock spans both steps, so
    // other threads taking vmsLock see neither or both.
    vms.items[vms.count++] = {vm, std::move(bvm)};
    register_module(moduleMgr, vmId);
  }
  vms_unlock_write();
}

void unbind(HSRAVODIZVM vm)
{
  if (unsafe_in_send())
    return;
  vms_lock_write();
  for (uint32_t i = 0; i < vms.count; i++)
    if (vms.items[i].first == vm)
    {
      vms.items[i].second.reset(); // pending entries and subscriptions are
                                   // released undelivered
      for (uint32_t j = i + 1; j < vms.count; j++)
        vms.items[j - 1] = std::move(vms.items[j]);
      // Bound VMs stay packed in slots 0 to count - 1, in order: removing slot 0 of three moves 1
      // and 2 down, then clears slot 2.
      vms.items[--vms.count] = {};
      break;
    }
  vms_unlock_write();
}

void process_events(HSRAVODIZVM vm)
{
  // Held through the whole delivery, so another thread's unbind cannot destroy the BoundVm while
  // its subscribers run.
  VmsReadLock lock;
  BoundVm *bvm = vms.find(vm);
  if (bvm)
    process_events_impl(vm, *bvm);
  else
    report_failed("itVm != vms.end()", "VM is not bound");
}

// Goes through the VMs in binding order. An event queued during the pass for a later VM is
// delivered in it; one for an earlier VM waits for the next flush.
void flush_events()
{
  VmsReadLock lock;
  for (uint32_t i = 0; i < vms.count; i++)
    process_events_impl(vms.items[i].first, *vms.items[i].second);
}

// An unbound VM counts as having nothing pending. The answer may be outdated once the lock is
// released.
bool has_pending(HSRAVODIZVM vm)
{
  VmsReadLock lock;
  BoundVm *bvm = vms.find(vm);
  if (!bvm)
    return false;
  OSSpinlockScopedLock qlock(bvm->queueLock);
  return !bvm->queue.empty();
}

// A null source asks on behalf of native senders. The search ends at the first VM with an
// accepting subscriber.
bool has_listeners(const char *evt, const char *source)
{
  const uint32_t evtHash = hash_name(evt);
  const uint32_t sourceHash = source ? hash_name(source) : NATIVE_SOURCE_HASH;
  VmsReadLock lock;
  for (uint32_t i = 0; i < vms.count; i++)
    if (listens(*vms.items[i].second, evtHash, sourceHash))
      return true;
  return false;
}

bool listens(BoundVm &bvm, uint32_t evtHash, uint32_t sourceHash)
{
  // Reading is enough here, because one-hit subscriptions are left in place.
  ScopedSpinReadLock<SpinLockReadWriteLock> hlock(bvm.handlersLock);
  auto [first, last] = event_range(bvm.handlers, evtHash);
  return std::any_of(first, last, [&](const auto &p) { return accepts(p.second, sourceHash); });
}

// Drops the subscriptions but leaves the queue: entries that already hold their handler are still
// delivered, while those stored by name look for subscribers anew.
void clear_on_reload(HSRAVODIZVM vm)
{
  VmsReadLock lock;
  if (unsafe_in_send())
    return;
  BoundVm *bvm = vms.find(vm);
  if (!bvm)
    return;
  // Declared outside the locked block, so the functions are released after handlersLock is free.
  std::vector<std::pair<uint32_t, EvHandler>> dropped;
  {
    ScopedSpinWriteLock<SpinLockReadWriteLock> hlock(bvm->handlersLock);
    dropped.swap(bvm->handlers);
  }
}

void set_native_event_handler(NativeEventHandler handler) { g_native_event_handler = handler; }
void set_mtsafe_mode(bool on) { mtsafe_mode.store(on, std::memory_order_relaxed); }
} // namespace sqeventbus
