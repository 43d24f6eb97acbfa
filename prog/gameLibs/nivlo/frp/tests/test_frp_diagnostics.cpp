// Settings, statistics, node descriptions, string forms and the debugging methods.
#include "frp_fixture.h"
#include <gtest/gtest.h>

using namespace sqfrp;
using frptest::RecordingWatcher;

using FrpDiagnostics = FrpFixture;

namespace
{
// The value the native pushed, rendered, or "error: " and the raised text.
std::string pushed(HSRAVODIZVM v, SQInteger r)
{
  // A negative result means the native raised an error, whose text is then in the VM's last error
  // and not on the stack.
  if (r < 0)
  {
    sq_getlasterror(v);
    // The text stays empty if the error is not a string, as sq_getstring then leaves the pointer
    // alone.
    const char *text = "";
    sq_getstring(v, -1, &text);
    // The characters belong to the VM's string, so they are copied before the pop can release it.
    const std::string e = std::string("error: ") + text;
    sq_pop(v, 1);
    return e;
  }
  const std::string s = ScriptFixture::render(v->Top());
  // Popping the result keeps the stack balanced, so that callers can compare several natives in a
  // row and still end at top 0.
  sq_pop(v, 1);
  return s;
}
} // namespace

TEST_F(FrpDiagnostics, ThresholdsAndTheAllowanceOutsideASubscriber)
{
  // The defaults are in microseconds: 1.5 ms for an update and 10 ms for a subscriber.
  EXPECT_EQ(graph->getSlowUpdateThresholdUsec(), 1500u);
  EXPECT_EQ(graph->getSlowSubscriberThresholdUsec(), 10000u);
  graph->setSlowUpdateThresholdUsec(2500);
  graph->setSlowSubscriberThresholdUsec(300);
  EXPECT_EQ(graph->getSlowUpdateThresholdUsec(), 2500u);
  EXPECT_EQ(graph->getSlowSubscriberThresholdUsec(), 300u);
  // The allowance belongs to the subscriber call in progress. None is running here, so the request
  // is only logged.
  graph->thisSubscriberCallMayTakeUpToUsec(20000);
  EXPECT_EQ(errors("[FRP] `this_subscriber_call_may_take_up_to_usec()` called outside of any subscriber"), 1);
}

TEST_F(FrpDiagnostics, StatisticsCountUseButNotDependents)
{
  const NodeId w = watched(1);
  // c depends on w, but a dependent does not count as use: w is still reported as unused and
  // unsubscribed, and so is c.
  const NodeId c = computed("function() { return 1 }", {w});
  const NodeId s = watched(2);
  subscribe(s, "function(v) {}");
  subscribe(s, "function(v) {}");
  RecordingWatcher watcher("w", nullptr);
  graph->subscribeWatcher(s, &watcher);
  const GraphStats st = graph->gatherGraphStats();
  EXPECT_EQ(st.watchedTotal, 2);
  EXPECT_EQ(st.watchedUnused, 1);
  EXPECT_EQ(st.watchedUnsubscribed, 1);
  EXPECT_EQ(st.computedTotal, 1);
  EXPECT_EQ(st.computedUnused, 1);
  EXPECT_EQ(st.computedUnsubscribed, 1);
  // The totals count entries and not nodes: s alone contributes two subscribers and one watcher.
  EXPECT_EQ(st.totalSubscribers, 2);
  EXPECT_EQ(st.totalWatchers, 1);

  // Destroyed nodes leave their slots behind for reuse, so the table shows 3 slots allocated and 2
  // free. The one recalculation is the first computation of c and stays counted after c is gone.
  graph->destroyNode(c);
  graph->destroyNode(w);
  EXPECT_EQ(render(SQObjectPtr(graph->gatherGraphStatsTable().GetObject())),
    "{\"computedRecalcs\": 1, \"computedTotal\": 0, \"computedUnsubscribed\": 0, \"computedUnused\": 0, "
    "\"deferredQueueSize\": 0, \"slotsAllocated\": 3, \"slotsFree\": 2, \"totalSubscribers\": 2, "
    "\"totalWatchers\": 1, \"usecSubscribers\": 0, \"usecTrigger\": 0, \"usecUnusedComputed\": 0, "
    "\"usecUpdateDeferred\": 0, \"usecUsedComputed\": 0, \"watchedTotal\": 1, \"watchedUnsubscribed\": 0, "
    "\"watchedUnused\": 0}");
}

TEST_F(FrpDiagnostics, NodeDescriptions)
{
  // The node is created from native code with no script function running, so the source falls back
  // to the "<no stack>" texts and line -1.
  const NodeId w = graph->createWatched(SQObjectPtr(SQInteger(5)));
  String text;
  graph->fillInfo(w, text);
  EXPECT_STREQ(text.str(), "<no stack>, <no stack>:-1, value = 5");
  bind("W", w);
  const NodeId c = computed("function described() { return get(W) * 2 }", {w});
  // The same String is filled again and holds only the new description: the text is replaced and
  // not appended to.
  graph->fillInfo(c, text);
  EXPECT_STREQ(text.str(), "described, eval.nut:1, value = 10");
  // The slot holds sourceInfo as an owning raw pointer. It has to be nulled after the delete, or
  // it would be read and freed again later.
  delete slot(c).sourceInfo;
  slot(c).sourceInfo = nullptr;
  graph->fillInfo(c, text);
  EXPECT_STREQ(text.str(), "<no init info>");

  Sqbind::Table t(v);
  graph->fillInfo(w, t);
  EXPECT_EQ(render(SQObjectPtr(t.GetObject())),
    "{\"source\": {\"file\": \"<no stack>\", \"func\": \"<no stack>\", \"line\": -1}, \"value\": 5}");
  Sqbind::Table none(v);
  // A node without source information and a stale identifier both leave the table untouched, so it
  // stays empty after the two calls.
  graph->fillInfo(c, none);
  graph->fillInfo(NodeId{w.index, w.generation + 1}, none);
  EXPECT_EQ(render(SQObjectPtr(none.GetObject())), "{}");
}

TEST_F(FrpDiagnostics, HandleStringForms)
{
  static const auto make = [](HSRAVODIZVM vm) -> SQInteger {
    HSQOBJECT o{};
    sq_getstackobj(vm, 2, &o);
    ObservablesGraph *g = ObservablesGraph::get_from_vm(vm);
    const NodeId id = g->createWatched(o);
    // The index goes into the low 32 bits and the generation above it, so index 2 with generation
    // 1 becomes 0x100000002. decode takes the number apart again below.
    SQInteger r = SQInteger(id.index) | (SQInteger(id.generation) << 32);
    sq_pushinteger(vm, r);
    return 1;
  };
  sq_newclosure(v, +make, 0);
  bind("make", v->Top());
  v->Pop();
  // The node is created inside an unnamed function called by foo. The string form below names foo,
  // so the description looks past the unnamed frame to the nearest named one.
  const MethodResult made = call_value(v, eval("function foo() { let id = (function() { let r = make(5); return r })(); return id }"), {});
  ASSERT_TRUE(made.ok);
  WatchedHandle h;
  h.graph = graph;
  h.id = decode(made.value._unVal.nInteger);
  std::vector<std::string> seen;
  RecordingWatcher watcher("w", &seen);
  graph->subscribeWatcher(h.id, &watcher);
  subscribe(h.id, "function(v) {}");
  subscribe(h.id, "function(v) {}");
  format_handle_tostring(v, &h, "Observable");
  char expect[128];
  // The text contains the address of the handle, so the expected string can only be built at run
  // time.
  snprintf(expect, sizeof(expect), "\"Observable (0x%p) foo | 1 watchers, 2 subscribers, value = 5\"", (void *)&h);
  // The formatter pushes its string and returns no count, so the 1 is passed by hand to have it
  // read as one pushed value.
  EXPECT_EQ(pushed(v, 1), expect);

  bind("H", h.id);
  ComputedHandle ch;
  ch.graph = graph;
  ch.id = computed("function comp() { return get(H) }", {h.id});
  format_handle_tostring(v, &ch, "ComputedValue");
  // A computed handle also lists the number of its sources, here the single node bound as H, whose
  // value 5 it returns.
  snprintf(expect, sizeof(expect), "\"ComputedValue (0x%p) comp | 0 watchers, 0 subscribers, 1 sources, value = 5\"",
    (void *)&ch);
  EXPECT_EQ(pushed(v, 1), expect);

  // With the node gone only the type name and "(stale)" are left: the address, the counts and the
  // value are dropped.
  graph->destroyNode(h.id);
  format_handle_tostring(v, &h, "Observable");
  EXPECT_EQ(pushed(v, 1), "\"Observable (stale)\"");
  h.graph = nullptr;
  EXPECT_EQ(seen, std::vector<std::string>{"w:release"});
}

TEST_F(FrpDiagnostics, ListenersAndSources)
{
  const NodeId a = watched(1), b = watched(2);
  bind("A", a);
  bind("B", b);
  ComputedHandle c;
  c.graph = graph;
  c.id = computed("function() { return get(A) + get(B) }", {a, b});
  EXPECT_EQ(pushed(v, ComputedHandle::get_sources(v, &c)), "{\"a\": 1, \"b\": 2}");
  // Destroying a source does not destroy c. The dead source is left out of the listing and the
  // live one stays.
  graph->destroyNode(b);
  EXPECT_EQ(pushed(v, ComputedHandle::get_sources(v, &c)), "{\"a\": 1}");

  struct NamedWatcher : RecordingWatcher
  {
    using RecordingWatcher::RecordingWatcher;
    Sqbind::Object instance;
    // The graph asks each watcher for its script object through this method. w2 leaves the object
    // unset and is listed as null, so the array still has one entry per watcher.
    Sqbind::Object dbgGetWatcherScriptInstance() override { return instance; }
  };
  NamedWatcher w1("w1", nullptr), w2("w2", nullptr);
  w1.instance = Sqbind::Object(SQObjectPtr(SQInteger(42)), v);
  graph->subscribeWatcher(a, &w1);
  graph->subscribeWatcher(a, &w2);
  subscribe(a, "function first(v) {}");
  WatchedHandle h;
  h.graph = graph;
  h.id = a;
  EXPECT_EQ(pushed(v, ObservablesGraph::dbgGetListeners(v, &h)), "{\"subscribers\": [<function>], \"watchers\": [42, null]}");

  // Both handles now name the destroyed node b and give the stale error. Without a graph they are
  // invalid instead, and that is decided before the node is looked up.
  h.id = b;
  c.id = b;
  EXPECT_EQ(pushed(v, ObservablesGraph::dbgGetListeners(v, &h)), "error: Stale observable");
  EXPECT_EQ(pushed(v, ComputedHandle::get_sources(v, &c)), "error: Stale computed");
  h.graph = c.graph = nullptr;
  EXPECT_EQ(pushed(v, ObservablesGraph::dbgGetListeners(v, &h)), "error: Invalid observable");
  EXPECT_EQ(pushed(v, ComputedHandle::get_sources(v, &c)), "error: Invalid computed");
  // The error paths above must leave no value on the stack either.
  EXPECT_EQ(sq_gettop(v), 0);
  w1.instance.Release();
}

TEST_F(FrpDiagnostics, StubClassesAreRegisteredOnce)
{
  const SQObjectPtr cls = eval("class {}");
  const SQObjectPtr inst = call_value(v, cls, {}).value;
  // This class has the same empty body as the registered one but is a separate object, so its
  // instances must not match.
  const SQObjectPtr otherInst = call_value(v, eval("class {}"), {}).value;
  EXPECT_FALSE(graph->isStubObservableInstance(Sqbind::Object(inst, v)));
  graph->registerStubObservableClass(Sqbind::Object(cls, v));
  graph->registerStubObservableClass(Sqbind::Object(cls, v));
  EXPECT_TRUE(graph->isStubObservableInstance(Sqbind::Object(inst, v)));
  EXPECT_FALSE(graph->isStubObservableInstance(Sqbind::Object(otherInst, v)));
  // A value that is not an instance has no class to compare and is answered with false.
  EXPECT_FALSE(graph->isStubObservableInstance(Sqbind::Object(SQObjectPtr(SQInteger(1)), v)));
  EXPECT_EQ(sq_gettop(v), 0);
  graph->shutdown(false);
  EXPECT_FALSE(graph->isStubObservableInstance(Sqbind::Object(inst, v))) << "shutdown empties the list";
}

TEST_F(FrpDiagnostics, GraphErrorsCarryTheCallStack)
{
  static const auto report = [](HSRAVODIZVM vm) -> SQInteger {
    logerr_graph_error(vm, "from script");
    return 0;
  };
  sq_newclosure(v, +report, 0);
  bind("report", v->Top());
  v->Pop();
  // The native is called through a named function, so that the logged call stack has a frame to
  // look for.
  ASSERT_TRUE(call_value(v, eval("function reporter() { report() }"), {}).ok);
  const std::string l = line("[frp:error] from script\n");
  EXPECT_NE(l.find("reporter()"), std::string::npos) << l;
  EXPECT_EQ(errors("[frp:error] from script\n"), 1);
  // Without a VM there is no stack to print, so the message is still logged and gets the suffix
  // "(no stack)".
  logerr_graph_error(nullptr, "no vm");
  EXPECT_EQ(errors("[frp:error] no vm (no stack)"), 1);
}
