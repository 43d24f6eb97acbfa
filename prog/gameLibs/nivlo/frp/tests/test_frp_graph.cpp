// The graph object, its registration, slots and node lifecycle, owner scopes and shutdown.
#include "frp_fixture.h"
#include <gtest/gtest.h>
#include <sqtable.h>

using namespace sqfrp;
using frptest::RecordingWatcher;

using FrpGraph = FrpFixture;

TEST_F(FrpGraph, RegisteredForItsVmAndInTheProcessList)
{
  EXPECT_EQ(ObservablesGraph::get_from_vm(v), graph);
  // The lookup uses the VM stack and must leave it as it was, since it is called from inside
  // natives that have their arguments there.
  EXPECT_EQ(sq_gettop(v), 0);
  const tmv::Vector<ObservablesGraph *> all = get_all_graphs();
  EXPECT_NE(std::find(all.begin(), all.end(), graph), all.end());

  graph->setName("renamed");
  EXPECT_STREQ(graph->getName(), "renamed");
  // An empty name is kept as no name: getName returns null, and the shutdown messages print it as
  // ''.
  graph->setName("");
  EXPECT_EQ(graph->getName(), nullptr);
  graph->shutdown(true);
  EXPECT_EQ(lines("[FRP] '' graph shutdown (is_closing_vm = 1): 0 nodes total"), 1);
  EXPECT_EQ(lines("[FRP] '' shutdown(closing=1) finished in 0 ms, 0 nodes remaining"), 1);
  delete graph; // after shutdown(true) the VM is not touched again
  // The pointer is cleared so that the deleted graph is not used or deleted a second time.
  graph = nullptr;
}

TEST_F(FrpGraph, UnregistersWhenDeletedWithoutClosingTheVm)
{
  // Here the VM lives on, so deleting the graph has to take its registration out of the VM, or the
  // lookup below would return a dangling pointer.
  graph->shutdown(false);
  delete graph;
  graph = nullptr;
  EXPECT_EQ(ObservablesGraph::get_from_vm(v), nullptr);
  EXPECT_EQ(sq_gettop(v), 0);
  const tmv::Vector<ObservablesGraph *> all = get_all_graphs();
  EXPECT_EQ(std::find(all.begin(), all.end(), graph), all.end());
}

using FrpGraphDeathTest = FrpFixture;
TEST_F(FrpGraphDeathTest, SecondGraphForOneVmIsFatal)
{
  // In this style the death test runs the test program anew in the child process, which is more
  // reliable than a plain fork when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The fixture has already registered a graph for v, so this constructor must end the process.
  EXPECT_DEATH({ ObservablesGraph second(v, "second"); }, "Only one FRP graph per VM is allowed");
}

TEST_F(FrpGraph, DestroyedSlotIsReusedWithTheNextGeneration)
{
  const NodeId a = watched(1);
  const NodeId b = watched(2);
  EXPECT_EQ(graph->nodeCount(), 2u);
  graph->destroyNode(a);
  EXPECT_EQ(graph->nodeCount(), 1u);
  // The freed slot is taken before a new one is added. The index is the same and the generation
  // goes from 0 to 1, which is what makes the old identifier of a recognisable as stale.
  const NodeId c = watched(3);
  EXPECT_EQ(c.index, a.index);
  EXPECT_EQ(c.generation, a.generation + 1);
  EXPECT_FALSE(graph->isAlive(a));

  // The old identifier names nothing for every operation.
  graph->destroyNode(a);
  EXPECT_EQ(value(a), "<null>");
  EXPECT_FALSE(graph->setValue(a, Sqbind::Object(SQObjectPtr(SQInteger(7)), v)));
  EXPECT_FALSE(graph->trigger(a));
  EXPECT_FALSE(graph->triggerRoot(a));
  // This one comes from setValue. trigger and triggerRoot each log their own text, and the plain
  // read of the value logs no counterpart here.
  EXPECT_EQ(errors("[frp:error] Stale NodeId"), 1);
  EXPECT_EQ(errors(std::string("trigger: stale NodeId (index=") + std::to_string(a.index) + ", gen=0)"), 1);
  EXPECT_EQ(errors("triggerRoot: stale NodeId (index="), 1);
  String info;
  graph->fillInfo(a, info);
  EXPECT_STREQ(info.str(), "<stale node>");
  EXPECT_FALSE(graph->nodeHasConsumers(a));
  // No watcher was called, so none failed: a stale identifier gives true here, unlike in trigger.
  EXPECT_TRUE(graph->notifyWatchers(a));
  EXPECT_EQ(value(c), "3");
  EXPECT_EQ(value(b), "2");
  // The second destroyNode(a) did nothing. Had it gone by the index alone, it would have destroyed
  // c, which now lives in that slot.
  EXPECT_EQ(graph->nodeCount(), 2u);
}

TEST_F(FrpGraph, GenerationWrapsAfterTheLastValue)
{
  const NodeId a = watched(1);
  // The last generation is forced by hand, so a no longer names the node, and the destroy call
  // below needs an identifier with the new number.
  slot(a).generation = 0xFFFFFFFFu;
  graph->destroyNode(NodeId{a.index, 0xFFFFFFFFu});
  const NodeId b = watched(2);
  EXPECT_EQ(b.index, a.index);
  // Adding 1 to 0xFFFFFFFF in an unsigned 32-bit number gives 0, so the slot stays usable after
  // the last generation.
  EXPECT_EQ(b.generation, 0u);
}

TEST_F(FrpGraph, HandlesDestroyTheirNodeOnceAndOutliveShutdown)
{
  NativeWatched *early = new NativeWatched;
  early->create(graph, Sqbind::Object(SQObjectPtr(SQInteger(5)), v));
  EXPECT_EQ(early->getValue().GetObject()._unVal.nInteger, 5);
  EXPECT_TRUE(early->setValue(Sqbind::Object(SQObjectPtr(SQInteger(6)), v)));
  EXPECT_EQ(value(early->id), "6");
  {
    // A second handle is put on the same node, then the node is destroyed through the first one.
    // When h leaves the block its identifier is stale and its destructor has nothing to destroy.
    WatchedHandle h;
    h.graph = graph;
    h.id = early->id;
    early->destroy();
  } // the handle of a destroyed node does nothing
  EXPECT_EQ(graph->nodeCount(), 0u);

  NativeWatched bound;
  bound.create(graph, Sqbind::Object(SQObjectPtr(SQInteger(1)), v));
  // Creating on a handle that is already bound trips the assert and then goes on: the handle takes
  // the new node and loses track of the first.
  bound.create(graph, Sqbind::Object(SQObjectPtr(SQInteger(2)), v));
  EXPECT_EQ(takeAsserts(), std::vector<std::string>{"!graph && !id.isValid()"});
  EXPECT_EQ(graph->nodeCount(), 2u) << "the first node stays until shutdown";

  NativeWatched *late = new NativeWatched;
  late->create(graph, Sqbind::Object(SQObjectPtr(SQInteger(3)), v));
  // Shutdown destroys the nodes while bound and late still point at them, so both handles run
  // their destructors with dead identifiers.
  graph->shutdown(true);
  EXPECT_EQ(graph->nodeCount(), 0u);
  delete late; // its node is dead: nothing happens
  EXPECT_EQ(graph->nodeCount(), 0u);
  delete early;
}

TEST_F(FrpGraph, ShutdownKeepingTheVmKeepsWatchedValues)
{
  const NodeId w = watched(str("kept"));
  bind("W", w);
  const NodeId c = computed("function() { return get(W) }", {w});
  subscribe(w, "function(v) {}");
  RecordingWatcher watcher("w", nullptr);
  std::vector<std::string> seen;
  watcher.log = &seen;
  graph->subscribeWatcher(w, &watcher);
  EXPECT_TRUE(slot(w).has(NODE_NEED_IMMEDIATE) == false);

  // When the VM stays open, script may still read its observables: computed nodes are destroyed,
  // while watched ones keep their value and lose their dependents, watchers and subscribers.
  graph->shutdown(false);
  EXPECT_FALSE(graph->isAlive(c));
  ASSERT_TRUE(graph->isAlive(w));
  EXPECT_EQ(value(w), "\"kept\"");
  EXPECT_TRUE(slot(w).dependents.empty());
  EXPECT_TRUE(slot(w).watchers.empty());
  EXPECT_TRUE(slot(w).scriptSubscribers.empty());
  // With no dependents left, the need for immediate updates rests on the node's own deferred
  // setting alone.
  EXPECT_EQ(slot(w).has(NODE_NEED_IMMEDIATE), !slot(w).has(NODE_DEFERRED));
  EXPECT_EQ(graph->nodeCount(), 1u);
}

TEST_F(FrpGraph, DependentLinksHaveNoDuplicates)
{
  const NodeId w = watched(1);
  const NodeId c = computed("function() { return 1 }", {w});
  // The fixture has already linked c to w when creating it, so this second call finds the link and
  // adds nothing.
  graph->addDependent(w, c);
  EXPECT_EQ(slot(w).dependents.size(), 1u);
  // Links are compared by index and generation together, so an identifier with another generation
  // does not remove the link of c.
  graph->removeDependent(w, NodeId{c.index, c.generation + 1});
  EXPECT_EQ(slot(w).dependents.size(), 1u);
  graph->removeDependent(w, c);
  EXPECT_TRUE(slot(w).dependents.empty());
}

TEST_F(FrpGraph, DestroyingAComputedNodeUpdatesItsSources)
{
  const NodeId w = watched(1);
  bind("W", w);
  const NodeId c1 = computed("function() { return get(W) }", {w});
  bind("C1", c1);
  const NodeId c2 = computed("function() { return get(C1) }", {c1});
  ComputedHandle h2;
  h2.graph = graph;
  h2.id = c2;
  // The immediate setting of c2 is passed on to c1 and from there to w.
  h2.setDeferred(false);
  // Recording subscribes to c2, and that makes both c2 and its source c1 consumed.
  record(c2, "c2");
  EXPECT_TRUE(slot(c1).has(NODE_NEED_IMMEDIATE));
  EXPECT_TRUE(slot(w).has(NODE_NEED_IMMEDIATE));
  EXPECT_TRUE(slot(c1).has(NODE_CONSUMED));
  EXPECT_TRUE(h2.getUsed());

  // The node is first unlinked from c1, then the flags of c1 and w are recomputed without it. w
  // keeps its one dependent, c1, because only the link to c2 is gone.
  graph->destroyNode(c2);
  EXPECT_FALSE(h2.getUsed());
  EXPECT_FALSE(h2.getDeferred());
  EXPECT_TRUE(slot(w).dependents.size() == 1 && slot(c1).dependents.empty());
  EXPECT_FALSE(slot(c1).has(NODE_NEED_IMMEDIATE));
  EXPECT_FALSE(slot(w).has(NODE_NEED_IMMEDIATE));
  EXPECT_FALSE(slot(c1).has(NODE_CONSUMED));
}

TEST_F(FrpGraph, OwnerScopeRecordsNodesAndSubscriptions)
{
  OwnerScope scope;
  scope.immediate = true;
  // While this pointer is set, new nodes and subscriptions are noted in the scope. The scope lives
  // on the test's stack, so the pointer is reset before the scope ends.
  graph->currentOwnerScope = &scope;
  const NodeId w = watched(1);
  const NodeId c = computed("function() { return 1 }", {w});
  const SQObjectPtr fn = eval("function(v) { calls.append(\"s=\" + v) }");
  graph->addScriptSubscriber(w, Sqbind::Function(v, HSQOBJECT{}, fn), false);
  graph->currentOwnerScope = nullptr;
  // The same function is subscribed again outside the scope. It is not recorded, hence the single
  // subscription below.
  graph->addScriptSubscriber(w, Sqbind::Function(v, HSQOBJECT{}, fn), false);

  // The immediate setting of the scope reaches the watched node only: the computed node created in
  // the same scope stays deferred.
  EXPECT_FALSE(slot(w).has(NODE_DEFERRED));
  EXPECT_TRUE(slot(w).has(NODE_NEED_IMMEDIATE) && slot(w).has(NODE_SCOPE_IMMEDIATE));
  EXPECT_TRUE(slot(c).has(NODE_DEFERRED));
  EXPECT_FALSE(slot(c).has(NODE_NEED_IMMEDIATE) || slot(c).has(NODE_SCOPE_IMMEDIATE));
  ASSERT_EQ(scope.nodes.size(), 2u);
  EXPECT_TRUE(scope.nodes[0] == w && scope.nodes[1] == c);
  ASSERT_EQ(scope.subscriptions.size(), 1u);

  std::vector<std::string> seen;
  RecordingWatcher ww("w", &seen), wc("c", &seen);
  graph->subscribeWatcher(w, &ww);
  graph->subscribeWatcher(c, &wc);
  const NodeId other = watched(2);
  // Disposing destroys the recorded nodes, here w before c as the releases show, and empties both
  // lists. The node created after the scope was reset survives.
  graph->disposeOwnerScope(scope);
  EXPECT_EQ(seen, (std::vector<std::string>{"w:release", "c:release"}));
  EXPECT_TRUE(scope.nodes.empty() && scope.subscriptions.empty());
  EXPECT_EQ(graph->nodeCount(), 1u);
  EXPECT_TRUE(graph->isAlive(other));
}

TEST_F(FrpGraph, DisposingAScopeRemovesOnlyTheFirstMatchingSubscriber)
{
  const NodeId w = watched(1);
  const SQObjectPtr fn = eval("function(v) { calls.append(\"s=\" + v) }");
  OwnerScope scope;
  graph->currentOwnerScope = &scope;
  graph->addScriptSubscriber(w, Sqbind::Function(v, HSQOBJECT{}, fn), false);
  graph->currentOwnerScope = nullptr;
  // The same closure is now subscribed twice, once through the scope and once outside it.
  // Disposing may take away just one of them, so the change below gives one "s=2" and not two.
  graph->addScriptSubscriber(w, Sqbind::Function(v, HSQOBJECT{}, fn), false);
  graph->disposeOwnerScope(scope);
  EXPECT_EQ(slot(w).scriptSubscribers.size(), 1u);
  EXPECT_TRUE(graph->setValue(w, Sqbind::Object(SQObjectPtr(SQInteger(2)), v)));
  EXPECT_TRUE(graph->updateDeferred());
  EXPECT_EQ(calls(), "[\"s=2\"]");
}

TEST_F(FrpGraph, NullNativeSourceIsADetachedNode)
{
  // The null source trips the assert, but the node is still created as a native one without a
  // source.
  const NodeId n = graph->createNativeComputed(nullptr);
  EXPECT_EQ(takeAsserts(), std::vector<std::string>{"src"});
  EXPECT_TRUE(slot(n).has2(NODE2_IS_NATIVE));
  bool ok = true;
  // The false result does not stand for a failure: ok stays true, and the node ends up clean with
  // a null value.
  EXPECT_FALSE(graph->recalculate(n, ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(slot(n).dirtyState, 0);
  EXPECT_EQ(value(n), "null");
}

TEST_F(FrpGraph, ImmutableSwitchFreezesStoredValues)
{
  graph->makeAllObservablesImmutable(true);
  // The flag is put on a value as it is stored, so w gets it, while u, created after the switch is
  // off again, does not.
  const NodeId w = watched(SQObjectPtr(SQTable::Create(ss, 0)));
  EXPECT_TRUE(graph->getValue(w).GetObject()._flags & SQOBJ_FLAG_IMMUTABLE);
  graph->makeAllObservablesImmutable(false);
  const NodeId u = watched(SQObjectPtr(SQTable::Create(ss, 0)));
  EXPECT_FALSE(graph->getValue(u).GetObject()._flags & SQOBJ_FLAG_IMMUTABLE);
}

// Chains deeper than any native stack allows: marked, pulled and destroyed by the graph's own work lists.
TEST_F(FrpGraph, LongChainIsMarkedPulledAndDestroyed)
{
  const int depth = 100000;
  const NodeId root = watched(0);
  // The argument is the node's own previous result and not its source's value: null on the first
  // run, giving 1, then 1, giving 2. Each node thus counts its own recalculations, whatever its
  // depth.
  const SQObjectPtr fn = eval("function(prev) { return (prev == null ? 0 : prev) + 1 }");
  NodeId prev = root;
  std::vector<NodeId> chain;
  for (int i = 0; i < depth; i++)
  {
    tmv::Vector<SourceEntry> src;
    src.push_back().id = prev;
    const NodeId c = graph->createComputed(fn, std::move(src), true);
    // createComputed is called directly here, so the link from the source has to be added by hand.
    // Without it no mark from the root would get past this point.
    graph->addDependent(prev, c);
    chain.push_back(c);
    prev = c;
  }
  std::vector<std::string> seen;
  RecordingWatcher leaf("leaf", &seen);
  // One watcher at the far end is enough to make all 100000 computed nodes consumed, up to the
  // first.
  graph->subscribeWatcher(chain.back(), &leaf);
  EXPECT_TRUE(slot(chain.front()).has(NODE_CONSUMED));

  // Deferred: the read of the leaf pulls the whole chain from the leaf up.
  EXPECT_TRUE(graph->setValue(root, Sqbind::Object(SQObjectPtr(SQInteger(1)), v)));
  EXPECT_EQ(value(chain.back()), "1");
  // The creation computed nothing, so the count is exactly one recalculation per node, 100000 in
  // all.
  EXPECT_EQ(graph->getComputedRecalcs(), uint32_t(depth));
  // The read above has already brought the leaf up to date, yet its watcher still has to be told,
  // once, by the deferred update.
  EXPECT_TRUE(graph->updateDeferred());
  EXPECT_EQ(seen, (std::vector<std::string>{"leaf"}));

  // Immediate: marked up the chain and recalculated before trigger returns.
  ComputedHandle h;
  h.graph = graph;
  h.id = chain.back();
  // The setting of the leaf has to travel the whole chain up to the root, which is why trigger
  // below does not wait for a deferred update.
  h.setDeferred(false);
  h.id = NodeId();
  EXPECT_TRUE(slot(root).has(NODE_NEED_IMMEDIATE));
  EXPECT_TRUE(graph->trigger(root));
  EXPECT_EQ(slot(chain.back()).dirtyState, 0);
  EXPECT_EQ(value(chain.back()), "2");
  EXPECT_EQ(seen, (std::vector<std::string>{"leaf", "leaf"}));

  // Destroying the leaf releases its watcher and takes away the only consumer and the only
  // immediate node, so both flags are cleared all the way up.
  graph->destroyNode(chain.back());
  EXPECT_FALSE(slot(chain.front()).has(NODE_CONSUMED));
  EXPECT_FALSE(slot(root).has(NODE_NEED_IMMEDIATE));
  // The rest goes from the far end towards the root. The last element is already destroyed, so the
  // loop starts at 99998.
  for (int i = depth - 2; i >= 0; i--)
    graph->destroyNode(chain[i]);
  EXPECT_EQ(graph->nodeCount(), 1u);
  EXPECT_EQ(seen, (std::vector<std::string>{"leaf", "leaf", "leaf:release"}));
}
