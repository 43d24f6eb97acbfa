// The graph object, its per-VM registration, slots, node creation and destruction, owner scopes and
// shutdown.
#include "frpInternal.h"
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <memory/tmv_framemem.h>
#include <nivlo/sqStackChecker.h>
#include <osApiWrappers/tmv_spinlock.h>

namespace sqfrp
{
namespace
{
// The private key under which a VM's registry table holds its graph.
const char graph_registry_key = 0;

OSSpinlock &graphs_lock()
{
  // Built on first use, so a graph constructed during static initialization elsewhere finds the
  // lock ready. The list below follows the same pattern.
  static OSSpinlock lock;
  return lock;
}
tmv::Vector<ObservablesGraph *> &all_graphs()
{
  static tmv::Vector<ObservablesGraph *> graphs;
  return graphs;
}

// Pushes the registry table and the key; answers whether the key has a value (left on top, else nothing).
bool registry_lookup(HSRAVODIZVM vm, SQUserPointer *out)
{
  const SQInteger top = sq_gettop(vm);
  sq_pushregistrytable(vm);
  // The key is the address of the constant, which is unique in the process. Its content plays no
  // part.
  sq_pushuserpointer(vm, SQUserPointer(&graph_registry_key));
  bool found = SQ_SUCCEEDED(sq_rawget(vm, -2));
  if (found && out)
    found = SQ_SUCCEEDED(sq_getuserpointer(vm, -1, out));
  // The stack returns to its entry depth whether or not the key was found, so the pointer leaves
  // through out alone. A null out merely asks whether the key exists.
  sq_settop(vm, top);
  return found;
}
} // namespace

bool use_deprecated_methods_warning = true;

tmv::Vector<ObservablesGraph *> get_all_graphs()
{
  // The caller gets a copy and can walk it without the lock. The copy does not keep the graphs
  // alive.
  OSSpinlockScopedLock lock(graphs_lock());
  return all_graphs();
}

ObservablesGraph::ObservablesGraph(HSRAVODIZVM v, const char *n) : vm(v)
{
  if (n && *n)
    name = n;
  if (vm)
  {
    SqStackChecker stack(vm);
    // Checked before the new slot is written, which would otherwise replace the pointer to the
    // first graph.
    if (registry_lookup(vm, nullptr))
      TMV_FATAL("Only one FRP graph per VM is allowed");
    sq_pushregistrytable(vm);
    sq_pushuserpointer(vm, SQUserPointer(&graph_registry_key));
    sq_pushuserpointer(vm, SQUserPointer(this));
    G_VERIFY(SQ_SUCCEEDED(sq_newslot(vm, -3, SQFalse)));
    sq_pop(vm, 1);
  }
  OSSpinlockScopedLock lock(graphs_lock());
  all_graphs().push_back(this);
}

ObservablesGraph::~ObservablesGraph()
{
  // vmClosing is set by shutdown(true), and the registry of a closing VM is left alone. Otherwise
  // the entry must go, or get_from_vm() would return a dangling pointer.
  if (vm && !vmClosing)
  {
    SqStackChecker stack(vm);
    sq_pushregistrytable(vm);
    sq_pushuserpointer(vm, SQUserPointer(&graph_registry_key));
    G_VERIFY(SQ_SUCCEEDED(sq_rawdeleteslot(vm, -2, SQFalse)));
    sq_pop(vm, 1);
  }
  {
    // The block ends the lock before the slots are torn down.
    OSSpinlockScopedLock lock(graphs_lock());
    tmv::Vector<ObservablesGraph *> &graphs = all_graphs();
    for (uint32_t i = 0; i < graphs.size(); i++)
      if (graphs[i] == this)
      {
        // The last graph fills the gap, so the list does not keep creation order.
        graphs[i] = graphs.back();
        graphs.pop_back();
        break;
      }
  }
  for (NodeSlot &s : slots)
  {
    delete s.sourceInfo;
    s.sourceInfo = nullptr;
    // Script handles are abandoned only for a closing VM, before the containers destroy them. In
    // the other case their own destructors deal with them.
    if (vmClosing)
      for (Sqbind::Function &f : s.scriptSubscribers)
        f.Abandon();
  }
  if (vmClosing)
  {
    for (Sqbind::Object &c : stubObservableClasses)
      c.Abandon();
    for (SubscriberCall &c : subscriberCallsQueue)
      c.func.Abandon(), c.value.Abandon();
    for (SubscriberCall &c : curSubscriberCalls)
      c.func.Abandon(), c.value.Abandon();
  }
}

ObservablesGraph *ObservablesGraph::get_from_vm(HSRAVODIZVM vm)
{
  if (!vm)
    return nullptr;
  SqStackChecker stack(vm);
  SQUserPointer p = nullptr;
  // The result is null for a VM that has no graph registered.
  return registry_lookup(vm, &p) ? static_cast<ObservablesGraph *>(p) : nullptr;
}

void ObservablesGraph::setName(const char *n)
{
  // Null and the empty string both mean no name.
  if (strcmp(n ? n : "", name.str()) == 0)
    return;
  name.clear();
  if (n && *n)
    name = n;
}

void ObservablesGraph::releaseHeld(HSQOBJECT &o)
{
  // Plain values such as integers hold no reference. The blank object stored afterwards is not
  // refcounted, so a second release does nothing.
  if (ISREFCOUNTED(o._type))
    sq_release_refcounted(vm, &o);
  o = HSQOBJECT{};
}

void ObservablesGraph::resetSlot(NodeSlot &s)
{
  // The old value and function are overwritten without a release, so their references must have
  // been moved away first, as freeSlot() does. The generation is deliberately not reset here,
  // because it tells old ids from new ones.
  s.value = HSQOBJECT{};
  s.computeFunc = HSQOBJECT{};
  s.nativeSource = nullptr;
  s.sources.clear();
  s.dependents.clear();
  s.watchers.clear();
  s.scriptSubscribers.clear();
  s.nonCheckedSubscriberCount = 0;
  s.version = 0;
  s.dirtyState = 0;
  s.flags = NODE_ALIVE;
  s.flags2 = 0;
  delete s.sourceInfo;
  s.sourceInfo = nullptr;
  s.causeNode = NodeId();
  s.changedSourceCount = 0;
  s.consecutiveDeferredTriggers = 0;
  s.lastDeferredFrame = 0;
  s.timeChangeReq = s.timeChanged = 0;
}

NodeId ObservablesGraph::allocSlot()
{
  uint32_t index;
  if (!freeIndices.empty())
  {
    index = freeIndices.back();
    freeIndices.pop_back();
  }
  else
  {
    index = slots.size();
    slots.push_back();
  }
  NodeSlot &s = slots[index];
  resetSlot(s);
  // The id pairs the index with the current generation, so it stops matching once the slot is
  // freed.
  return NodeId{index, s.generation};
}

void ObservablesGraph::freeSlot(NodeId id)
{
  G_ASSERT_TEXT(id.index < slots.size(), "id.index < slots.size()");
  if (id.index >= slots.size())
    return;
  NodeSlot &s = slots[id.index];
  G_ASSERT_TEXT(s.has(NODE_ALIVE) && s.generation == id.generation, "s.alive && s.generation == id.generation");
  s.set(NODE_ALIVE, false);
  // Raising the generation makes existing ids stale. After node {5, 3} is freed, slot 5 has
  // generation 4, so {5, 3} finds nothing and the next node there is {5, 4}.
  s.generation++;
  deferredRemove(id);
  // The references are queued, not released, because a release can run script code while this slot
  // is half cleared. The caller has to empty pendingRelease afterwards.
  pendingRelease.push_back(s.value);
  pendingRelease.push_back(s.computeFunc);
  s.value = HSQOBJECT{};
  s.computeFunc = HSQOBJECT{};
  s.sources.clear();
  s.dependents.clear();
  s.watchers.clear();
  s.scriptSubscribers.clear();
  s.nonCheckedSubscriberCount = 0;
  delete s.sourceInfo;
  s.sourceInfo = nullptr;
  releaseMutatorWhiteList(id.index);
  freeIndices.push_back(id.index);
}

void ObservablesGraph::flushPendingRelease()
{
  // A release can run script code that frees further slots: the count is read again each time.
  while (!pendingRelease.empty())
  {
    // The object leaves the queue before its release, since that release may append to the queue
    // and move its storage.
    HSQOBJECT o = pendingRelease.back();
    pendingRelease.pop_back();
    releaseHeld(o);
  }
}

void ObservablesGraph::releaseMutatorWhiteList(uint32_t index)
{
  // The list is sorted by slot index. The search gives the first entry not below index, which may
  // belong to another slot.
  WhiteListEntry *e = std::lower_bound(mutatorWhiteList.begin(), mutatorWhiteList.end(), index,
    [](const WhiteListEntry &a, uint32_t i) { return a.index < i; });
  if (e == mutatorWhiteList.end() || e->index != index)
    return;
  // The references move to pendingRelease together with the closures, so nothing is released here.
  for (const HSQOBJECT &c : e->closures)
    pendingRelease.push_back(c);
  mutatorWhiteList.erase(e);
}

void ObservablesGraph::addMutatorWhiteList(NodeId id, const HSQOBJECT &closure)
{
  if (!isAlive(id))
    return;
  // Entries are keyed by slot index without the generation. That is why freeSlot() has to drop
  // them: the next node in the slot would inherit the list.
  WhiteListEntry *e = std::lower_bound(mutatorWhiteList.begin(), mutatorWhiteList.end(), id.index,
    [](const WhiteListEntry &a, uint32_t i) { return a.index < i; });
  // Inserting at the position found keeps the order that both binary searches depend on.
  if (e == mutatorWhiteList.end() || e->index != id.index)
    e = mutatorWhiteList.insert(e, WhiteListEntry{id.index, {}});
  // One reference is taken per stored closure and given back through pendingRelease. A closure
  // added twice is held twice.
  HSQOBJECT held = closure;
  if (ISREFCOUNTED(held._type))
    sq_addref_refcounted(vm, &held);
  e->closures.push_back(held);
}

void ScriptSourceInfo::init(HSRAVODIZVM vm)
{
  func.clear();
  file.clear();
  if (!vm)
  {
    func = file = "<no VM>";
    line = -1;
    return;
  }
  SQStackInfos si{};
  // Level 2 is tried first, then level 3. A frame with a negative line has no script position to
  // offer and is passed over.
  bool found = SQ_SUCCEEDED(sq_stackinfos(vm, 2, &si)) && si.line >= 0;
  if (!found)
    found = SQ_SUCCEEDED(sq_stackinfos(vm, 3, &si)) && si.line >= 0;
  if (!found)
  {
    func = file = "<no stack>";
    line = -1;
    return;
  }
  file = si.source;
  func = si.funcname;
  line = int(si.line);
}

// Both fields take the same clock reading, so a new node has no gap between request and change.
void ObservablesGraph::stampTimes(NodeSlot &s) { s.timeChangeReq = s.timeChanged = uint32_t(frp_clock().msec()); }

void ObservablesGraph::initSourceInfo(NodeSlot &s, const HSQOBJECT *func)
{
  // resetSlot() has left this pointer null, so nothing is leaked. With a function given, the
  // position is where that function is defined; without one, it is taken from the call stack.
  s.sourceInfo = new ScriptSourceInfo;
  SQFunctionInfo fi{};
  if (func && SQ_SUCCEEDED(sq_ext_getfuncinfo(*func, &fi)))
  {
    s.sourceInfo->func = fi.funcName;
    s.sourceInfo->file = fi.sourceName;
    s.sourceInfo->line = int(fi.line);
  }
  else
    s.sourceInfo->init(vm);
}

NodeId ObservablesGraph::createWatched(const HSQOBJECT &value)
{
  const NodeId id = allocSlot();
  NodeSlot &s = slots[id.index];
  s.value = value;
  // The slot holds its own reference, independent of the caller's. freeSlot() hands it to
  // pendingRelease.
  if (ISREFCOUNTED(s.value._type))
    sq_addref_refcounted(vm, &s.value);
  // The flag is set on the slot's copy of the object handle, not on the caller's.
  if (allObservablesImmutable)
    s.value._flags |= SQOBJ_FLAG_IMMUTABLE;
  s.set(NODE_DEFERRED, true);
  s.set(NODE_NEED_IMMEDIATE, false);
  // This must follow the two flag settings above: an immediate scope reverses them, and setting
  // them later would undo that.
  registerInOwnerScope(id, s);
  initSourceInfo(s, nullptr);
  stampTimes(s);
  notifyGraphChanged();
  return id;
}

NodeId ObservablesGraph::createComputed(const HSQOBJECT &func, tmv::Vector<SourceEntry> &&sources, bool takes_prev)
{
  const NodeId id = allocSlot();
  NodeSlot &s = slots[id.index];
  s.set(NODE_IS_COMPUTED | NODE_DEFERRED, true);
  s.set(NODE_NEED_IMMEDIATE, false);
  s.set2(NODE2_TAKES_PREV_VALUE, takes_prev);
  // The computed flag has to be set by now, because registerInOwnerScope() reads it and leaves
  // computed nodes deferred even in an immediate scope.
  registerInOwnerScope(id, s);
  s.computeFunc = func;
  if (ISREFCOUNTED(s.computeFunc._type))
    sq_addref_refcounted(vm, &s.computeFunc);
  // This stores the node's own side of the links. The dependents lists of the sources are not
  // touched here.
  s.sources = std::move(sources);
  initSourceInfo(s, &func);
  stampTimes(s);
  notifyGraphChanged();
  return id;
}

NodeId ObservablesGraph::createNativeComputed(INativeComputedSource *src)
{
  G_ASSERT(src);
  const NodeId id = allocSlot();
  NodeSlot &s = slots[id.index];
  // A plain pointer that resetSlot() clears without deleting, so the source object remains the
  // caller's to own.
  s.nativeSource = src;
  // Nothing has been computed yet, so the node starts out dirty.
  setDirty(id, s, 2);
  s.set(NODE_IS_COMPUTED | NODE_DEFERRED, true);
  s.set2(NODE2_IS_NATIVE, true);
  s.set(NODE_NEED_IMMEDIATE, false);
  initSourceInfo(s, nullptr);
  stampTimes(s);
  notifyGraphChanged();
  return id;
}

void ObservablesGraph::registerInOwnerScope(NodeId id, NodeSlot &s)
{
  if (!currentOwnerScope)
    return;
  currentOwnerScope->nodes.push_back(id);
  if (currentOwnerScope->immediate && !s.has(NODE_IS_COMPUTED))
  {
    s.set(NODE_DEFERRED, false);
    s.set(NODE_NEED_IMMEDIATE | NODE_SCOPE_IMMEDIATE, true);
  }
}

void ObservablesGraph::addDependent(NodeId source, NodeId dependent)
{
  NodeSlot *s = slot(source);
  if (!s)
    return;
  // Keeping a dependent at most once lets removeDependent() stop at its first match.
  for (const NodeId &d : s->dependents)
    if (d == dependent)
      return;
  s->dependents.push_back(dependent);
}

void ObservablesGraph::addDependentOfNewNode(NodeId source, NodeId dependent)
{
  // The search is skipped because a new id cannot be in the list yet. The caller must therefore
  // not pass the same source twice for one node, or removeDependent() would leave one link behind.
  if (NodeSlot *s = slot(source))
    s->dependents.push_back(dependent);
}

void ObservablesGraph::removeDependent(NodeId source, NodeId dependent)
{
  NodeSlot *s = slot(source);
  if (!s)
    return;
  for (uint32_t i = 0; i < s->dependents.size(); i++)
    if (s->dependents[i] == dependent)
    {
      s->dependents.erase(s->dependents.begin() + i);
      return;
    }
}

void ObservablesGraph::destroyNode(NodeId id)
{
  NodeSlot *s = slot(id);
  if (!s)
    return;
  {
    s->set(NODE_ITERATING_WATCHERS, true);
    // A snapshot: a watcher that subscribes or unsubscribes meanwhile does not move the list under us.
    tmv::Vector<IStateWatcher *> watchers(s->watchers.begin(), s->watchers.end(), framemem_ptr());
    for (IStateWatcher *w : watchers)
      w->onObservableRelease(id);
    // A watcher may have destroyed this node during its callback. The nested call has then done
    // the remaining work, and the old pointer must not be used.
    if ((s = slot(id)) == nullptr)
      return;
    s->set(NODE_ITERATING_WATCHERS, false);
  }
  if (currentSubscriberNode == id)
    currentSubscriberNode = NodeId();
  if (s->has(NODE_IS_COMPUTED))
  {
    // Flags and source ids are copied first, so the steps below do not depend on the slot's own
    // list.
    const bool needImmediate = s->has(NODE_NEED_IMMEDIATE), consumed = s->has(NODE_CONSUMED);
    tmv::Vector<NodeId> sources(framemem_ptr());
    sources.reserve(s->sources.size());
    for (const SourceEntry &e : s->sources)
      sources.push_back(e.id);
    // The links are cut before the updates that follow, so neither update finds this node among a
    // source's dependents. Nodes depending on this one are not visited: they keep an id that has
    // become stale.
    for (const NodeId &src : sources)
      removeDependent(src, id);
    if (needImmediate)
      for (const NodeId &src : sources)
        updateNeedImmediate(src);
    if (consumed)
      for (const NodeId &src : sources)
        updateComputedConsumed(src);
  }
  freeSlot(id);
  notifyGraphChanged();
  // Releasing comes last because it can run script code, which should find the node gone and the
  // links already cut.
  flushPendingRelease();
}

void ObservablesGraph::disposeOwnerScope(OwnerScope &scope)
{
  // Subscriptions go first, while the scope's own nodes still exist. A node destroyed earlier does
  // no harm below, since destroyNode() ignores stale ids.
  for (const OwnerScope::Subscription &sub : scope.subscriptions)
    removeScriptSubscriber(sub.node, sub.closure.GetObject());
  scope.subscriptions.clear();
  for (const NodeId &id : scope.nodes)
    destroyNode(id);
  scope.nodes.clear();
}

void ObservablesGraph::shutdown(bool is_closing_vm)
{
  const int started = frp_clock().msec();
  logdbg("[FRP] '%s' graph shutdown (is_closing_vm = %d): %d nodes total", name.str(), int(is_closing_vm),
    int(nodeCount()));
  // Set ahead of the teardown because the destructor relies on it to leave the VM alone.
  if (is_closing_vm)
    vmClosing = true;
  stubObservableClasses.clear();
  {
    // Holds a reference to each callback while the subscriber lists are cleared, so dropping a
    // list cannot free a closure, and run code through it, in the middle of the loop.
    tmv::Vector<Sqbind::Object> keep(framemem_ptr());
    for (uint32_t i = 0; i < slots.size(); i++)
      if (slots[i].has(NODE_ALIVE))
        onNodeGraphShutdown(NodeId{i, slots[i].generation}, is_closing_vm, keep);
    keep.clear();
  }
  for (uint32_t i = 0; i < slots.size(); i++)
  {
    NodeSlot &s = slots[i];
    if (!s.has(NODE_ALIVE))
      continue;
    // When the VM stays open, watched nodes survive with their values and lose their links, while
    // computed nodes are freed in both cases.
    if (s.has(NODE_IS_COMPUTED) || is_closing_vm)
      freeSlot(NodeId{i, s.generation});
    else
    {
      s.dependents.clear();
      s.watchers.clear();
      // The need for immediate updates may have come from a dependent that is now gone, so it
      // falls back to the node's own mode: a deferred node gets false.
      s.set(NODE_NEED_IMMEDIATE, !s.has(NODE_DEFERRED));
    }
  }
  // Surviving nodes must not keep a flag that claims a place in the emptied queue.
  for (const NodeId &q : deferredQueue)
    if (NodeSlot *s = slot(q))
      s->set2(NODE2_IN_DEFERRED_QUEUE, false);
  deferredQueue.clear();
  deferredCount = 0;
  // These references go before the collection, so that cycles they kept reachable can be collected
  // too.
  while (!pendingRelease.empty())
  {
    HSQOBJECT o = pendingRelease.back();
    pendingRelease.pop_back();
    releaseHeld(o);
  }
  if (vm)
    sq_collectgarbage(vm);
  logdbg("[FRP] '%s' shutdown(closing=%d) finished in %d ms, %d nodes remaining", name.str(), int(is_closing_vm),
    frp_clock().msec() - started, int(nodeCount()));
}

void ObservablesGraph::onNodeGraphShutdown(NodeId id, bool is_closing_vm, tmv::Vector<Sqbind::Object> &keep)
{
  NodeSlot *s = slot(id);
  if (!s)
    return;
  for (const Sqbind::Function &f : s->scriptSubscribers)
    keep.push_back(Sqbind::Object(f.GetFunc(), vm));
  s->scriptSubscribers.clear();
  s->nonCheckedSubscriberCount = 0;
  releaseMutatorWhiteList(id.index);
  if (is_closing_vm)
  {
    // Both handles are blanked once queued. freeSlot() queues them again later, and blank objects
    // keep the same reference from being released twice.
    if (s->has(NODE_IS_COMPUTED))
      pendingRelease.push_back(s->computeFunc);
    pendingRelease.push_back(s->value);
    s->computeFunc = HSQOBJECT{};
    s->value = HSQOBJECT{};
  }
}

WatchedHandle::~WatchedHandle()
{
  // The graph has to outlive a handle that still points to it. A stale id is harmless, as
  // destroyNode() ignores it.
  if (graph && id.isValid())
    graph->destroyNode(id);
}

NodeId NativeWatched::create(ObservablesGraph *g, const Sqbind::Object &value)
{
  // An object owns at most one node at a time. Calling destroy() blanks both fields, after which
  // create() may be used again.
  G_ASSERT_TEXT(!graph && !id.isValid(), "!graph && !id.isValid()");
  graph = g;
  id = g->createWatched(value.GetObject());
  return id;
}

void NativeWatched::destroy()
{
  if (graph && id.isValid())
    graph->destroyNode(id);
  graph = nullptr;
  id = NodeId();
}

bool NativeWatched::setValue(const Sqbind::Object &value)
{
  G_ASSERT(graph);
  // Without a graph the call reports failure in builds where the assertion is compiled out.
  return graph ? graph->setValue(id, value) : false;
}

Sqbind::Object NativeWatched::getValue()
{
  G_ASSERT(graph);
  return graph ? graph->getValue(id) : Sqbind::Object();
}
} // namespace sqfrp
