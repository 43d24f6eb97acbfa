// Watchers, subscribers, the derived flags needImmediate, consumed and dirtyState, the mutation check and
// the nesting counters.
#include "frp_fixture.h"
#include <gtest/gtest.h>

using namespace sqfrp;
using frptest::RecordingWatcher;
using frptest::ScriptedSource;

using FrpConsumers = FrpFixture;

// A watcher on c2 marks c2 as consumed, and the mark travels up through the sources to c1, which
// has no watcher of its own. The walk ends at w, because a watched node does not carry the flag.
TEST_F(FrpConsumers, WatcherListsHaveNoDuplicatesAndDriveConsumption)
{
  const NodeId w = watched(1);
  const NodeId c1 = computed("function() { return 1 }", {w});
  const NodeId c2 = computed("function() { return 2 }", {c1});
  std::vector<std::string> seen;
  RecordingWatcher a("a", &seen), b("b", &seen);
  graph->subscribeWatcher(c2, &a);
  // Adding the same pointer again is a no-op, so the single unsubscribe further down is enough to
  // empty the list.
  graph->subscribeWatcher(c2, &a);
  EXPECT_EQ(slot(c2).watchers.size(), 1u);
  EXPECT_TRUE(slot(c2).has(NODE_CONSUMED) && slot(c1).has(NODE_CONSUMED));
  EXPECT_FALSE(slot(w).has(NODE_CONSUMED)) << "watched nodes never carry the flag";

  graph->unsubscribeWatcher(c2, &b); // absent: the flags are recomputed all the same
  EXPECT_TRUE(slot(c2).has(NODE_CONSUMED));
  // With its last consumer gone c2 loses the flag, and c1 loses it too, since c2 was its only
  // reason to be consumed.
  graph->unsubscribeWatcher(c2, &a);
  EXPECT_FALSE(slot(c2).has(NODE_CONSUMED) || slot(c1).has(NODE_CONSUMED));

  // The null pointer trips the assert, which the fixture collects instead of stopping the test, so
  // the call carries on and has to return without adding an entry.
  graph->subscribeWatcher(c2, nullptr);
  EXPECT_EQ(takeAsserts(), std::vector<std::string>{"watcher"});
  EXPECT_TRUE(slot(c2).watchers.empty());
}

TEST_F(FrpConsumers, FailingWatcherIsLoggedAndTheOthersAreStillCalled)
{
  const NodeId w = watched(1);
  std::vector<std::string> seen;
  RecordingWatcher a("a", &seen), b("b", &seen);
  // The failing watcher is put first in the list, so b can only be reached if the walk continues
  // past a failure.
  a.fail = true;
  graph->subscribeWatcher(w, &a);
  graph->subscribeWatcher(w, &b);
  // The results are combined over the whole walk: one failing watcher makes the answer false
  // although b succeeded.
  EXPECT_FALSE(graph->notifyWatchers(w));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(errors("[frp:error] Graph update failed (notifying watcher)\n"), 1);

  seen.clear();
  // The node is deferred, so setValue only stores and queues and still returns true. The watcher's
  // failure comes out of updateDeferred, which is where the notification runs.
  EXPECT_TRUE(graph->setValue(w, Sqbind::Object(SQObjectPtr(SQInteger(2)), v)));
  EXPECT_FALSE(graph->updateDeferred());
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(errors("Graph update failed (notifying watcher)"), 1);
}

TEST_F(FrpConsumers, WatchersChangedDuringTheWalkApplyAfterIt)
{
  const NodeId w = watched(1);
  std::vector<std::string> seen;
  RecordingWatcher a("a", &seen), b("b", &seen), late("late", &seen);
  // This callback runs inside notifyWatchers(w) and edits the very list being walked, once by
  // adding and once by removing.
  a.onChange = [&] {
    graph->subscribeWatcher(w, &late);
    graph->unsubscribeWatcher(w, &b);
  };
  graph->subscribeWatcher(w, &a);
  graph->subscribeWatcher(w, &b);
  EXPECT_TRUE(graph->notifyWatchers(w));
  // b was unsubscribed by a before its own turn and is called all the same, while late is not
  // called yet. A watcher therefore has to stay valid until the walk that began with it has ended.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"})) << "the walk runs over the list as it began";
  // Each of the two edits made during the walk trips the assert once, yet neither is dropped.
  EXPECT_EQ(takeAsserts(), (std::vector<std::string>{"!s->isIteratingWatchers", "!s->isIteratingWatchers"}));
  // Left in place, the callback would edit the list again during the second walk and raise further
  // asserts.
  a.onChange = nullptr;
  seen.clear();
  EXPECT_TRUE(graph->notifyWatchers(w));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "late"}));
}

TEST_F(FrpConsumers, ImmediacyFollowsTheNonDeferredDependents)
{
  const NodeId w = watched(1);
  const NodeId c = computed("function() { return 1 }", {w});
  const NodeId d1 = computed("function() { return 2 }", {c});
  const NodeId d2 = computed("function() { return 3 }", {c});
  ComputedHandle h1, h2;
  h1.graph = h2.graph = graph;
  h1.id = d1;
  h2.id = d2;
  // Making d1 and d2 immediate marks their source c and then w, the source of c. Only the derived
  // NODE_NEED_IMMEDIATE changes there: c keeps its own NODE_DEFERRED setting.
  h1.setDeferred(false);
  h2.setDeferred(false);
  EXPECT_TRUE(slot(c).has(NODE_NEED_IMMEDIATE) && slot(w).has(NODE_NEED_IMMEDIATE));
  EXPECT_TRUE(slot(c).has(NODE_DEFERRED));

  h1.setDeferred(true);
  EXPECT_TRUE(slot(c).has(NODE_NEED_IMMEDIATE)) << "d2 still needs it";
  // Destroying the last non-deferred dependent has the same effect as switching it back to
  // deferred: the flag is recomputed for c and then for w.
  graph->destroyNode(d2);
  EXPECT_FALSE(slot(c).has(NODE_NEED_IMMEDIATE) || slot(w).has(NODE_NEED_IMMEDIATE));
  // These handles were pointed at nodes by hand. Clearing the ids leaves their destructors no node
  // to destroy.
  h1.id = h2.id = NodeId();

  WatchedHandle stale;
  stale.graph = graph;
  // d2 has just been destroyed, so this id is stale: the setter is ignored and the getters answer
  // false and 0.
  stale.id = d2;
  stale.setDeferred(false);
  EXPECT_FALSE(stale.getDeferred());
  EXPECT_EQ(stale.getTimeChanged(), 0u);
  stale.graph = nullptr;
}

TEST_F(FrpConsumers, DirtyMarksReachEachNodeOnce)
{
  // w -> a -> d, w -> b -> d: the shared node is entered once.
  const NodeId w = watched(1);
  const NodeId a = computed("function() { return 1 }", {w});
  const NodeId b = computed("function() { return 2 }", {w});
  const NodeId d = computed("function() { return 3 }", {a, b});
  // The changed node's dependents, direct and indirect, get state 1, so d is marked although it is
  // two steps away from w.
  graph->markDependentsDirty(w);
  EXPECT_EQ(slot(a).dirtyState, 1);
  EXPECT_EQ(slot(b).dirtyState, 1);
  EXPECT_EQ(slot(d).dirtyState, 1);
  // State 2 is set by hand because this marking only writes 1: if the second pass touched d again,
  // the 2 would be overwritten and the check would show it.
  slot(d).dirtyState = 2;
  graph->markDependentsDirty(w);
  EXPECT_EQ(slot(d).dirtyState, 2) << "nodes already dirty are left as they are";
}

TEST_F(FrpConsumers, NativeInvalidationOnlyForAttachedSources)
{
  ScriptedSource src;
  const NodeId n = graph->createNativeComputed(&src);
  const NodeId d = computed("function() { return 1 }", {n});
  const NodeId plain = computed("function() { return 1 }", {});
  // Start from a clean state, so that the 2 expected below can only come from the invalidation.
  slot(n).dirtyState = 0;
  graph->invalidateNativeComputed(n);
  // The invalidated node itself gets 2, while its dependent gets the weaker mark 1, as with any
  // changed source.
  EXPECT_EQ(slot(n).dirtyState, 2);
  EXPECT_EQ(slot(d).dirtyState, 1);

  // This node is computed by a script function and has no native source, so the call leaves it
  // clean.
  graph->invalidateNativeComputed(plain);
  EXPECT_EQ(slot(plain).dirtyState, 0);
  // Detaching also clears the dirty state. After that the node has no source to ask, and later
  // invalidations are ignored.
  graph->detachNativeComputed(n);
  EXPECT_EQ(slot(n).dirtyState, 0);
  graph->invalidateNativeComputed(n);
  EXPECT_EQ(slot(n).dirtyState, 0);
}

TEST_F(FrpConsumers, SubscribersKeepTheNonCheckedGroupFirst)
{
  const NodeId w = watched(1);
  const SQObjectPtr f1 = eval("function(v) {}"), f2 = eval("function(v) {}"), f3 = eval("function(v) {}");
  graph->addScriptSubscriber(w, Sqbind::Function(v, HSQOBJECT{}, f1), false);
  // The last argument true makes f2 non-checked. Although added second, it goes ahead of f1 and
  // f3, so the collected order starts with f2.
  graph->addScriptSubscriber(w, Sqbind::Function(v, HSQOBJECT{}, f2), true);
  graph->addScriptSubscriber(w, Sqbind::Function(v, HSQOBJECT{}, f3), false);
  tmv::Vector<SubscriberCall> out;
  graph->collectScriptSubscribers(w, out);
  ASSERT_EQ(out.size(), 3u);
  // The three functions have the same text, so they are told apart by the closure pointer.
  EXPECT_EQ(out[0].func.GetFunc()._unVal.raw, f2._unVal.raw);
  EXPECT_FALSE(out[0].checked);
  EXPECT_TRUE(out[1].checked && out[2].checked);
  EXPECT_TRUE(out[0].node == w);
  EXPECT_EQ(out[0].value.GetObject()._unVal.nInteger, 1);
}

TEST_F(FrpConsumers, QueueFilledNodeByNodeMovesRarely)
{
  const SQObjectPtr f = eval("function(v) {}");
  std::vector<NodeId> nodes;
  for (int i = 0; i < 2000; i++)
  {
    nodes.push_back(watched(i));
    graph->addScriptSubscriber(nodes.back(), Sqbind::Function(v, HSQOBJECT{}, f), false);
  }
  // One queue is passed to all the calls, and each call appends to what is already there.
  tmv::Vector<SubscriberCall> out;
  int moves = 0;
  for (const NodeId &n : nodes)
  {
    // A change of capacity stands for one move of the buffer. Growth by doubling from 1 to 2048
    // gives 12 changes for 2000 entries, well under the limit of 30, whereas exact sizing would
    // give about 2000.
    const uint32_t capacity = out.capacity();
    graph->collectScriptSubscribers(n, out);
    moves += out.capacity() != capacity;
  }
  ASSERT_EQ(out.size(), 2000u);
  // A buffer sized for every node anew is copied once per node: the queue would cost the square of its length.
  EXPECT_LE(moves, 30);
}

TEST_F(FrpConsumers, UnsubscribeRemovesTheFirstEqualSubscriber)
{
  const NodeId w = watched(1);
  const NodeId c = computed("function() { return 1 }", {w});
  const SQObjectPtr f1 = eval("function(v) {}"), f2 = eval("function(v) {}"), f3 = eval("function(v) {}");
  const SQObjectPtr other = eval("function(v) {}");
  for (const SQObjectPtr &f : {f1, f2, f3})
    graph->addScriptSubscriber(w, Sqbind::Function(v, HSQOBJECT{}, f), true);
  WatchedHandle h;
  h.graph = graph;
  h.id = w;
  // This closure has the same text as the subscribed ones but was never added, so nothing matches.
  // That is not an error: the result is 1, for the one value pushed.
  EXPECT_EQ(ObservablesGraph::unsubscribe(v, &h, other), 1);
  HSQOBJECT back{};
  sq_getstackobj(v, -1, &back);
  EXPECT_EQ(back._unVal.raw, other._unVal.raw) << "the handler comes back, found or not";
  // The native is called directly and not by the VM, so the test has to pop the returned handler
  // itself.
  sq_pop(v, 1);
  EXPECT_EQ(slot(w).scriptSubscribers.size(), 3u);
  EXPECT_EQ(ObservablesGraph::unsubscribe(v, &h, f2), 1);
  sq_pop(v, 1);
  EXPECT_EQ(slot(w).scriptSubscribers.size(), 2u);
  // All three were added as non-checked, so removing f2 takes the count from 3 to 2. The count
  // marks where the non-checked group ends and has to follow each removal.
  EXPECT_EQ(slot(w).nonCheckedSubscriberCount, 2);

  // A script subscriber consumes a computed node just as a watcher does, and removing the last one
  // clears the flag again.
  graph->addScriptSubscriber(c, Sqbind::Function(v, HSQOBJECT{}, f1), false);
  EXPECT_TRUE(slot(c).has(NODE_CONSUMED));
  h.id = c;
  EXPECT_EQ(ObservablesGraph::unsubscribe(v, &h, f1), 1);
  sq_pop(v, 1);
  EXPECT_FALSE(slot(c).has(NODE_CONSUMED));

  // The slot is right but the generation is not, so the handle is stale and the native returns a
  // negative result, as it does for a handle without a graph and for a null handle.
  h.id = NodeId{c.index, c.generation + 1};
  EXPECT_LT(ObservablesGraph::unsubscribe(v, &h, f1), 0);
  h.graph = nullptr;
  EXPECT_LT(ObservablesGraph::unsubscribe(v, &h, f1), 0);
  EXPECT_LT(ObservablesGraph::unsubscribe(v, nullptr, f1), 0);
}

TEST_F(FrpConsumers, NestingCountersRepairUnderflow)
{
  // An exit without a matching enter would take the counter to -1. It is put back to 0 after the
  // assert, so later enter and exit pairs count from the right base.
  graph->onExitRecalc();
  EXPECT_EQ(graph->recalcDepth(), 0);
  graph->onExitTriggerRoot();
  EXPECT_EQ(graph->triggerDepth(), 0);
  EXPECT_EQ(takeAsserts(), (std::vector<std::string>{"recalcNestDepth >= 0", "triggerNestDepth >= 0"}));
}

TEST_F(FrpConsumers, GraphChangesDuringARecalculationAreLogged)
{
  const NodeId w = watched(1);
  bind("W", w);
  // The function makes two graph changes per run, creating a node and destroying it, which is why
  // two messages are expected below.
  const NodeId c = computed("function make_in_compute() { let n = watched(5); destroy(n); return get(W) }", {w});
  EXPECT_EQ(errors("changed during"), 0) << "only the recalculations of a deferred update count";
  record(c, "c");
  EXPECT_TRUE(graph->setValue(w, Sqbind::Object(SQObjectPtr(SQInteger(2)), v)));
  EXPECT_TRUE(graph->updateDeferred());
  EXPECT_EQ(calls(), "[\"c=2\"]");
  EXPECT_EQ(graph->nodeCount(), 2u);
  // The message shows value = 1 because the new result 2 is not stored until the function has
  // returned.
  EXPECT_EQ(errors("changed during recalc of make_in_compute, eval.nut:1, value = 1\nMove side-effects to subscriber"), 2);

  // The depth is raised by hand with no node being recalculated, so the message has no function to
  // name and takes its general form.
  graph->onEnterRecalc();
  watched(2);
  graph->onExitRecalc();
  EXPECT_EQ(errors("changed during graph computation\nMove side-effects to subscriber"), 1);
}

// The mutation check runs inside a native called from script: `check(id)` answers it for a handle of the node.
TEST_F(FrpConsumers, WhiteListAndSubscriberValidation)
{
  static const auto check = [](HSRAVODIZVM vm) -> SQInteger {
    SQInteger raw = 0;
    sq_getinteger(vm, 2, &raw);
    WatchedHandle h;
    h.graph = ObservablesGraph::get_from_vm(vm);
    // The index sits in the low 32 bits and the generation in the high 32: 0x100000003 is index 3,
    // generation 1.
    h.id = NodeId{uint32_t(raw & 0xFFFFFFFF), uint32_t(uint64_t(raw) >> 32)};
    const bool ok = h.checkMutationAllowed(vm);
    // The handle only borrows the node. Without this line its destructor would destroy the node on
    // either way out.
    h.graph = nullptr;
    if (!ok)
      return SQ_ERROR;
    sq_pushbool(vm, SQTrue);
    return 1;
  };
  // The lambda captures nothing, so the unary plus turns it into the plain function pointer that
  // sq_newclosure takes.
  sq_newclosure(v, +check, 0);
  bind("check", v->Top());
  v->Pop();
  const NodeId w = watched(1);
  bind("W", w);
  const SQObjectPtr allowed = eval("function allowed() { return check(W) }");
  const SQObjectPtr refused = eval("function refused() { return check(W) }");
  EXPECT_TRUE(call_value(v, allowed, {}).ok) << "no white list: everybody may";
  // The first entry turns the restriction on: from here a caller must be on the list, so allowed
  // passes and refused does not.
  graph->addMutatorWhiteList(w, allowed);
  EXPECT_TRUE(call_value(v, allowed, {}).ok);
  const MethodResult r = call_value(v, refused, {});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error,
    "Trying to modify Observable with restricted access (check whiteListMutatorClosure() calls to fix this)");

  WatchedHandle fromNative;
  fromNative.graph = graph;
  fromNative.id = w;
  EXPECT_FALSE(fromNative.checkMutationAllowed(v)) << "no calling script frame: refused like any other caller";
  fromNative.graph = nullptr;
  // The refusal is left in the VM as its last error. Reading it pushes a value, which is popped
  // below.
  sq_getlasterror(v);
  const char *lastError = "";
  sq_getstring(v, -1, &lastError);
  EXPECT_STREQ(lastError,
    "Trying to modify Observable with restricted access (check whiteListMutatorClosure() calls to fix this)");
  sq_pop(v, 1);

  // A checked subscriber that mutates while validation is on: logged, allowed.
  graph->setSubscriberValidation(true);
  // The first subscriber is checked and the second non-checked. Both call check(W), but only the
  // checked one is logged, hence the count of 1.
  subscribe(w, "function(v) { check(W) }");
  subscribe(w, "function(v) { check(W) }", true);
  // The white list is already in force for w, so both subscribers have to be on it, or the call
  // would be refused.
  graph->addMutatorWhiteList(w, slot(w).scriptSubscribers[0].GetFunc());
  graph->addMutatorWhiteList(w, slot(w).scriptSubscribers[1].GetFunc());
  EXPECT_TRUE(graph->setValue(w, Sqbind::Object(SQObjectPtr(SQInteger(2)), v)));
  EXPECT_TRUE(graph->updateDeferred());
  EXPECT_EQ(errors("[frp:error] Trying to modify Watched from subscriber, use "
                   "subscribe_with_nasty_disregard_of_frp_update() for this\n"),
    1);
}
