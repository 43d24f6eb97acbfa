// Who consumes a node (dependents, native watchers, script subscribers) and the flags derived from it:
// needImmediate, consumed and dirtyState; the mutation check and the nesting counters. The walks keep their
// own work lists, so long chains of nodes cost no native stack.
#include "frpInternal.h"
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>

namespace sqfrp
{
// A stale id or a watcher that is already listed changes nothing, so a watcher is in the list at
// most once and one unsubscribe is enough.
void ObservablesGraph::subscribeWatcher(NodeId id, IStateWatcher *watcher)
{
  NodeSlot *s = slot(id);
  if (!s)
    return;
  G_ASSERT_TEXT(!s->has(NODE_ITERATING_WATCHERS), "!s->isIteratingWatchers");
  G_ASSERT(watcher);
  if (!watcher)
    return;
  for (IStateWatcher *w : s->watchers)
    if (w == watcher)
      return;
  s->watchers.push_back(watcher);
  updateNeedImmediate(id);
  // Marking is enough here: a new consumer can only set the flag, never clear it.
  markComputedConsumed(id);
}

void ObservablesGraph::unsubscribeWatcher(NodeId id, IStateWatcher *watcher)
{
  NodeSlot *s = slot(id);
  if (!s)
    return;
  G_ASSERT_TEXT(!s->has(NODE_ITERATING_WATCHERS), "!s->isIteratingWatchers");
  for (uint32_t i = 0; i < s->watchers.size(); i++)
    if (s->watchers[i] == watcher)
    {
      // Erasing in place keeps the order in which the remaining watchers are notified.
      s->watchers.erase(s->watchers.begin() + i);
      break;
    }
  updateNeedImmediate(id);
  // Has to recompute instead of mark, because the last consumer may just have gone and the flag
  // may have to be cleared here and in the sources.
  updateComputedConsumed(id);
}

// Returns false if any watcher failed, but calls the others all the same. A stale node or one
// without watchers counts as success.
bool ObservablesGraph::notifyWatchers(NodeId id)
{
  NodeSlot *s = slot(id);
  if (!s)
    return true;
  G_ASSERT_TEXT(!s->has(NODE_ITERATING_WATCHERS), "!s->isIteratingWatchers");
  if (s->watchers.empty())
    return true;
  s->set(NODE_ITERATING_WATCHERS, true);
  // The walk runs over the list as it was at its start.
  tmv::Vector<IStateWatcher *> watchers(s->watchers.begin(), s->watchers.end(), framemem_ptr());
  bool ok = true;
  for (IStateWatcher *w : watchers)
  {
    G_ASSERT(w);
    if (w && !w->onObservableChanged())
    {
      logerr_graph_error(vm, "Graph update failed (notifying watcher)");
      ok = false;
    }
  }
  // Looked up again because a watcher may have changed the graph, after which the old slot pointer
  // can't be relied on.
  if (NodeSlot *after = slot(id))
    after->set(NODE_ITERATING_WATCHERS, false);
  return ok;
}

bool ObservablesGraph::nodeHasConsumers(NodeId id) const
{
  const NodeSlot *s = slot(id);
  return s && (!s->dependents.empty() || !s->watchers.empty() || !s->scriptSubscribers.empty());
}

namespace
{
// Sets `flag` on the node and on its sources, depth first in source order, stopping at nodes that have it.
// With `computed_only` watched nodes are left as they are.
void mark_towards_sources(ObservablesGraph &g, NodeId root, uint8_t flag, bool computed_only)
{
  NodeList stack;
  stack.push_back(root);
  while (!stack.empty())
  {
    const NodeId id = stack.back();
    stack.pop_back();
    NodeSlot *s = g.slot(id);
    // Stopping at flagged nodes keeps shared sources from being walked twice. It counts on the
    // sources of a flagged node having the flag already.
    if (!s || (computed_only && !s->has(NODE_IS_COMPUTED)) || s->has(flag))
      continue;
    s->set(flag, true);
    if (s->has(NODE_IS_COMPUTED))
      for (uint32_t i = s->sources.size(); i-- > 0;) // the first source is taken first
        stack.push_back(s->sources[i].id);
  }
}

// Recomputes `flag` of the node by `needed(slot)`; where it changed, the sources are marked (now set) or
// recomputed in turn (now clear).
template <typename Needed>
void update_towards_sources(ObservablesGraph &g, NodeId root, uint8_t flag, bool computed_only, Needed needed)
{
  NodeList stack;
  stack.push_back(root);
  while (!stack.empty())
  {
    const NodeId id = stack.back();
    stack.pop_back();
    NodeSlot *s = g.slot(id);
    if (!s || (computed_only && !s->has(NODE_IS_COMPUTED)))
      continue;
    const bool need = needed(*s);
    // With the flag unchanged nothing changes for the sources either, so the walk ends on this
    // path.
    if (need == s->has(flag))
      continue;
    // Must be stored before the sources are looked at, because `needed` reads the flags of their
    // dependents. If computed nodes B and C both use A and B loses its last consumer, B is cleared
    // first; A is then recomputed and keeps its flag as long as C has it.
    s->set(flag, need);
    if (!s->has(NODE_IS_COMPUTED))
      continue;
    if (need)
    {
      NodeList sources;
      for (const SourceEntry &e : s->sources)
        sources.push_back(e.id);
      for (const NodeId &src : sources)
        mark_towards_sources(g, src, flag, computed_only);
    }
    else
      for (uint32_t i = s->sources.size(); i-- > 0;)
        stack.push_back(s->sources[i].id);
  }
}

// True when a live dependent of the slot has the flag.
bool dependent_has(const ObservablesGraph &g, const NodeSlot &s, uint8_t flag)
{
  for (const NodeId &d : s.dependents)
    if (const NodeSlot *ds = g.slot(d); ds && ds->has(flag))
      return true;
  return false;
}
} // namespace

void ObservablesGraph::markImmediate(NodeId root) { mark_towards_sources(*this, root, NODE_NEED_IMMEDIATE, false); }

void ObservablesGraph::updateNeedImmediate(NodeId root)
{
  update_towards_sources(*this, root, NODE_NEED_IMMEDIATE, false, [this](const NodeSlot &s) {
    // A node that isn't deferred needs immediate updates in any case; a deferred one only while
    // some dependent needs them.
    return !s.has(NODE_DEFERRED) || dependent_has(*this, s, NODE_NEED_IMMEDIATE);
  });
}

void ObservablesGraph::markComputedConsumed(NodeId root) { mark_towards_sources(*this, root, NODE_CONSUMED, true); }

void ObservablesGraph::updateComputedConsumed(NodeId root)
{
  update_towards_sources(*this, root, NODE_CONSUMED, true, [this](const NodeSlot &s) {
    // A dependent counts only if it is consumed itself, so a chain of computed nodes that nobody
    // watches or subscribes to stays unconsumed. nodeHasConsumers is wider and accepts any entry
    // in the dependents list.
    return !s.scriptSubscribers.empty() || dependent_has(*this, s, NODE_CONSUMED) || !s.watchers.empty();
  });
}

// The root itself isn't marked. Only clean dependents go from 0 to 1, so a node in state 2 isn't
// lowered. The walk ends at nodes that are already dirty, which also keeps it from visiting a
// shared dependent twice.
void ObservablesGraph::markDependentsDirty(NodeId root)
{
  NodeList stack;
  stack.push_back(root);
  while (!stack.empty())
  {
    const NodeId id = stack.back();
    stack.pop_back();
    NodeSlot *s = slot(id);
    if (!s)
      continue;
    for (uint32_t i = s->dependents.size(); i-- > 0;)
      if (NodeSlot *d = slot(s->dependents[i]); d && d->dirtyState == 0)
      {
        setDirty(s->dependents[i], *d, 1);
        stack.push_back(s->dependents[i]);
      }
  }
}

// The state is overwritten in any case, but the list flag lets the id into dirtyComputed only
// once. `s` has to be the slot of `id`.
void ObservablesGraph::setDirty(NodeId id, NodeSlot &s, uint8_t state)
{
  s.dirtyState = state;
  if (s.has2(NODE2_IN_DIRTY_LIST))
    return;
  s.set2(NODE2_IN_DIRTY_LIST, true);
  dirtyComputed.push_back(id);
}

void ObservablesGraph::takeDirtyNodes(tmv::Vector<NodeId> &out)
{
  for (const NodeId &d : dirtyComputed)
    if (NodeSlot *s = slot(d); s && s->has2(NODE2_IN_DIRTY_LIST))
    {
      // Cleared also for nodes that have become clean meanwhile, so that the next setDirty lists
      // them again.
      s->set2(NODE2_IN_DIRTY_LIST, false);
      if (s->dirtyState != 0)
        out.push_back(d);
    }
  dirtyComputed.clear();
  // Sorting by slot index makes the order independent of the order in which the nodes were marked.
  std::sort(out.begin(), out.end(), [](const NodeId &a, const NodeId &b) { return a.index < b.index; });
}

void ObservablesGraph::invalidateNativeComputed(NodeId id)
{
  NodeSlot *s = slot(id);
  if (!s || !s->nativeSource)
    return;
  // The node gets state 2 even if it was at 1 before, while its dependents get only 1.
  setDirty(id, *s, 2);
  markDependentsDirty(id);
}

void ObservablesGraph::detachNativeComputed(NodeId id)
{
  if (NodeSlot *s = slot(id))
  {
    // Without a source, invalidateNativeComputed ignores the node from now on. Its id may still be
    // in the dirty list, where takeDirtyNodes drops it because of state 0.
    s->nativeSource = nullptr;
    s->dirtyState = 0;
  }
}

void ObservablesGraph::collectScriptSubscribers(NodeId id, tmv::Vector<SubscriberCall> &out) const
{
  const NodeSlot *s = slot(id);
  if (!s || s->scriptSubscribers.empty())
    return;
  // No reserve here: the queue is filled node by node, and only the vector's own growth keeps that linear.
  const Sqbind::Object value(s->value, vm);
  // The value is taken once before the loop, so the calls for this node share the value it had at
  // this moment, even if it changes before they run.
  for (uint32_t i = 0; i < s->scriptSubscribers.size(); i++)
  {
    SubscriberCall &c = out.push_back();
    c.func = s->scriptSubscribers[i];
    c.value = value;
    c.node = id;
    // The unchecked subscribers come first in the list: with a count of 2, entries 0 and 1 are
    // unchecked and the rest are checked.
    c.checked = i >= s->nonCheckedSubscriberCount;
  }
}

void ObservablesGraph::dumpSubscribersQueue(const tmv::Vector<SubscriberCall> &queue) const
{
  logdbg("[FRP] subscribers queue dump (%d functions):", int(queue.size()));
  for (const SubscriberCall &c : queue)
  {
    String valueText(framemem_ptr());
    if (HSRAVODIZVM cv = c.value.GetVM())
    {
      // The conversion leaves values on the stack, so the height is restored whether it worked or
      // not. The text is copied before that, as it belongs to the VM.
      const SQInteger top = sq_gettop(cv);
      sq_pushobj(cv, c.value.GetObject());
      const char *text = nullptr;
      if (SQ_SUCCEEDED(sq_tostring(cv, -1)) && SQ_SUCCEEDED(sq_getstring(cv, -1, &text)))
        valueText = text;
      sq_settop(cv, top);
    }
    SQFunctionInfo fi{};
    if (SQ_SUCCEEDED(sq_ext_getfuncinfo(c.func.GetFunc(), &fi)))
      logdbg("* %s (%s:%d), value = %s", fi.funcName, fi.sourceName, int(fi.line), valueText.str());
    else
      logdbg("* <unknown>, value = %s", valueText.str());
  }
}

bool ObservablesGraph::addScriptSubscriber(NodeId id, const Sqbind::Function &func, bool non_checked)
{
  NodeSlot *s = slot(id);
  if (!s)
    return false;
  if (non_checked)
  {
    // Inserted at the border between the two groups, so each keeps its own order: [n1, c1] with
    // count 1 becomes [n1, n2, c1] with count 2.
    s->scriptSubscribers.insert(s->scriptSubscribers.begin() + s->nonCheckedSubscriberCount, func);
    s->nonCheckedSubscriberCount++;
  }
  else
    s->scriptSubscribers.push_back(func);
  // Recorded for plain nodes only, as the id and handler that removeScriptSubscriber takes.
  if (currentOwnerScope && !s->has(NODE_IS_COMPUTED))
    currentOwnerScope->subscriptions.push_back(OwnerScope::Subscription{id, Sqbind::Object(func.GetFunc(), vm)});
  markComputedConsumed(id);
  return true;
}

// Removes the first equal entry only. addScriptSubscriber doesn't reject duplicates, so a handler
// that was added twice needs two calls.
bool ObservablesGraph::removeScriptSubscriber(NodeId id, const HSQOBJECT &handler)
{
  NodeSlot *s = slot(id);
  if (!s)
    return false;
  for (uint32_t i = 0; i < s->scriptSubscribers.size(); i++)
  {
    G_ASSERT_TEXT(vm == s->scriptSubscribers[i].GetVM(), "vm == s->scriptSubscribers[i].GetVM()");
    if (!sq_obj_is_equal(vm, &s->scriptSubscribers[i].GetFunc(), &handler))
      continue;
    // Keeps the border between unchecked and checked entries in place; without it a checked
    // subscriber would slip into the unchecked group.
    if (i < s->nonCheckedSubscriberCount)
      s->nonCheckedSubscriberCount--;
    // The entry goes after the list is consistent: its release may run script code.
    Sqbind::Function removed = std::move(s->scriptSubscribers[i]);
    s->scriptSubscribers.erase(s->scriptSubscribers.begin() + i);
    // While other subscribers remain the flag is still needed, so the walk is done only when the
    // list has become empty.
    if (s->scriptSubscribers.empty() && s->has(NODE_IS_COMPUTED))
      updateComputedConsumed(id);
    return true;
  }
  return false;
}

SQInteger ObservablesGraph::unsubscribe(HSRAVODIZVM vm, const WatchedHandle *self, const HSQOBJECT &handler)
{
  if (!self || !self->graph)
    return sq_throwerror(vm, "Invalid observable");
  if (!self->graph->isAlive(self->id))
    return sq_throwerror(vm, "Stale observable");
  // The result is ignored: a handler that wasn't subscribed is no error, and the script gets the
  // handler back either way.
  self->graph->removeScriptSubscriber(self->id, handler);
  sq_pushobj(vm, handler);
  return 1;
}

// The count of subscriber calls covers the whole outermost trigger: going from depth 2 to 1 keeps
// it, and reaching 0 resets it. An exit without a matching entry asserts and sets the depth back
// to 0.
void ObservablesGraph::onExitTriggerRoot()
{
  triggerNestDepth--;
  if (triggerNestDepth < 0)
  {
    G_ASSERTF(triggerNestDepth >= 0, "triggerNestDepth = %d", triggerNestDepth);
    triggerNestDepth = 0;
    subscriberCallsInTriggerRoot = 0;
  }
  else if (triggerNestDepth == 0)
    subscriberCallsInTriggerRoot = 0;
}

void ObservablesGraph::onExitRecalc()
{
  recalcNestDepth--;
  if (recalcNestDepth < 0)
  {
    G_ASSERTF(recalcNestDepth >= 0, "recalcNestDepth = %d", recalcNestDepth);
    recalcNestDepth = 0;
  }
}

// Changes outside a recalculation pass silently. Inside one the change is logged, with the node
// being computed if it is known, but it isn't undone.
void ObservablesGraph::notifyGraphChanged()
{
  if (recalcNestDepth <= 0)
    return;
  String msg(framemem_ptr());
  if (!currentRecalcNode.isValid())
    msg.printf(0, "FRP graph %p changed during graph computation\nMove side-effects to subscriber", (const void *)this);
  else
  {
    String info(framemem_ptr());
    fillInfo(currentRecalcNode, info);
    msg.printf(0, "FRP graph %p changed during recalc of %s\nMove side-effects to subscriber", (const void *)this,
      info.str());
  }
  logerr_graph_error(vm, msg.str());
}

bool WatchedHandle::getDeferred() const
{
  const NodeSlot *s = graph ? graph->slot(id) : nullptr;
  return s && s->has(NODE_DEFERRED);
}

void WatchedHandle::setDeferred(bool value)
{
  NodeSlot *s = graph ? graph->slot(id) : nullptr;
  if (!s)
    return;
  s->set(NODE_DEFERRED, value);
  // The need depends on the deferred flag, so it is worked out again at once and carried on to the
  // sources where it changed.
  graph->updateNeedImmediate(id);
}

bool ComputedHandle::getUsed() const
{
  const NodeSlot *s = graph ? graph->slot(id) : nullptr;
  return s && s->has(NODE_CONSUMED);
}

uint32_t WatchedHandle::getTimeChangeReq() const
{
  const NodeSlot *s = graph ? graph->slot(id) : nullptr;
  return s ? s->timeChangeReq : 0;
}

uint32_t WatchedHandle::getTimeChanged() const
{
  const NodeSlot *s = graph ? graph->slot(id) : nullptr;
  return s ? s->timeChanged : 0;
}

bool WatchedHandle::checkMutationAllowed(HSRAVODIZVM cvm) const
{
  if (!graph || !graph->isAlive(id))
    return true;
  // A binary search, so the white list has to stay sorted by node index. Comparing the index alone
  // is enough because the id was found alive above.
  const ObservablesGraph::WhiteListEntry *e = std::lower_bound(graph->mutatorWhiteList.begin(),
    graph->mutatorWhiteList.end(), id.index,
    [](const ObservablesGraph::WhiteListEntry &a, uint32_t i) { return a.index < i; });
  if (e != graph->mutatorWhiteList.end() && e->index == id.index)
  {
    static const char *const refused =
      "Trying to modify Observable with restricted access (check whiteListMutatorClosure() calls to fix this)";
    const SQInteger top = sq_gettop(cvm);
    // No calling script frame, or a native that calls the mutator: refused with the same error.
    HSQOBJECT callee{};
    if (SQ_SUCCEEDED(sq_getcallee(cvm)))
      sq_getstackobj(cvm, -1, &callee);
    sq_settop(cvm, top);
    bool listed = false;
    // Compared by closure pointer, so another closure made from the same source isn't accepted. An
    // empty callee isn't a closure and stays unlisted.
    if (callee._type == OT_CLOSURE)
      for (const HSQOBJECT &c : e->closures)
        listed = listed || (c._type == OT_CLOSURE && c._unVal.pClosure == callee._unVal.pClosure);
    if (!listed)
    {
      // The error is already set on the VM here, so on false the caller only has to report
      // failure.
      sq_throwerror(cvm, refused);
      return false;
    }
  }
  // Only logged: the mutation is still allowed, unlike one that the white list refuses.
  if (graph->subscriberValidationActive)
    logerr_graph_error(cvm,
      "Trying to modify Watched from subscriber, use subscribe_with_nasty_disregard_of_frp_update() for this");
  return true;
}
} // namespace sqfrp
