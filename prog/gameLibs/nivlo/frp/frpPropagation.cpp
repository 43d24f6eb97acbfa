// What follows a change: the value stored and compared, the computed nodes below it marked and pulled,
// native watchers and script subscribers told. Every step looks its node up again after script code ran,
// since script code may create nodes (moving the slots) or destroy them.
#include "frpInternal.h"
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <osApiWrappers/tmv_miscApi.h>

namespace sqfrp
{
namespace
{
// Carries a change through the graph by comparing version numbers. setValue and trigger raise a
// node's version, mark its dependents dirty and enter triggerRoot, which either queues the root
// for the deferred update or pulls the immediate nodes below it, then tells native watchers and
// after them script subscribers. pull recalculates a node only if it must, or if a source's
// version differs from the one recorded at the last run. Reads go through ensureUpToDate, which
// uses the same pull but leaves telling others to the deferred queue. Subscriber calls made during
// a run are queued for the run already in progress.
bool same_payload(const HSQOBJECT &a, const HSQOBJECT &b)
{
  return a._type == b._type && a._unVal.raw == b._unVal.raw;
}
} // namespace

// Membership is the flag on the slot, and the queue only remembers the order. A node that is
// already a member, or a stale id, changes nothing.
void ObservablesGraph::deferredInsert(NodeId id)
{
  NodeSlot *s = slot(id);
  if (!s || s->has2(NODE2_IN_DEFERRED_QUEUE))
    return;
  s->set2(NODE2_IN_DEFERRED_QUEUE, true);
  deferredCount++;
  // Entries of members that left are skipped when read; drop them before they pile up.
  if (deferredQueue.size() > 2 * deferredCount + 16)
  {
    uint32_t kept = 0;
    // Compacts in place, keeping the order. With one member the limit is 2 * 1 + 16 = 18, so it
    // runs once 19 entries have gathered. The node being added is left out, as an old entry of it
    // would look live again now that its flag is set.
    for (const NodeId &q : deferredQueue)
      if (const NodeSlot *m = slot(q); m && m->has2(NODE2_IN_DEFERRED_QUEUE) && q != id)
        deferredQueue[kept++] = q;
    deferredQueue.resize(kept);
  }
  deferredQueue.push_back(id);
}

// Clears the flag and the count but leaves the entry in the queue, which saves a search; readers
// skip entries whose flag is off.
void ObservablesGraph::deferredRemove(NodeId id)
{
  if (id.index >= slots.size() || !slots[id.index].has2(NODE2_IN_DEFERRED_QUEUE))
    return;
  slots[id.index].set2(NODE2_IN_DEFERRED_QUEUE, false);
  deferredCount--;
}

void ObservablesGraph::takeDeferredRoots(tmv::Vector<NodeId> &roots)
{
  for (const NodeId &q : deferredQueue)
    if (NodeSlot *s = slot(q); s && s->has2(NODE2_IN_DEFERRED_QUEUE))
    {
      // Clearing the flag on the first hit also drops repeats: a node added, removed and added
      // again can be queued twice but is handed out once.
      s->set2(NODE2_IN_DEFERRED_QUEUE, false);
      roots.push_back(q);
    }
  deferredQueue.clear();
  deferredCount = 0;
}

// Takes a reference for the slot and parks the old value in pendingRelease instead of releasing
// it. Callers finish updating the slot and then call flushPendingRelease, because a release can
// run script code that moves or destroys slots.
void ObservablesGraph::storeValue(NodeSlot &s, const HSQOBJECT &value, bool immutable)
{
  HSQOBJECT old = s.value;
  s.value = value;
  if (ISREFCOUNTED(s.value._type))
    sq_addref_refcounted(vm, &s.value);
  // The flag is set on the slot's copy of the handle, so the caller's own handle stays as it was.
  if (immutable)
    s.value._flags |= SQOBJ_FLAG_IMMUTABLE;
  // Released last: nothing of the slot is read after it.
  pendingRelease.push_back(old);
}

// Storing an equal value succeeds without a new version or any notification; only the time of the
// request moves. A stale id is an error and gives false.
bool ObservablesGraph::setValue(NodeId id, const Sqbind::Object &value)
{
  NodeSlot *s = slot(id);
  if (!s)
  {
    logerr_graph_error(vm, "Stale NodeId");
    return false;
  }
  s->timeChangeReq = uint32_t(frp_clock().msec());
  if (sq_obj_is_equal(vm, &s->value, &value.GetObject()))
    return true;
  storeValue(*s, value.GetObject(), allObservablesImmutable);
  s->version++;
  s->timeChanged = s->timeChangeReq;
  // `s` must not be used from here on; the steps below work from the id.
  flushPendingRelease();
  markDependentsDirty(id);
  return triggerRoot(id);
}

// Announces a change without storing a value, for instance after a table was altered in place,
// where setValue would find the value equal. The new version is what makes dependents see a
// difference.
bool ObservablesGraph::trigger(NodeId id)
{
  NodeSlot *s = slot(id);
  if (!s)
  {
    logerr_graph_error(vm, frame_string("trigger: stale NodeId (index=%u, gen=%u)", id.index, id.generation).str());
    return false;
  }
  s->version++;
  markDependentsDirty(id);
  return triggerRoot(id);
}

bool ObservablesGraph::triggerRoot(NodeId id)
{
  NodeSlot *s = slot(id);
  if (!s)
  {
    logerr_graph_error(vm, frame_string("triggerRoot: stale NodeId (index=%u, gen=%u)", id.index, id.generation).str());
    return false;
  }
  // A node cannot be triggered again while its own trigger is running; this stops endless
  // recursion through code that writes back to the root.
  if (s->has(NODE_IN_TRIGGER))
  {
    logerr_graph_error(vm, "Trigger root: already in trigger - probably side effect in Computed");
    return false;
  }
  // Records which subscriber's node led to this change; the id is invalid when no subscriber is
  // running.
  s->causeNode = currentSubscriberNode;
  // Only logged: the trigger goes on even though a compute function caused it.
  if (currentRecalcNode.isValid())
  {
    String root(framemem_ptr()), recalc(framemem_ptr());
    fillInfo(id, root);
    fillInfo(currentRecalcNode, recalc);
    logerr("%s triggered during recalc of %s", root.str(), recalc.str());
  }
  const int64_t started = frp_clock().refTicks();
  onEnterTriggerRoot();
  s->set(NODE_IN_TRIGGER, true);
  bool result = true;
  NodeList changed;
  if (!s->has(NODE_NEED_IMMEDIATE))
  {
    deferredInsert(id);
    // The root is not passed, as its subscribers wait for the deferred update; the call still runs
    // whatever is already queued.
    result = callScriptSubscribers(NodeId(), changed);
  }
  else
  {
    // First collects everything reachable, then pulls. The mark keeps a shared node from being
    // listed twice: with A feeding B and C, and both feeding D, D is listed once.
    NodeList downstream, stack;
    stack.push_back(id);
    while (!stack.empty())
    {
      const NodeId n = stack.back();
      stack.pop_back();
      const NodeSlot *ns = slot(n);
      if (!ns)
        continue;
      for (const NodeId &d : ns->dependents)
        if (NodeSlot *ds = slot(d); ds && !ds->has2(NODE2_VISIT_MARK))
        {
          ds->set2(NODE2_VISIT_MARK, true);
          downstream.push_back(d);
          stack.push_back(d);
        }
    }
    for (const NodeId &d : downstream)
    {
      const NodeSlot *ds = slot(d);
      // Both slots are looked up on every round, since the previous pull may have run compute
      // functions.
      const NodeSlot *rs = slot(id);
      // Pulls only dirty nodes that somebody consumes and that need the value at once, either
      // themselves or through the root's scope. The others stay dirty until they are read or
      // pulled later.
      if (ds && ds->dirtyState != 0 && ds->has(NODE_CONSUMED) &&
          (ds->has(NODE_NEED_IMMEDIATE) || (rs && rs->has(NODE_SCOPE_IMMEDIATE))))
        pull(d, changed);
    }
    for (const NodeId &d : downstream)
      if (NodeSlot *ds = slot(d))
        ds->set2(NODE2_VISIT_MARK, false);
    result = isAlive(id) ? notifyWatchers(id) : true;
    // The call stands left of && so that every changed node's watchers are told even after an
    // earlier one failed.
    for (const NodeId &c : changed)
      result = notifyWatchers(c) && result;
    const NodeSlot *rs = slot(id);
    // Asked again because the watchers just called may have destroyed the root or changed its
    // flags.
    const bool immediate = rs && rs->has(NODE_NEED_IMMEDIATE);
    result = callScriptSubscribers(immediate ? id : NodeId(), changed) && result;
  }
  if (NodeSlot *rs = slot(id))
    rs->set(NODE_IN_TRIGGER, false);
  onExitTriggerRoot();
  usecTrigger += uint32_t(frp_clock().usecSince(started));
  return result;
}

// Brings a node up to date, sources first, with an explicit stack so that a long chain does not
// use up the native one. Nodes whose value changed are appended to `changed`, sources ahead of the
// nodes that read them. The result tells whether the root itself changed.
bool ObservablesGraph::pull(NodeId root, tmv::Vector<NodeId> &changed)
{
  // One frame per node being pulled: `next` is the source to look at, `childPending` that the source at
  // `next` was being pulled.
  struct Frame
  {
    NodeId id;
    uint32_t next;
    bool childPending;
  };
  tmv::Vector<Frame> stack(framemem_ptr());
  bool result = false;

  // Starts the pull of id: false when it finishes at once (its result in `result`).
  auto enter = [&](NodeId id) -> bool {
    NodeSlot *s = slot(id);
    if (!s || s->dirtyState == 0)
    {
      result = false;
      return false;
    }
    // Meeting a node that is still on the stack means it depends on itself. Marking it clean ends
    // the descent there.
    if (s->has2(NODE2_IS_PULLING))
    {
      String info(framemem_ptr());
      fillInfo(id, info);
      logerr("[FRP] Circular dependency detected during pull: %s", info.str());
      s->dirtyState = 0;
      result = false;
      return false;
    }
    s->set2(NODE2_IS_PULLING, true);
    stack.push_back(Frame{id, 0, false});
    return true;
  };

  if (!enter(root))
    return result;
  while (!stack.empty())
  {
    Frame &f = stack.back();
    const NodeId id = f.id;
    NodeSlot *s = slot(id);
    if (!s)
    {
      stack.pop_back();
      result = false;
      continue;
    }
    // State 2 means the node must be recalculated. With any other dirty state its sources are
    // checked first: if A goes from 1 to 2 and B computes A > 0, B's version stays the same and a
    // node reading only B is not run.
    bool recalc = s->dirtyState == 2;
    bool descended = false;
    while (!recalc && f.next < s->sources.size())
    {
      const NodeId src = s->sources[f.next].id;
      const NodeSlot *ss = slot(src);
      if (!f.childPending && ss && ss->has(NODE_IS_COMPUTED))
      {
        f.childPending = true;
        // Success pushes a frame and may move the stack's storage, leaving `f` dangling, so the
        // loop is left at once. The parent resumes later with childPending set and goes straight
        // to comparing versions.
        if (enter(src))
        {
          descended = true;
          break;
        }
        s = slot(id); // the slot records may have moved in a nested pull
        ss = slot(src);
      }
      f.childPending = false;
      if (ss && uint32_t(ss->version) != s->sources[f.next].version)
      {
        s->dirtyState = 2;
        s->causeNode = src;
        // Starts at 1 for the source just found. Sources further along may not have been pulled
        // yet, so they count only if their version already differs.
        uint32_t count = 1;
        for (const SourceEntry &e : s->sources)
          if (e.id != src)
            if (const NodeSlot *o = slot(e.id); o && uint32_t(o->version) != e.version)
              count++;
        // Saturates instead of wrapping: 300 changed sources are stored as 255, not 44.
        s->changedSourceCount = uint8_t(count > 255 ? 255 : count);
        recalc = true;
        break;
      }
      f.next++;
    }
    if (descended)
      continue;
    if (!recalc)
    {
      // No source changed, so the node becomes clean without running its function. Its version
      // stays, which spares the nodes reading it as well.
      s->set2(NODE2_IS_PULLING, false);
      s->changedSourceCount = 0;
      s->dirtyState = 0;
      stack.pop_back();
      result = false;
    }
    else
    {
      bool ok = true;
      const bool r = recalculate(id, ok);
      stack.pop_back(); // `f` is gone from here on
      if (NodeSlot *after = slot(id))
      {
        if (r)
          changed.push_back(id);
        after->set2(NODE2_IS_PULLING, false);
      }
      result = r;
    }
  }
  return result;
}

// Runs the node's native source or script closure and stores the result if it differs. Returns
// true only when the version was raised; `ok` turns false when no value came back.
bool ObservablesGraph::recalculate(NodeId id, bool &ok)
{
  NodeSlot *s = slot(id);
  if (!s)
    return false;
  if (s->has2(NODE2_IS_NATIVE) && !s->nativeSource)
  {
    s->dirtyState = 0;
    return false;
  }
  // Saved and put back because a compute function can read another computed node and so
  // recalculate it in the middle of this run.
  const NodeId prevRecalc = currentRecalcNode;
  currentRecalcNode = id;
  const int64_t started = frp_clock().refTicks();
  bool hasValue = false, forced = false;
  Sqbind::Object newValue;
  const SQInteger top = sq_gettop(vm);
  if (s->has2(NODE2_IS_NATIVE))
  {
    const int r = s->nativeSource->computeValue(vm);
    // The value is expected on top of the stack, so a source that pushed nothing counts as having
    // given none.
    if (r != INativeComputedSource::VALUE_FAILED && sq_gettop(vm) > top)
    {
      HSQOBJECT o{};
      hasValue = SQ_SUCCEEDED(sq_getstackobj(vm, -1, &o));
      // Holds a reference of its own, needed because the sq_settop below removes the value from
      // the stack.
      if (hasValue)
        newValue = Sqbind::Object(o, vm);
      forced = r == INativeComputedSource::VALUE_FORCED;
    }
  }
  else
  {
    const HSQOBJECT func = s->computeFunc;
    const bool takesPrev = s->has2(NODE2_TAKES_PREV_VALUE);
    sq_pushobj(vm, func);
    sq_pushnull(vm);
    if (takesPrev)
      sq_pushobj(vm, s->value);
    // The argument count includes `this`, the null pushed above: 1 for a plain function, 2 for one
    // that also takes its previous value.
    if (SQ_SUCCEEDED(sq_call(vm, takesPrev ? 2 : 1, SQTrue, SQTrue)))
    {
      HSQOBJECT o{};
      hasValue = SQ_SUCCEEDED(sq_getstackobj(vm, -1, &o));
      if (hasValue)
        newValue = Sqbind::Object(o, vm);
    }
    else
    {
      sq_settop(vm, top);
      Sqbind::detail::report_call_failure(vm, func);
    }
  }
  sq_settop(vm, top);
  currentRecalcNode = prevRecalc;
  s = slot(id);
  if (!s)
    return false;
  s->dirtyState = 0;
  // Done before looking at the result, so a function that failed is also clean and is not run
  // again until something marks it dirty.
  for (SourceEntry &e : s->sources)
    if (const NodeSlot *src = slot(e.id))
      e.version = uint32_t(src->version);
  const int elapsed = frp_clock().usecSince(started);
  (s->has(NODE_CONSUMED) ? usecUsedComputed : usecUnusedComputed) += uint32_t(elapsed);
  computedRecalcs++;
  if (elapsed > SLOW_COMPUTED_USEC && tsg_app_active)
  {
    String info(framemem_ptr());
    fillInfo(id, info);
    logwarn("slow Computed (%dus): %s", elapsed, info.str());
  }
  if (!hasValue)
  {
    ok = false;
    return false;
  }
  s->timeChangeReq = uint32_t(frp_clock().msec());
  const HSQOBJECT &nv = newValue.GetObject();
  // The very same object came back. Only a forced native result counts as a change then, which
  // lets a source alter its object in place and still have it announced.
  if (same_payload(nv, s->value))
  {
    if (!forced)
      return false;
    s->version++;
    s->timeChanged = s->timeChangeReq;
    return true;
  }
  // A newly built but equal table or array keeps the old object and version, so dependents are not
  // recalculated for it.
  if (!forced && sq_fast_equal_by_value_deep(&s->value, &nv, 1))
    return false;
  // Computed results are immutable in every case, whereas setValue follows the graph's switch.
  storeValue(*s, nv, true);
  s->version++;
  s->timeChanged = s->timeChangeReq;
  flushPendingRelease();
  return true;
}

// No watcher or subscriber is called from a read. Nodes that changed on the way are put into the
// deferred queue instead.
void ObservablesGraph::ensureUpToDate(NodeId id)
{
  const NodeSlot *s = slot(id);
  if (!s || s->dirtyState == 0)
    return;
  NodeList changed;
  pull(id, changed);
  for (const NodeId &c : changed)
    deferredInsert(c);
}

Sqbind::Object ObservablesGraph::getValue(NodeId id)
{
  const NodeSlot *s = slot(id);
  if (!s)
    return Sqbind::Object();
  if (s->has(NODE_IS_COMPUTED))
  {
    ensureUpToDate(id);
    // The compute function may have destroyed the node or moved the slots, so the old pointer
    // cannot be used.
    if ((s = slot(id)) == nullptr)
      return Sqbind::Object();
  }
  return Sqbind::Object(s->value, vm);
}

void ObservablesGraph::dropCalls(tmv::Vector<SubscriberCall> &calls)
{
  // Moved out first: releasing a closure may run script code that queues calls again.
  tmv::Vector<SubscriberCall> dropped(std::move(calls));
  // Gives the caller's vector a fresh empty state on the same allocator before anything is
  // released, so calls queued by a release go into a usable vector.
  calls = tmv::Vector<SubscriberCall>(dropped.get_allocator());
  dropped.clear();
}

bool ObservablesGraph::callSubscriber(const SubscriberCall &call)
{
  HSRAVODIZVM cvm = call.func.GetVM();
  G_ASSERT_TEXT(cvm, "vm");
  if (!cvm)
    return false;
  const SQInteger top = sq_gettop(cvm);
  sq_pushobj(cvm, call.func.GetFunc());
  // The environment serves as `this`, so the 2 passed to sq_call stands for it and the value. No
  // return value is requested.
  sq_pushobj(cvm, call.func.GetEnv());
  sq_pushobj(cvm, call.value.GetObject());
  const bool ok = SQ_SUCCEEDED(sq_call(cvm, 2, SQFalse, SQTrue));
  sq_settop(cvm, top);
  if (!ok)
    Sqbind::detail::report_call_failure(cvm, call.func.GetFunc());
  return ok;
}

// Queues the calls for the root and the changed nodes, then runs the queue batch by batch until it
// is empty. `changed` is emptied on the way. An invalid root adds nothing.
bool ObservablesGraph::callScriptSubscribers(NodeId root, tmv::Vector<NodeId> &changed)
{
  if (root.isValid())
    collectScriptSubscribers(root, subscriberCallsQueue);
  for (const NodeId &c : changed)
    collectScriptSubscribers(c, subscriberCallsQueue);
  changed.clear();
  if (subscriberCallsQueue.size() > uint32_t(MAX_QUEUED_SUBSCRIBER_CALLS))
  {
    dumpSubscribersQueue(subscriberCallsQueue);
    logerr_graph_error(vm, frame_string("Max subscribers queue length exceeded (current size = %d), see log for details",
                             int(subscriberCallsQueue.size()))
                             .str());
    dropCalls(subscriberCallsQueue);
    return false;
  }
  if (int(subscriberCallsQueue.size()) > maxSubscriberQueueLength)
    maxSubscriberQueueLength = int(subscriberCallsQueue.size());
  // If a subscriber of A sets B, the nested call ends here with true, and B's subscribers run
  // after the rest of A's batch. A failure in them shows in the outer run's result, not in the
  // nested one.
  if (!curSubscriberCalls.empty())
    return true; // a run further up the stack picks the calls up
  const int64_t started = frp_clock().refTicks();
  bool result = true;
  while (!subscriberCallsQueue.empty())
  {
    G_ASSERT_TEXT(triggerNestDepth > 0, "triggerNestDepth > 0");
    G_ASSERT_TEXT(curSubscriberCalls.empty(), "curSubscriberCalls.empty()");
    // After the swap the queue is empty and takes the calls made by this batch, which form the
    // next one.
    curSubscriberCalls.swap(subscriberCallsQueue);
    // Adds up over batches, so it also catches subscribers that keep triggering each other with
    // short batches that never reach the queue limit.
    subscriberCallsInTriggerRoot += curSubscriberCalls.size();
    if (subscriberCallsInTriggerRoot > MAX_SUBSCRIBER_CALLS_IN_TRIGGER_ROOT)
    {
      logerr_graph_error(vm,
        frame_string("Subscribers calls count exceeded (%d), see log for details", int(subscriberCallsInTriggerRoot)).str());
      dumpSubscribersQueue(curSubscriberCalls);
      dumpSubscribersQueue(subscriberCallsQueue);
      dropCalls(curSubscriberCalls);
      dropCalls(subscriberCallsQueue);
      result = false;
      break;
    }
    // Indexed: calls made meanwhile go to the other vector, this one does not move.
    for (uint32_t i = 0; i < curSubscriberCalls.size(); i++)
    {
      const SubscriberCall &call = curSubscriberCalls[i];
      currentSubscriberNode = call.node;
      subscriberValidationActive = call.checked && subscriberValidationEnabled;
      // Set anew before each call, so a limit changed during one call does not carry over to the
      // next.
      curSubscriberMaxUsec = slowSubscriberThresholdUsec;
      const int64_t callStart = frp_clock().refTicks();
      if (!callSubscriber(call))
        result = false;
      else
        accountSlowSubscriber(curSubscriberCalls[i], frp_clock().usecSince(callStart));
    }
    // Restores the state outside a subscriber before the batch is released, so code run by that
    // release is not taken for the last subscriber.
    subscriberValidationActive = false;
    curSubscriberMaxUsec = 0xFFFFFFFFu;
    currentSubscriberNode = NodeId();
    dropCalls(curSubscriberCalls);
  }
  usecSubscribers += uint32_t(frp_clock().usecSince(started));
  return result;
}
} // namespace sqfrp
