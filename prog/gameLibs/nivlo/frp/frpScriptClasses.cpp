// The members of the script classes Watched and Computed: construction (with the computed value's source
// discovery), the mutators, the readers and the subscriptions.
#include "frpInternal.h"
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <nivlo/sqStackChecker.h>
#include <sqstdlib/sqstdaux.h>

namespace sqfrp
{
namespace
{
// Only the address of these bytes is used here: it is the user pointer that a two-parameter
// computed function gets in place of a previous value.
const char frp_initial_bytes[4] = {'I', 'N', 'I', 'T'};

HSQOBJECT stack_obj(HSRAVODIZVM vm, SQInteger idx)
{
  // The copy holds no reference of its own, so it is good only while the stack slot or another
  // holder keeps the value alive. It stays null when there is nothing to read.
  HSQOBJECT o{};
  sq_getstackobj(vm, idx, &o);
  return o;
}

// The parameter count of a callable including `this` (a native's parameter check); 0 when it has none.
SQInteger param_count(HSRAVODIZVM vm, SQInteger idx)
{
  SQInteger nparams = 0, nfree = 0;
  return SQ_SUCCEEDED(sq_getclosureinfo(vm, idx, &nparams, &nfree)) ? nparams : 0;
}

// The handle of `this`: null with the script error raised (in `err`) when there is none to use.
struct Lookup
{
  WatchedHandle *h = nullptr;
  SQInteger err = 0;
};
enum LookupFlags
{
  // The handle's graph must belong to the calling VM.
  LOOKUP_SAME_VM = 1,
  // The node must still exist. Without this flag a handle to a destroyed node passes the lookup.
  LOOKUP_LIVE = 2,
};
// Checks go from the instance's type to the handle, then to the VM and the node, so the graph is
// dereferenced only once it is known to be set. The first failing check decides the error text.
Lookup lookup_handle(HSRAVODIZVM vm, int flags)
{
  Lookup l;
  const Sqbind::detail::InstanceRead r =
    Sqbind::detail::read_instance(vm, 1, Sqbind::ClassType<WatchedHandle>::tag());
  if (r.status == Sqbind::detail::InstanceCheck::WrongType)
  {
    l.err = Sqbind::detail::throw_wrong_type(vm, 1, Sqbind::ClassType<WatchedHandle>::ClassName());
    return l;
  }
  WatchedHandle *h = r.status == Sqbind::detail::InstanceCheck::Ok ? static_cast<WatchedHandle *>(r.ptr) : nullptr;
  // A script class that extends Watched and skips the base constructor has an instance without a
  // handle, and ends up here.
  if (!h || !h->graph || !h->id.isValid())
  {
    l.err = sq_throwerror(vm, "Invalid observable");
    return l;
  }
  if ((flags & LOOKUP_SAME_VM) && h->graph->getVM() != vm)
  {
    l.err = sq_throwerror(vm, "Invalid VM");
    return l;
  }
  if ((flags & LOOKUP_LIVE) && !h->graph->isAlive(h->id))
  {
    l.err = sq_throwerror(vm, "Stale observable");
    return l;
  }
  l.h = h;
  return l;
}

// The graph of the calling VM for a constructor; null with the script error raised.
ObservablesGraph *constructor_graph(HSRAVODIZVM vm, SQInteger &err)
{
  ObservablesGraph *g = ObservablesGraph::get_from_vm(vm);
  if (!g)
    err = sq_throwerror(vm, "Internal error, no graph");
  else if (g->forbiddenReason)
  {
    err = sq_throwerror(vm, g->forbiddenReason);
    // Callers test only the pointer, so it is cleared once the error is raised.
    g = nullptr;
  }
  return g;
}

// The first steps of modify and mutate: the handle, the mutation check and a callback of one parameter
// (count_error formatted with its parameter count otherwise).
Lookup callback_mutator(HSRAVODIZVM vm, const char *count_error)
{
  Lookup l = lookup_handle(vm, LOOKUP_SAME_VM | LOOKUP_LIVE);
  if (!l.h)
    return l;
  // This comes before the callback is looked at: a computed value's modify() without arguments
  // reports that it can't be modified, not a wrong parameter count. The check has raised its own
  // text, so plain SQ_ERROR is passed on.
  if (!l.h->checkMutationAllowed(vm))
  {
    l.h = nullptr;
    l.err = SQ_ERROR;
    return l;
  }
  const SQInteger nparams = param_count(vm, 2);
  // Two means `this` plus the value: `@(v) v` counts 2, `@() 1` counts 1 and is refused.
  if (nparams != 2)
  {
    l.h = nullptr;
    l.err = sqstd_throwerrorf(vm, count_error, int(nparams));
  }
  return l;
}

// Stores value as a new watched value, propagating the change (steps shared by set and modify).
SQInteger store_checked(HSRAVODIZVM vm, WatchedHandle *h, const HSQOBJECT &value)
{
  if (!h->checkMutationAllowed(vm))
    return SQ_ERROR;
  // This also catches a modify callback that returns a function, as in `modify(@(v) @() v)`.
  if (value._type == OT_CLOSURE)
    return sq_throwerror(vm, "Updating observable via callback is no longer supported, use mutate()");
  h->graph->setValue(h->id, Sqbind::Object(value, vm));
  return 0;
}
} // namespace

SQUserPointer frp_initial_marker() { return SQUserPointer(frp_initial_bytes); }

SQInteger WatchedHandle::script_ctor(HSRAVODIZVM vm)
{
  // The stack top counts `this`, so Watched(1) has 2 and Watched(1, 2) has 3. Without an argument
  // the value is null.
  if (sq_gettop(vm) > 2)
    return sq_throwerror(vm, "Too many arguments");
  SQInteger err = 0;
  ObservablesGraph *g = constructor_graph(vm, err);
  if (!g)
    return err;
  const HSQOBJECT value = sq_gettop(vm) >= 2 ? stack_obj(vm, 2) : HSQOBJECT{};
  WatchedHandle *h = new WatchedHandle;
  h->graph = g;
  h->id = g->createWatched(value);
  Sqbind::ClassType<WatchedHandle>::SetManagedInstance(vm, 1, h);
  return 0;
}

// Finds the sources, creates the node, runs the closure for the first value, and only then links
// the node to its sources. Both failures after the node's creation return before the linking, so a
// node without a first value never becomes a dependent.
SQInteger ComputedHandle::script_ctor(HSRAVODIZVM vm)
{
  // Native functions are refused too, since `print` is not an OT_CLOSURE.
  if (sq_gettop(vm) < 2 || sq_gettype(vm, 2) != OT_CLOSURE)
    return sq_throwerror(vm, "Computed object requires closure as argument");
  const SQInteger nparams = param_count(vm, 2);
  if (nparams != 1 && nparams != 2)
    return sqstd_throwerrorf(vm, "Computed function must accept 1 or 2 arguments, but has %d", int(nparams));
  SQInteger err = 0;
  ObservablesGraph *g = constructor_graph(vm, err);
  if (!g)
    return err;
  const HSQOBJECT closure = stack_obj(vm, 2);
  tmv::Vector<SourceEntry> sources;
  {
    VisitedSet visited;
    if (!collect_sources_from_free_vars(g, vm, closure, sources, visited))
      return sq_throwerror(vm, "Computed must have at least one source observable");
  }
  const NodeId id = g->createComputed(closure, std::move(sources), nparams == 2);
  ComputedHandle *h = new ComputedHandle;
  h->graph = g;
  h->id = id;
  Sqbind::ClassType<ComputedHandle>::SetManagedInstance(vm, 1, h);

  // The closure may construct another computed value, so the outer node is saved. It is put back
  // before the result is checked, which covers the failure path as well.
  const NodeId prevRecalc = g->currentRecalcNode;
  g->currentRecalcNode = id;
  const SQInteger top = sq_gettop(vm);
  sq_pushobj(vm, closure);
  sq_pushnull(vm);
  if (nparams == 2)
    sq_pushuserpointer(vm, frp_initial_marker());
  // nparams equals the number of values pushed: 1 for `this` alone, 2 with the marker.
  const bool ok = SQ_SUCCEEDED(sq_call(vm, nparams, SQTrue, SQTrue));
  g->currentRecalcNode = prevRecalc;
  if (!ok)
  {
    sq_settop(vm, top);
    Sqbind::detail::report_call_failure(vm, closure);
    return sq_throwerror(vm, "Failed to calculate initial computed value - error in function");
  }
  // The result takes its own reference before the stack that held it is cut back.
  const Sqbind::Object result(stack_obj(vm, -1), vm);
  sq_settop(vm, top);
  // The closure is script code that can change the graph, so the slot is looked up only after the
  // call.
  NodeSlot *s = g->slot(id);
  if (!s)
    return sq_throwerror(vm, "Node lost during setup");
  g->storeValue(*s, result.GetObject(), true);
  g->flushPendingRelease();
  // The ids are copied out so that the loops below don't walk the node's own source list while the
  // graph is being changed.
  NodeList sourceIds;
  // Discovery left each version at 0. Now each takes its source's current version, while a source
  // that is gone keeps 0.
  for (SourceEntry &e : g->slot(id)->sources)
  {
    if (const NodeSlot *src = g->slot(e.id))
      e.version = uint32_t(src->version);
    sourceIds.push_back(e.id);
  }
  for (const NodeId &src : sourceIds)
    g->addDependentOfNewNode(src, id);
  if (g->slot(id)->has(NODE_NEED_IMMEDIATE))
    for (const NodeId &src : sourceIds)
      g->markImmediate(src);
  return 0;
}

// arg is the stack index of the new value. On success the script call returns null.
SQInteger WatchedHandle::update(HSRAVODIZVM vm, SQInteger arg)
{
  const Lookup l = lookup_handle(vm, LOOKUP_SAME_VM | LOOKUP_LIVE);
  if (!l.h)
    return l.err;
  const SQInteger r = store_checked(vm, l.h, stack_obj(vm, arg));
  if (r < 0)
    return r;
  sq_pushnull(vm);
  return 1;
}

// Calls the callback with the current value and stores what it returns: modify(@(v) v + 1) on 1
// stores 2. The callback may destroy the observable or change what is allowed, so the handle is
// looked up again before storing.
SQInteger WatchedHandle::modify(HSRAVODIZVM vm)
{
  const Lookup l =
    callback_mutator(vm, "Callback must be a function with 1 argument (previous value), but arguments count is %d");
  if (!l.h)
    return l.err;
  const SQInteger top = sq_gettop(vm);
  sq_push(vm, 2);
  sq_pushnull(vm);
  sq_pushobj(vm, l.h->graph->slot(l.h->id)->value);
  if (SQ_FAILED(sq_call(vm, 2, SQTrue, SQTrue)))
  {
    sq_settop(vm, top);
    return sq_throwerror(vm, "Callback failure");
  }
  const Sqbind::Object result(stack_obj(vm, -1), vm);
  sq_settop(vm, top);
  // Stored as set stores its argument, with every check again.
  const Lookup again = lookup_handle(vm, LOOKUP_SAME_VM | LOOKUP_LIVE);
  if (!again.h)
    return again.err;
  const SQInteger r = store_checked(vm, again.h, result.GetObject());
  if (r < 0)
    return r;
  sq_pushnull(vm);
  return 1;
}

// Lets the callback change the container in place and ignores its return value. Dependents are
// then marked dirty and the node is triggered, whether or not anything was changed.
SQInteger WatchedHandle::mutate(HSRAVODIZVM vm)
{
  const Lookup l = callback_mutator(vm, "Callback must accept a value to mutate, but arguments count is %d");
  if (!l.h)
    return l.err;
  ObservablesGraph *g = l.h->graph;
  const NodeId id = l.h->id;
  HSQOBJECT value = g->slot(id)->value;
  switch (value._type)
  {
    case OT_TABLE:
    case OT_ARRAY:
    case OT_USERDATA:
    case OT_INSTANCE:
    case OT_CLASS: break;
    default:
      return sqstd_throwerrorf(vm, "Only containers can be mutated by callback, current value is of type '%s'",
        sq_objtypestr(value._type));
  }
  // Only the graph's own freezing is lifted for the callback: a value frozen by its owner stays frozen, and
  // a change of it fails the callback.
  if (g->allObservablesImmutable)
    value._flags &= ~SQOBJ_FLAG_IMMUTABLE;
  // Keeps the container alive even if the callback replaces the observable's value or destroys the
  // node.
  const Sqbind::Object held(value, vm);
  const SQInteger top = sq_gettop(vm);
  sq_push(vm, 2);
  sq_pushnull(vm);
  sq_pushobj(vm, value);
  const bool ok = SQ_SUCCEEDED(sq_call(vm, 2, SQFalse, SQTrue));
  sq_settop(vm, top);
  if (!ok)
    return sq_throwerror(vm, "Callback failure");
  // A slot pointer taken before the callback could be stale by now, and the node may be gone.
  NodeSlot *s = g->slot(id);
  if (!s)
    return sq_throwerror(vm, "Observable destroyed during mutate");
  g->storeValue(*s, held.GetObject(), g->allObservablesImmutable);
  // The container is the same object as before, so the version is advanced by hand instead of
  // through a comparison.
  s->version++;
  s->timeChangeReq = s->timeChanged = uint32_t(frp_clock().msec());
  g->flushPendingRelease();
  g->markDependentsDirty(id);
  g->triggerRoot(id);
  sq_pushnull(vm);
  return 1;
}

// A handle without a graph or with a destroyed node reads as an empty object, not as an error.
Sqbind::Object WatchedHandle::getValue() const
{
  if (!graph || !graph->isAlive(id))
    return Sqbind::Object();
  return graph->getValue(id);
}

Sqbind::Object WatchedHandle::getValueDeprecated() const
{
  if (use_deprecated_methods_warning && graph)
    logerr_graph_error(graph->getVM(), ".value is deprecated, use get() instead");
  return getValue();
}

void WatchedHandle::whiteListMutatorClosure(Sqbind::Object closure)
{
  if (graph)
    graph->addMutatorWhiteList(id, closure.GetObject());
}

SQInteger ObservablesGraph::sqTrigger(HSRAVODIZVM vm)
{
  const Lookup l = lookup_handle(vm, 0);
  if (!l.h)
    return l.err;
  l.h->graph->trigger(l.h->id);
  sq_push(vm, 1);
  return 1;
}

// Adding a handler that is already subscribed succeeds and changes nothing, including its checked
// or non-checked kind. The observable itself is returned, so calls can be chained.
SQInteger ObservablesGraph::subscribe(HSRAVODIZVM vm, bool checked)
{
  const Lookup l = lookup_handle(vm, 0);
  if (!l.h)
    return l.err;
  ObservablesGraph *g = l.h->graph;
  if (g->forbiddenReason)
    return sq_throwerror(vm, g->forbiddenReason);
  NodeSlot *s = g->slot(l.h->id);
  if (!s)
    return sq_throwerror(vm, "Stale observable");
  const SQInteger nparams = param_count(vm, 2);
  // A negative count is a native's minimum: -2 means at least 2 and is accepted, while -1, 0, 1
  // and 3 are refused.
  if (nparams != 2 && nparams >= -1)
    return sqstd_throwerrorf(vm, "Subscriber function must accept 2 parameters (actual count is %d)", int(nparams));
  const HSQOBJECT handler = stack_obj(vm, 2);
  bool present = false;
  for (const Sqbind::Function &f : s->scriptSubscribers)
    present = present || sq_obj_is_equal(vm, &f.GetFunc(), &handler);
  if (!present)
  {
    // The limit is tested only for a new handler, so repeating a known one still succeeds at 255.
    if (!checked && s->nonCheckedSubscriberCount == 255)
      return sq_throwerror(vm, "Non-checked subscriber count is 255 max. Limit exceeded.");
    g->addScriptSubscriber(l.h->id, Sqbind::Function(vm, HSQOBJECT{}, handler), !checked);
  }
  sq_push(vm, 1);
  return 1;
}
} // namespace sqfrp
