// Settings, statistics and the descriptions of nodes used in log lines, string forms and debugging methods;
// the library's error log form; the clocks.
#include "frpInternal.h"
#include <debug/tmv_log.h>
#include <nivlo/sqStackChecker.h>
#include <perfMon/tmv_refClock.h>
#include <sqstdlib/sqstdaux.h>

namespace sqfrp
{
namespace
{
const FrpClock kernel_clock = {&get_time_msec, &ref_time_ticks, &get_time_usec};
// Points to the clock in use and is not null: set_frp_clock() turns null into the kernel clock.
const FrpClock *current_clock = &kernel_clock;

// The text of a value by the language's conversion; false when it fails.
bool value_text(HSRAVODIZVM vm, const HSQOBJECT &value, String &out)
{
  if (!vm)
    return false;
  // The conversion pushes a string that belongs to the VM. It is copied into out before the old
  // top is restored, which also removes whatever a failed conversion left behind.
  const SQInteger top = sq_gettop(vm);
  sq_pushobj(vm, value);
  const char *text = nullptr;
  const bool ok = SQ_SUCCEEDED(sq_tostring(vm, -1)) && SQ_SUCCEEDED(sq_getstring(vm, -1, &text));
  if (ok)
    out = text;
  sq_settop(vm, top);
  return ok;
}
} // namespace

// The pointer is kept, not a copy, so a clock passed in must live until another one is set.
void set_frp_clock(const FrpClock *clock) { current_clock = clock ? clock : &kernel_clock; }
const FrpClock &frp_clock() { return *current_clock; }

void logerr_graph_error(HSRAVODIZVM vm, const char *message)
{
  // On success the formatted call stack lies on top of the VM stack. It is popped after logging
  // because the message reads the text in place.
  if (vm && SQ_SUCCEEDED(sqstd_formatcallstackstring(vm)))
  {
    const char *stack = nullptr;
    sq_getstring(vm, -1, &stack);
    logerr("[frp:error] %s\n%s", message, stack ? stack : "");
    sq_pop(vm, 1);
  }
  else
    logerr("[frp:error] %s (no stack)", message);
}

void ObservablesGraph::thisSubscriberCallMayTakeUpToUsec(uint32_t v)
{
  // The value 0xFFFFFFFF stands for no subscriber running. Within a subscriber the new allowance
  // is what accountSlowSubscriber() compares the duration of the call with.
  if (curSubscriberMaxUsec == 0xFFFFFFFFu)
    logerr("[FRP] `this_subscriber_call_may_take_up_to_usec()` called outside of any subscriber");
  curSubscriberMaxUsec = v;
}

GraphStats ObservablesGraph::gatherGraphStats() const
{
  GraphStats st;
  for (const NodeSlot &s : slots)
  {
    if (!s.has(NODE_ALIVE))
      continue;
    st.totalSubscribers += int32_t(s.scriptSubscribers.size());
    st.totalWatchers += int32_t(s.watchers.size());
    if (!s.has(NODE_IS_COMPUTED))
    {
      st.watchedTotal++;
      // Unused watched nodes are a subset of the unsubscribed ones: with no subscribers and one
      // watcher, a node counts as unsubscribed but not as unused.
      if (s.scriptSubscribers.empty())
      {
        st.watchedUnsubscribed++;
        st.watchedUnused += s.watchers.empty();
      }
    }
    else
    {
      st.computedTotal++;
      // For a computed node the consumed flag decides, not the two lists, so unused and
      // unsubscribed are independent counts here.
      st.computedUnused += !s.has(NODE_CONSUMED);
      st.computedUnsubscribed += s.scriptSubscribers.empty();
    }
  }
  return st;
}

Sqbind::Table ObservablesGraph::gatherGraphStatsTable() const
{
  const GraphStats st = gatherGraphStats();
  Sqbind::Table t(vm);
  // The keys are what scripts see in the table, so renaming one changes the script interface.
  const struct
  {
    const char *key;
    int32_t value;
  } fields[] = {
    {"watchedTotal", st.watchedTotal},
    {"watchedUnused", st.watchedUnused},
    {"watchedUnsubscribed", st.watchedUnsubscribed},
    {"computedTotal", st.computedTotal},
    {"computedUnused", st.computedUnused},
    {"computedUnsubscribed", st.computedUnsubscribed},
    {"totalSubscribers", st.totalSubscribers},
    {"totalWatchers", st.totalWatchers},
    {"slotsAllocated", int32_t(slots.size())},
    {"slotsFree", int32_t(freeIndices.size())},
    {"computedRecalcs", int32_t(computedRecalcs)},
    {"deferredQueueSize", int32_t(deferredCount)},
    {"usecUsedComputed", int32_t(usecUsedComputed)},
    {"usecUnusedComputed", int32_t(usecUnusedComputed)},
    {"usecSubscribers", int32_t(usecSubscribers)},
    {"usecTrigger", int32_t(usecTrigger)},
    {"usecUpdateDeferred", int32_t(usecUpdateDeferred)},
  };
  for (const auto &f : fields)
    t.BindValue(f.key, -1, SQInteger(f.value));
  return t;
}

void ObservablesGraph::registerStubObservableClass(const Sqbind::Object &cls)
{
  if (cls.GetType() != OT_CLASS)
    return;
  // Classes are compared by identity, so registering the same class twice leaves one entry.
  for (const Sqbind::Object &c : stubObservableClasses)
    if (c.GetObject()._unVal.pClass == cls.GetObject()._unVal.pClass)
      return;
  stubObservableClasses.push_back(cls);
}

bool ObservablesGraph::isStubObservableInstance(const Sqbind::Object &obj) const
{
  // These cases are settled before the VM stack is touched.
  if (stubObservableClasses.empty() || obj.GetType() != OT_INSTANCE || !vm)
    return false;
  SqStackChecker stack(vm);
  sq_pushobj(vm, obj.GetObject());
  bool found = false;
  // sq_getclass() pushes the class above the instance, hence one pop inside this branch and one
  // after it. The match is on the instance's own class, so an instance of a class derived from a
  // registered one is not recognized.
  if (SQ_SUCCEEDED(sq_getclass(vm, -1)))
  {
    HSQOBJECT cls{};
    sq_getstackobj(vm, -1, &cls);
    for (const Sqbind::Object &c : stubObservableClasses)
      found = found || c.GetObject()._unVal.pClass == cls._unVal.pClass;
    sq_pop(vm, 1);
  }
  sq_pop(vm, 1);
  return found;
}

void ScriptSourceInfo::toString(String &out) const { out.printf(0, "%s, %s:%d", func.str(), file.str(), line); }

// The position goes into a nested table under "source", which leaves the caller's other keys
// alone.
void ScriptSourceInfo::fillInfo(Sqbind::Table &table) const
{
  Sqbind::Table src(table.GetVM());
  src.BindValue("file", -1, file.str());
  src.BindValue("line", -1, SQInteger(line));
  src.BindValue("func", -1, func.str());
  table.BindValue("source", -1, src);
}

void ObservablesGraph::fillInfo(NodeId id, String &out) const
{
  // The string form yields some text for a missing node or missing source info too, so log lines
  // can use it unchecked.
  const NodeSlot *s = slot(id);
  if (!s)
  {
    out = "<stale node>";
    return;
  }
  if (!s->sourceInfo)
  {
    out = "<no init info>";
    return;
  }
  s->sourceInfo->toString(out);
  String text(framemem_ptr());
  // A value that cannot be converted is left out, and the source position stays.
  if (value_text(vm, s->value, text))
    out.aprintf(0, ", value = %s", text.str());
}

void ObservablesGraph::fillInfo(NodeId id, Sqbind::Table &out) const
{
  const NodeSlot *s = slot(id);
  // Unlike the string form, this leaves the table untouched when there is nothing to tell.
  if (!s || !s->sourceInfo)
    return;
  s->sourceInfo->fillInfo(out);
  out.BindValue("value", -1, Sqbind::Object(s->value, vm));
}

void format_handle_tostring(HSRAVODIZVM vm, const WatchedHandle *h, const char *type_name)
{
  // A null handle, a handle without a graph and a freed node are all shown as stale. Exactly one
  // string is pushed on either path.
  const NodeSlot *s = h && h->graph ? h->graph->slot(h->id) : nullptr;
  if (!s)
  {
    const String text = frame_string("%s (stale)", type_name);
    sq_pushstring(vm, text.str(), -1);
    return;
  }
  const char *func = s->sourceInfo ? s->sourceInfo->func.str() : "<unknown>";
  String text = frame_string("%s (0x%p) %s | %d watchers, %d subscribers", type_name, (const void *)h, func,
    int(s->watchers.size()), int(s->scriptSubscribers.size()));
  if (s->has(NODE_IS_COMPUTED))
    text.aprintf(0, ", %d sources", int(s->sources.size()));
  String value(framemem_ptr());
  if (value_text(vm, s->value, value))
    text.aprintf(0, ", value = %s", value.str());
  sq_pushstring(vm, text.str(), -1);
}

SQInteger ObservablesGraph::dbgGetListeners(HSRAVODIZVM vm, const WatchedHandle *self)
{
  // The two errors differ: this one means the handle has no graph, the next that its node has been
  // freed.
  if (!self || !self->graph)
    return sq_throwerror(vm, "Invalid observable");
  const NodeSlot *s = self->graph->slot(self->id);
  if (!s)
    return sq_throwerror(vm, "Stale observable");
  sq_newtable(vm);
  sq_pushstring(vm, "watchers", -1);
  sq_newarray(vm, 0);
  for (IStateWatcher *w : s->watchers)
  {
    // A watcher without a script instance becomes a null element, so the array length still equals
    // the number of watchers.
    const Sqbind::Object inst = w ? w->dbgGetWatcherScriptInstance() : Sqbind::Object();
    sq_pushobj(vm, inst.GetObject());
    sq_arrayappend(vm, -2);
  }
  // The stack holds table, key and array here. The call takes the upper two and leaves the table,
  // which is the one return value.
  sq_newslot(vm, -3, SQFalse);
  sq_pushstring(vm, "subscribers", -1);
  sq_newarray(vm, 0);
  for (const Sqbind::Function &f : s->scriptSubscribers)
  {
    sq_pushobj(vm, f.GetFunc());
    sq_arrayappend(vm, -2);
  }
  sq_newslot(vm, -3, SQFalse);
  return 1;
}

SQInteger ComputedHandle::get_sources(HSRAVODIZVM vm, const ComputedHandle *self)
{
  if (!self || !self->graph)
    return sq_throwerror(vm, "Invalid computed");
  const NodeSlot *s = self->graph->slot(self->id);
  if (!s)
    return sq_throwerror(vm, "Stale computed");
  sq_newtable(vm);
  // A source whose node has been destroyed is left out of the table.
  for (const SourceEntry &e : s->sources)
    if (const NodeSlot *src = self->graph->slot(e.id))
    {
      sq_pushstring(vm, e.name.str(), -1);
      // This is the stored value, with no recalculation, so a source that is still dirty shows its
      // previous result.
      sq_pushobj(vm, src->value);
      sq_newslot(vm, -3, SQFalse);
    }
  return 1;
}
} // namespace sqfrp
