// Change propagation: storing and comparing values, pulling computed nodes, immediate and deferred
// notification, and the failures of compute functions, native sources and subscribers.
#include "frp_fixture.h"
#include <gtest/gtest.h>
#include <osApiWrappers/tmv_miscApi.h>
#include <sqarray.h>
#include <sqtable.h>

using namespace sqfrp;
using frptest::FakeClock;
using frptest::RecordingWatcher;
using frptest::ScriptedSource;

using FrpPropagation = FrpFixture;

namespace
{
// Both overloads build the argument that setValue takes. They share a name, so a test can pass a
// bare integer or an evaluated script value in the same way.
Sqbind::Object obj(HSRAVODIZVM v, const SQObjectPtr &o) { return Sqbind::Object(o, v); }
Sqbind::Object obj(HSRAVODIZVM v, SQInteger i) { return Sqbind::Object(SQObjectPtr(i), v); }
} // namespace

// Each row sets a value on a fresh node and separates two records: the time of the request moves
// on every set, while the version, the change time and the subscriber call follow only from a real
// difference. Numbers compare across integer and float, so 5 and 5.0 are equal, but true and 1 are
// not, nor are null and false.
TEST_F(FrpPropagation, EqualValuesChangeNothing)
{
  // One table under a name lets the T to T row store the same object again. The row with {} makes
  // a second empty table, which counts as a change because tables are compared by identity here,
  // not by content.
  bind("T", SQObjectPtr(SQTable::Create(ss, 0)));
  const struct
  {
    const char *initial, *next;
    bool changes;
  } cases[] = {
    {"5", "5", false},
    {"5", "5.0", false},
    {"\"a\"", "\"a\"", false},
    {"T", "T", false},
    {"T", "{}", true},
    {"true", "1", true},
    {"5", "6", true},
    {"null", "false", true},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(std::string(c.initial) + " -> " + c.next);
    const NodeId w = watched(eval(c.initial));
    subscribe(w, "function(v) { calls.append(\"changed\") }");
    // Moves the clock 5 ms past the node's creation. Without the gap the request time and the
    // creation time would be the same number, and the timeChanged check could not tell a change
    // from no change.
    FakeClock::advance(5000);
    const uint32_t created = slot(w).timeChanged;
    EXPECT_TRUE(graph->setValue(w, obj(v, eval(c.next))));
    EXPECT_EQ(slot(w).timeChangeReq, uint32_t(FakeClock::nowUsec / 1000));
    EXPECT_EQ(slot(w).version, c.changes ? 1 : 0);
    EXPECT_EQ(slot(w).timeChanged, c.changes ? slot(w).timeChangeReq : created);
    EXPECT_TRUE(graph->updateDeferred());
    EXPECT_EQ(calls(), c.changes ? "[\"changed\"]" : "[]");
    graph->destroyNode(w);
  }
}

TEST_F(FrpPropagation, DeferredChangesNotifyOnceInTheNextUpdate)
{
  const NodeId w = watched(1);
  bind("W", w);
  const NodeId c = computed("function() { return get(W) * 10 }", {w});
  record(w, "w");
  record(c, "c");
  EXPECT_TRUE(graph->setValue(w, obj(v, 2)));
  EXPECT_EQ(value(c), "20") << "a read recalculates at once";
  EXPECT_EQ(calls(), "[]");
  EXPECT_TRUE(graph->setValue(w, obj(v, 3)));
  EXPECT_TRUE(graph->setValue(w, obj(v, 4)));
  // Three sets leave two entries, so setting a node that is already queued adds nothing.
  EXPECT_EQ(graph->deferredQueueSize(), 2u);
  EXPECT_TRUE(graph->updateDeferred());
  // The calls carry the values at the time of the update: w went 2, 3, 4, so its subscriber sees 4
  // and c gives 4 * 10 = 40. The intermediate values are lost to subscribers. The computed node's
  // call comes ahead of the call of its source.
  EXPECT_EQ(calls(), "[\"c=40\", \"w=4\"]");
  EXPECT_TRUE(graph->updateDeferred());
  EXPECT_EQ(calls(), "[]") << "an update with nothing queued calls nothing";
  // The counter starts again with each update, so the recalculations of the earlier update and
  // read no longer show here.
  EXPECT_EQ(graph->getComputedRecalcs(), 0u);
}

TEST_F(FrpPropagation, ImmediateChangesNotifyBeforeTheSetReturns)
{
  const NodeId w = watched(1);
  bind("W", w);
  const NodeId c = computed("function() { return get(W) * 10 }", {w});
  const NodeId d = computed("function() { return get(W) * 100 }", {w});
  WatchedHandle hw;
  ComputedHandle hc;
  hw.graph = hc.graph = graph;
  hw.id = w;
  hc.id = c;
  hw.setDeferred(false);
  hc.setDeferred(false);
  // The handles are borrowed just to reach setDeferred. Resetting their ids detaches them from w
  // and c, which the rest of the test uses by id through the graph.
  hw.id = hc.id = NodeId();
  record(w, "w");
  record(c, "c");
  record(d, "d");
  EXPECT_TRUE(graph->setValue(w, obj(v, 2)));
  // In immediate mode the source's subscriber runs before the dependent's, the reverse of the
  // order seen in a deferred update.
  EXPECT_EQ(calls(), "[\"w=2\", \"c=20\"]");
  EXPECT_EQ(slot(d).dirtyState, 1) << "a deferred dependent waits for the update";
  EXPECT_TRUE(graph->updateDeferred());
  EXPECT_EQ(calls(), "[\"d=200\"]");
}

// An equal result must cut the chain at the node that produced it: its own subscribers stay silent
// and the nodes below it are not even recalculated.
TEST_F(FrpPropagation, EqualRecalculationsStopPropagation)
{
  const NodeId w = watched(1);
  bind("W", w);
  bind("N", w);
  // Every run builds a new array with the same three elements, so equality here can come only from
  // comparing the contents.
  const NodeId small = computed("function() { let x = get(W); return [1, 2, 3] }", {w});
  const NodeId large = computed("function() { let x = get(N); return array(1025, 0) }", {w});
  bind("S", small);
  const NodeId below = computed("function() { calls.append(\"below\"); return get(S) }", {small});
  subscribe(small, "function(v) { calls.append(\"small\") }");
  subscribe(large, "function(v) { calls.append(\"large\") }");
  subscribe(below, "function(v) { calls.append(\"below-sub\") }");
  // Drops the "below" entry that the first computation wrote, so the later check sees only what
  // the update caused.
  calls();
  EXPECT_TRUE(graph->setValue(w, obj(v, 2)));
  EXPECT_TRUE(graph->updateDeferred());
  EXPECT_EQ(calls(), "[\"large\"]") << "an equal array keeps its version; one over 1024 elements never equals";
  // The two are small and large. The node below is skipped because its source kept its version.
  EXPECT_EQ(graph->getComputedRecalcs(), 2u);
}

TEST_F(FrpPropagation, FailedComputationKeepsTheValueUntilASourceChanges)
{
  const NodeId w = watched(1);
  bind("W", w);
  const NodeId c = computed("function failing() { let x = get(W); if (x == 2) throw \"boom\"; return x }", {w});
  record(c, "c");
  EXPECT_TRUE(graph->setValue(w, obj(v, 2)));
  EXPECT_TRUE(graph->updateDeferred());
  EXPECT_EQ(calls(), "[]");
  // A failure clears the dirty mark just as a success does. If it stayed set, the next update
  // would run the throwing function again and repeat the error every frame.
  EXPECT_EQ(slot(c).dirtyState, 0);
  EXPECT_NE(PrintRecord::errorText().find("Failed to call sravodiz function failing\n"), std::string::npos);
  EXPECT_TRUE(graph->updateDeferred());
  EXPECT_EQ(value(c), "1");
  EXPECT_EQ(graph->getComputedRecalcs(), 0u) << "not retried";
  EXPECT_TRUE(graph->setValue(w, obj(v, 3)));
  EXPECT_TRUE(graph->updateDeferred());
  EXPECT_EQ(calls(), "[\"c=3\"]");
}

// A computed node without consumers is lazy: a change marks it dirty, an update passes it by, and
// the cost is paid at the first read.
TEST_F(FrpPropagation, UnconsumedNodesWaitForTheirNextRead)
{
  const NodeId w = watched(1);
  bind("W", w);
  const NodeId c = computed("function() { return get(W) + 1 }", {w});
  EXPECT_TRUE(graph->setValue(w, obj(v, 5)));
  EXPECT_TRUE(graph->updateDeferred());
  EXPECT_EQ(graph->getComputedRecalcs(), 0u);
  EXPECT_EQ(slot(c).dirtyState, 1);
  EXPECT_EQ(value(c), "6");
  EXPECT_EQ(value(c), "6");
  // Two reads cost one recalculation, since the first clears the dirty mark and the second takes
  // the stored 6.
  EXPECT_EQ(graph->getComputedRecalcs(), 1u);

  // Still dirty when it gains a subscriber: the next update recalculates and notifies it.
  EXPECT_TRUE(graph->setValue(w, obj(v, 7)));
  // These updates use up whatever the set queued while c has no subscriber, so the call checked at
  // the end must come from gaining one.
  EXPECT_TRUE(graph->updateDeferred());
  EXPECT_TRUE(graph->updateDeferred());
  record(c, "c");
  EXPECT_TRUE(graph->updateDeferred());
  EXPECT_EQ(calls(), "[\"c=8\"]");
}

TEST_F(FrpPropagation, CircularPullEnds)
{
  const NodeId a = computed("function ca() { return 1 }", {});
  const NodeId b = computed("function cb() { return 2 }", {a});
  // A computed node is created from sources that already exist, so a cycle cannot be built that
  // way. It is closed by hand in both directions: b becomes a source of a, and a becomes a
  // dependent of b.
  slot(a).sources.push_back().id = b;
  graph->addDependent(b, a);
  // No set has marked these nodes, so the marks are placed by hand to give the pull work on both
  // sides of the cycle.
  slot(a).dirtyState = 1;
  slot(b).dirtyState = 1;
  tmv::Vector<NodeId> changed;
  EXPECT_FALSE(graph->pull(a, changed));
  EXPECT_TRUE(changed.empty());
  EXPECT_EQ(errors("[FRP] Circular dependency detected during pull: ca, eval.nut:1, value = 1"), 1);
  // Giving up must still leave both nodes with no dirty or pulling mark; a leftover pulling mark
  // would make a later pull look circular.
  EXPECT_EQ(slot(a).dirtyState, 0);
  EXPECT_EQ(slot(b).dirtyState, 0);
  EXPECT_FALSE(slot(a).has2(NODE2_IS_PULLING) || slot(b).has2(NODE2_IS_PULLING));
}

// Each update calls the subscriber, whose set queues the node for the next update, so no single
// update loops but the work never ends.
TEST_F(FrpPropagation, SubscriberFeedingItsOwnNodeIsACrossFrameCycle)
{
  const NodeId w = watched(0);
  bind("W", w);
  subscribe(w, "function(v) { set(W, v + 1) }");
  EXPECT_TRUE(graph->setValue(w, obj(v, 1)));
  // The first set stores 1 and nine updates add one each, giving 10. The tenth update reports the
  // cycle with that value, before its own subscriber call stores 11.
  for (int i = 0; i < 9; i++)
    EXPECT_TRUE(graph->updateDeferred());
  EXPECT_EQ(errors("cross-frame cycle"), 0);
  EXPECT_TRUE(graph->updateDeferred());
  // The text is taken before errors() runs, because errors() uses up what it counts; the later
  // zero count relies on that.
  const std::string l = line("cross-frame cycle");
  EXPECT_EQ(errors("[FRP] Observable triggered in 10 consecutive deferred updates - cross-frame cycle: "
                   "<no stack>, <no stack>:-1, value = 10 | caused by: <no stack>, <no stack>:-1, value = 10"),
    1)
    << l;
  for (int i = 0; i < 20; i++)
    EXPECT_TRUE(graph->updateDeferred());
  EXPECT_EQ(errors("cross-frame cycle"), 0) << "reported once per run of the 8-bit counter";
  // Thirty updates in total ran on top of the first value: 1 + 30 = 31. The report does not stop
  // the cycle.
  EXPECT_EQ(value(w), "31");
}

// A set from inside the node's own immediate notification stores its value, 6, but starts no
// second round. The refusal is logged, and the outer set still succeeds.
TEST_F(FrpPropagation, ImmediateSubscriberSettingItsOwnNodeIsNotPropagated)
{
  const NodeId w = watched(1);
  bind("W", w);
  WatchedHandle h;
  h.graph = graph;
  h.id = w;
  h.setDeferred(false);
  h.id = NodeId();
  subscribe(w, "function(v) { calls.append(\"w=\" + v); set(W, v + 1) }");
  EXPECT_TRUE(graph->setValue(w, obj(v, 5)));
  EXPECT_EQ(calls(), "[\"w=5\"]");
  EXPECT_EQ(value(w), "6");
  EXPECT_EQ(errors("[frp:error] Trigger root: already in trigger - probably side effect in Computed\n"), 1);
}

TEST_F(FrpPropagation, QueueOverflowDropsEveryCall)
{
  const NodeId w = watched(1);
  for (int i = 0; i < 201; i++)
    record(w, "w");
  EXPECT_TRUE(graph->setValue(w, obj(v, 2)));
  EXPECT_FALSE(graph->updateDeferred());
  EXPECT_EQ(calls(), "[]");
  EXPECT_EQ(lines("[FRP] subscribers queue dump (201 functions):"), 1);
  // The dump writes a subscriber in one of two forms, so the two counts are added; together they
  // must cover each of the 201 queued calls.
  EXPECT_EQ(lines("* <unknown>, value = 2") + lines("(eval.nut:1), value = 2"), 201);
  EXPECT_EQ(errors("Max subscribers queue length exceeded (current size = 201), see log for details"), 1);

  // One subscriber fewer gives exactly 200, which still passes: the limit is inclusive.
  slot(w).scriptSubscribers.pop_back();
  EXPECT_TRUE(graph->setValue(w, obj(v, 3)));
  EXPECT_TRUE(graph->updateDeferred());
  EXPECT_EQ(graph->getMaxSubscriberQueueLength(), 200);
}

// With immediate nodes, b and c keep setting each other within one setValue, so only the limit on
// calls can end it.
TEST_F(FrpPropagation, RunawaySubscriberChainStops)
{
  const NodeId a = watched(0), b = watched(0), c = watched(0);
  bind("B", b);
  bind("C", c);
  for (NodeId id : {a, b, c})
  {
    WatchedHandle h;
    h.graph = graph;
    h.id = id;
    h.setDeferred(false);
    h.id = NodeId();
  }
  subscribe(a, "function(v) { set(B, 1) }");
  subscribe(b, "function(v) { set(C, v + 1) }");
  subscribe(c, "function(v) { set(B, v + 1) }");
  EXPECT_FALSE(graph->setValue(a, obj(v, 1)));
  // Call 1 is a's and sets b to 1, call 2 is b's and sets c to 2, call 3 is c's and sets b to 3.
  // Call 2000 therefore sets c to 2000, and the 2001st is refused.
  EXPECT_EQ(errors("[frp:error] Subscribers calls count exceeded (2001), see log for details"), 1);
  EXPECT_EQ(lines("[FRP] subscribers queue dump (1 functions):"), 1);
  EXPECT_EQ(lines("[FRP] subscribers queue dump (0 functions):"), 1);
  // The depth must return to zero on the failure path too, or the next set would look like one
  // made inside a propagation.
  EXPECT_EQ(graph->triggerDepth(), 0);
  EXPECT_EQ(value(c), "2000") << "a's call sets b to 1, and call k of b and c sets k";
  slot(a).scriptSubscribers.clear();
  EXPECT_TRUE(graph->setValue(a, obj(v, 2))) << "the graph stays usable";
}

TEST_F(FrpPropagation, SlowSubscribersAreLoggedAndRanked)
{
  const NodeId w = watched(1);
  bind("W", w);
  // The script moves the fake clock by 12000 us during the call, so the measured duration is exact
  // and passes the 10000 us threshold.
  subscribe(w, "function slow(v) { advance(12000) }");
  EXPECT_TRUE(graph->setValue(w, obj(v, 2)));
  EXPECT_TRUE(graph->updateDeferred());
  EXPECT_EQ(errors("slow subscriber call (12000us>10000us): slow (eval.nut:1), subscriber of <no stack>, <no "
                   "stack>:-1, value = 2"),
    1);
  EXPECT_EQ(graph->slowestAllTime()[0].durationUsec, 12000);
  EXPECT_STREQ(graph->slowestAllTime()[0].text.str(), "slow (eval.nut:1)");
  EXPECT_EQ(graph->slowestEpisode()[0].durationUsec, 12000);

  // Allowed to take longer: ranked, not logged. A '%' in a file name stays text.
  slot(w).scriptSubscribers.clear();
  // The 15000 us call is over the general threshold but within the 20000 us it asked for. It still
  // ranks first and pushes the 12000 us call to second place.
  const SQObjectPtr fn = evalSource("return function allowed(v) { may_take(20000); advance(15000) }", "p%s%d.nut");
  graph->addScriptSubscriber(w, Sqbind::Function(v, HSQOBJECT{}, fn), false);
  EXPECT_TRUE(graph->setValue(w, obj(v, 3)));
  EXPECT_TRUE(graph->updateDeferred());
  EXPECT_EQ(errors("slow subscriber call"), 0);
  EXPECT_STREQ(graph->slowestAllTime()[0].text.str(), "allowed (p%s%d.nut:1)");
  EXPECT_EQ(graph->slowestAllTime()[1].durationUsec, 12000);

  graph->setSlowSubscriberThresholdUsec(100);
  slot(w).scriptSubscribers.clear();
  // The name holds conversions that would read missing arguments if the composed text were ever
  // used as a format string.
  const SQObjectPtr pct = evalSource("return function(v) { advance(200) }", "q%s%n.nut");
  graph->addScriptSubscriber(w, Sqbind::Function(v, HSQOBJECT{}, pct), false);
  EXPECT_TRUE(graph->setValue(w, obj(v, 4)));
  EXPECT_TRUE(graph->updateDeferred());
  const std::string l = line("slow subscriber call (200us>100us)");
  // A function without a name is shown by its location in brackets, so the location appears twice:
  // once as the name, once as the place.
  EXPECT_NE(l.find("(q%s%n.nut:1) (q%s%n.nut:1), subscriber of <no stack>, <no stack>:-1, value = 4"), std::string::npos)
    << l;
  EXPECT_EQ(errors("slow subscriber call (200us>100us)"), 1);
}

TEST_F(FrpPropagation, CauseChainNamesTheNodesBehindASlowCall)
{
  const NodeId a = watched(1), b = watched(1);
  bind("A", a);
  bind("B", b);
  const NodeId c = computed("function both() { return get(A) + get(B) }", {a, b});
  subscribe(c, "function slow(v) { advance(11000) }");
  EXPECT_TRUE(graph->setValue(a, obj(v, 2)));
  EXPECT_TRUE(graph->setValue(b, obj(v, 2)));
  EXPECT_TRUE(graph->updateDeferred());
  // Both sources changed before the update, hence two dirty sources and 2 + 2 = 4. They look alike
  // in the text, so the check does not depend on which one the chain follows.
  EXPECT_EQ(errors("subscriber of both, eval.nut:1, value = 4 (2 dirty srcs) <- (?) <no stack>, <no stack>:-1, value = 2"), 1);
}

TEST_F(FrpPropagation, ConsistentlySlowUpdatesAreReportedOnce)
{
  const NodeId w = watched(0);
  subscribe(w, "function burn(v) { advance(2000) }");
  // One slow update: the set must differ from the stored value or burn would not run. That is why
  // each later loop starts from a new range of numbers.
  const auto frame = [&](int i) {
    EXPECT_TRUE(graph->setValue(w, obj(v, i)));
    EXPECT_TRUE(graph->updateDeferred());
  };
  // Fifty-nine slow updates in a row are one short of a report; the loop after the fast update
  // makes sixty and gets it.
  for (int i = 1; i < 60; i++)
    frame(i);
  EXPECT_EQ(errors("consistently slow"), 0);
  EXPECT_TRUE(graph->updateDeferred()); // fast: the count starts again
  for (int i = 100; i < 160; i++)
    frame(i);
  std::string expect = "every FRP update is consistently slow (> 1500 us), last: 2000 us:\n"
                       "     0 us max       0 us avg: RECALC\n"
                       "  2000 us max    2000 us avg: NOTIFYING SUBSCRIBERS\n"
                       "Slowest subscribers during this episode:\n"
                       "Slowest subscribers all-time:\n";
  // The ranking holds calls, not functions, so one subscriber called many times fills all eight
  // places.
  for (int i = 0; i < 8; i++)
    expect += "  2000 us: SUBS burn (eval.nut:1)\n";
  EXPECT_EQ(line("consistently slow"), expect);
  EXPECT_EQ(errors("consistently slow"), 1);
  EXPECT_TRUE(graph->updateDeferred());
  for (int i = 200; i < 330; i++)
    frame(i);
  EXPECT_EQ(errors("consistently slow"), 0) << "never a second time";

  tsg_app_active = false;
  EXPECT_TRUE(graph->updateDeferred());
  for (int i = 400; i < 470; i++)
    frame(i);
  EXPECT_EQ(errors("consistently slow"), 0);
}

TEST_F(FrpPropagation, RecalculatingEverythingNotifiesTheChanged)
{
  const NodeId w = watched(1);
  bind("W", w);
  bind("ticks", SQObjectPtr(SQArray::Create(ss, 0)));
  const NodeId same = computed("function() { calls.append(\"same\"); return get(W) }", {w});
  // The growing array makes each run return a new number, 1 at first and 2 now, while the node
  // named same returns an equal value and its subscriber stays silent.
  const NodeId counter = computed("function() { calls.append(\"counter\"); ticks.append(0); return ticks.len() }", {w});
  const NodeId unused = computed("function() { calls.append(\"unused\"); return 0 }", {w});
  record(same, "same-sub");
  record(counter, "counter-sub");
  calls();
  graph->recalcAllComputedValues();
  EXPECT_EQ(calls(), "[\"same\", \"counter\", \"counter-sub=2\"]");
  // Nothing consumes this node, so it is left marked for its next read instead of being run.
  EXPECT_EQ(slot(unused).dirtyState, 2);
  EXPECT_EQ(graph->triggerDepth(), 0);
}

// The rows build on each other, since each starts from the value the previous one left. Forced
// counts as a change even for an equal 7, compared does so only for a different value, and a
// failure or an answer that pushes nothing keeps the old value.
TEST_F(FrpPropagation, NativeSourcesAnswerForcedComparedOrFailed)
{
  ScriptedSource src;
  src.value = 7;
  const NodeId n = graph->createNativeComputed(&src);
  std::vector<std::string> seen;
  RecordingWatcher consumer("n", &seen);
  graph->subscribeWatcher(n, &consumer);
  EXPECT_EQ(value(n), "7");
  const struct
  {
    int answer;
    SQInteger value;
    bool pushNothing, changed;
    const char *after;
  } cases[] = {
    {INativeComputedSource::VALUE_FORCED, 7, false, true, "7"},
    {INativeComputedSource::VALUE_COMPARED, 7, false, false, "7"},
    {INativeComputedSource::VALUE_COMPARED, 8, false, true, "8"},
    {INativeComputedSource::VALUE_FAILED, 9, false, false, "8"},
    {INativeComputedSource::VALUE_FORCED, 9, true, false, "8"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.answer * 100 + c.value);
    src.answer = c.answer;
    src.value = c.value;
    src.pushNothing = c.pushNothing;
    const int32_t version = slot(n).version;
    // Marks the node as out of date so that recalculate asks the source again.
    graph->invalidateNativeComputed(n);
    tmv::Vector<NodeId> changed;
    bool ok = true;
    EXPECT_EQ(graph->recalculate(n, ok), c.changed);
    EXPECT_EQ(ok, c.answer != INativeComputedSource::VALUE_FAILED && !c.pushNothing);
    EXPECT_EQ(slot(n).version, version + (c.changed ? 1 : 0));
    EXPECT_EQ(slot(n).dirtyState, 0);
    EXPECT_EQ(value(n), c.after);
    // Each outcome, failures included, must leave the script stack balanced, or the extra slots
    // would pile up with every recalculation.
    EXPECT_EQ(sq_gettop(v), 0);
  }
  // The graph was given a pointer to a local object, so it has to be removed before that object
  // goes out of scope.
  graph->unsubscribeWatcher(n, &consumer);
}

TEST_F(FrpPropagation, SubscriberFailuresAndSideEffects)
{
  const NodeId w = watched(1);
  bind("W", w);
  record(w, "first");
  subscribe(w, "function thrower(v) { throw \"bad\" }");
  // Destroys the node in the middle of its own notification and then subscribes to the dead node;
  // that subscriber is not called.
  subscribe(w, "function(v) { destroy(W); subscribe(W, @(v) calls.append(\"never\")) }");
  record(w, "last");
  EXPECT_TRUE(graph->setValue(w, obj(v, 2)));
  // The throwing subscriber makes the whole update return false, yet the calls after it still run.
  EXPECT_FALSE(graph->updateDeferred());
  EXPECT_EQ(calls(), "[\"first=2\", \"last=2\"]") << "calls collected before the node died still run";
  EXPECT_NE(PrintRecord::errorText().find("Failed to call sravodiz function thrower\n"), std::string::npos);
  EXPECT_FALSE(graph->isAlive(w));
  EXPECT_TRUE(graph->updateDeferred());
}

TEST_F(FrpPropagation, ChangesMadeByComputeFunctions)
{
  const NodeId w = watched(1), side = watched(0);
  bind("W", w);
  bind("SIDE", side);
  // The first computation already sets SIDE to 1 and so queues it. In the later update the
  // recalculation sets it to 2 before the waiting call runs, so that call shows 2, and the new
  // change brings a second call with 2 one update later.
  const NodeId c = computed("function sideways() { let x = get(W); set(SIDE, x); return x }", {w});
  record(c, "c");
  record(side, "side");
  EXPECT_EQ(errors("<no stack>, <no stack>:-1, value = 1 triggered during recalc of sideways, eval.nut:1, value = null"), 1)
    << "the first computation";
  calls();
  EXPECT_TRUE(graph->setValue(w, obj(v, 2)));
  EXPECT_TRUE(graph->updateDeferred());
  EXPECT_EQ(calls(), "[\"c=2\", \"side=2\"]") << "side waited since the first computation; calls carry the value now";
  EXPECT_EQ(errors("<no stack>, <no stack>:-1, value = 2 triggered during recalc of sideways, eval.nut:1, value = 1"), 1);
  EXPECT_TRUE(graph->updateDeferred());
  EXPECT_EQ(calls(), "[\"side=2\"]") << "the change made during the recalculation waits for the next update";
}

TEST_F(FrpPropagation, SlowComputationIsAWarning)
{
  const NodeId w = watched(1);
  bind("W", w);
  const NodeId c = computed("function heavy() { advance(6000); return get(W) }", {w});
  EXPECT_EQ(lines("slow Computed (6000us): heavy, eval.nut:1, value = null"), 1);
  tsg_app_active = false;
  EXPECT_TRUE(graph->setValue(w, obj(v, 2)));
  EXPECT_EQ(value(c), "2");
  // Unlike errors(), lines() does not use up what it counts, so the 1 is still the first warning;
  // a second one would make it 2.
  EXPECT_EQ(lines("slow Computed"), 1) << "only while the application is active";
}

TEST_F(FrpPropagation, UpdateInsidePropagationIsReported)
{
  const NodeId w = watched(1);
  subscribe(w, "function(v) { update() }");
  EXPECT_TRUE(graph->setValue(w, obj(v, 2)));
  EXPECT_TRUE(graph->updateDeferred());
  // The nested update is caught by an assertion that the fixture collects, and the outer set and
  // update still succeed.
  EXPECT_EQ(takeAsserts(), std::vector<std::string>{"triggerNestDepth == 0"});
}
