// The script classes Watched and Computed and the module "frp", as scripts see them.
#include "frp_script_fixture.h"
#include <gtest/gtest.h>

using namespace sqfrp;

using FrpClasses = FrpScriptFixture;

TEST_F(FrpClasses, ScriptCases)
{
  runCaseFiles(FRP_SCRIPT_DIR);
  // The case files must cause exactly two deprecation warnings. Counting them also claims them,
  // which teardown needs for its total to match.
  EXPECT_EQ(errors("[frp:error] .value is deprecated, use get() instead\n"), 2);
}

// Each script must fail with exactly the given text. The appended `return 0` gives a script that
// wrongly succeeds a plain result, so the comparison shows it.
TEST_F(FrpClasses, ErrorTexts)
{
  // The constructor doesn't call the base's, so the instance has no handle and the methods tried
  // on it must answer "Invalid observable".
  const char *const inert = "class Inert (frp.Watched) { constructor() {} }\n";
  // Counts in the texts include `this`, so `@(a, b) a` has 3. The computed cases pass missing or
  // wrong arguments on purpose: the refusal to modify must come before any complaint about the
  // callback.
  const struct
  {
    std::string script;
    const char *error;
  } cases[] = {
    {"frp.Watched(1, 2)", "Too many arguments"},
    // The constructor is registered with "at least 2" parameters: the VM's check answers first.
    {"frp.Computed()", "wrong number of parameters passed to native closure 'constructor' (1 passed, at least 2 required)"},
    {"frp.Computed(5)", "Computed object requires closure as argument"},
    {"frp.Computed(print)", "Computed object requires closure as argument"},
    {"frp.Computed(@(a, b) a)", "Computed function must accept 1 or 2 arguments, but has 3"},
    {"frp.Computed(@() 5)", "Computed must have at least one source observable"},
    {"let w = frp.Watched(1)\nfrp.Computed(function() { let x = w.get(); throw \"boom\" })",
      "Failed to calculate initial computed value - error in function"},
    {"frp.Watched(1).set(@() 1)", "Updating observable via callback is no longer supported, use mutate()"},
    {"frp.Watched(1).modify(@(v) @() v)", "Updating observable via callback is no longer supported, use mutate()"},
    {"frp.Watched(1).modify(@() 1)",
      "Callback must be a function with 1 argument (previous value), but arguments count is 1"},
    {"frp.Watched(1).modify(function(v) { throw \"x\" })", "Callback failure"},
    {"frp.Watched(1).mutate(@(v) v)", "Only containers can be mutated by callback, current value is of type 'integer'"},
    {"frp.Watched(\"s\").mutate(@(v) v)", "Only containers can be mutated by callback, current value is of type 'string'"},
    {"frp.Watched().mutate(@(v) v)", "Only containers can be mutated by callback, current value is of type 'null'"},
    {"frp.Watched([]).mutate(@() 1)", "Callback must accept a value to mutate, but arguments count is 1"},
    {"frp.Watched([]).mutate(function(v) { throw \"x\" })", "Callback failure"},
    {"frp.Watched(1).subscribe(@() null)", "Subscriber function must accept 2 parameters (actual count is 1)"},
    {"frp.Watched(1).subscribe(@(a, b) null)", "Subscriber function must accept 2 parameters (actual count is 3)"},
    {"let w = frp.Watched(1)\nfrp.Computed(@() w.get()).set(1)", "Can't modify computed observable"},
    {"let w = frp.Watched(1)\nfrp.Computed(@() w.get()).modify()", "Can't modify computed observable"},
    {"let w = frp.Watched(1)\nfrp.Computed(@() w.get()).mutate(1, 2)", "Can't modify computed observable"},
    {"let w = frp.Watched(1)\nfrp.Computed(@() w.get()).trigger(3)", "Triggering computed observable is not allowed"},
    {std::string(inert) + "Inert().set(1)", "Invalid observable"},
    {std::string(inert) + "Inert().modify(@(v) v)", "Invalid observable"},
    {std::string(inert) + "Inert().mutate(@(v) v)", "Invalid observable"},
    {std::string(inert) + "Inert().trigger()", "Invalid observable"},
    {std::string(inert) + "Inert().subscribe(@(v) v)", "Invalid observable"},
    {std::string(inert) + "Inert().subscribe_with_nasty_disregard_of_frp_update(@(v) v)", "Invalid observable"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(runSource(c.script + "\nreturn 0", "errors.nut"), std::string("error: ") + c.error) << c.script;
  // The Inert cases leave reports behind, which are taken here so that they don't count against
  // the test.
  takeAsserts(); // the binding layer reports the unconstructed instances it met
  takeErrors();
}

// mutate lifts only the graph's own freezing (make_all_observables_immutable) for its callback and puts it
// back afterwards; a value its owner froze stays frozen for every holder, and changing it fails the callback.
TEST_F(FrpClasses, MutateKeepsFrozenValuesFrozen)
{
  // In the first case the graph's freezing is off, so the owner's flag stays, the write throws and
  // x remains 1. The second shows that a callback that only reads a frozen value succeeds. In the
  // last, the value is frozen before, writable inside the callback and frozen again afterwards. It
  // stays so with the option switched off, because the flag is stored with the value.
  const struct
  {
    const char *script;
    const char *result;
  } cases[] = {
    {"let t = freeze({x = 1})\nlet w = frp.Watched(t)\n"
     "local err = null\ntry w.mutate(function(v) { v.x = 2 }) catch (e) err = e\n"
     "return [err, t.x, w.get().is_frozen(), t.is_frozen()]",
      "[\"Callback failure\", 1, true, true]"},
    {"let t = freeze([1])\nlet w = frp.Watched(t)\nlocal seen = null\n"
     "w.mutate(function(v) { seen = v.is_frozen() })\nreturn [seen, w.get().is_frozen(), t.is_frozen()]",
      "[true, true, true]"},
    {"let w = frp.Watched({x = 1})\nw.mutate(function(v) { v.x = 2 })\nreturn [w.get().x, w.get().is_frozen()]",
      "[2, false]"},
    {"frp.make_all_observables_immutable(true)\nlet w = frp.Watched({x = 1})\nlocal seen = null\n"
     "let before = w.get().is_frozen()\nw.mutate(function(v) { seen = v.is_frozen(); v.x = 2 })\n"
     "frp.make_all_observables_immutable(false)\nreturn [before, seen, w.get().x, w.get().is_frozen()]",
      "[true, false, 2, true]"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(runSource(c.script, "frozen.nut"), c.result) << c.script;
  takeErrors();
}

// The whole table is compared as one text, so adding, removing or renaming an export fails here
// until the list is updated. Keys stand in byte order, capitals before lower case.
TEST_F(FrpClasses, ModuleTableHoldsExactlyItsSlots)
{
  const Sqbind::Object *exports = manager().findNativeModule("frp");
  ASSERT_NE(exports, nullptr);
  EXPECT_EQ(render(SQObjectPtr(exports->GetObject())),
    "{\"Computed\": <class>, \"FRP_INITIAL\": <userdata>, \"Watched\": <class>, \"gather_graph_stats\": <function>, "
    "\"get_slow_subscriber_threshold_usec\": <function>, \"get_slow_update_threshold_usec\": <function>, "
    "\"make_all_observables_immutable\": <function>, \"recalc_all_computed_values\": <function>, "
    "\"register_stub_observable_class\": <function>, \"set_slow_subscriber_threshold_usec\": <function>, "
    "\"set_slow_update_threshold_usec\": <function>, \"set_subscriber_validation\": <function>, "
    "\"this_subscriber_call_may_take_up_to_usec\": <function>, \"update_deferred\": <function>, "
    "\"warn_on_deprecated_methods\": <function>}");
}

// The module's exports stay bound after the graph is deleted, so each call reaches its own graph
// lookup. `frp.Computed(@() 1)` has no sources either, yet the missing graph must be reported
// first, because the constructor looks for the graph before it searches for sources.
TEST_F(FrpClasses, EveryFunctionNeedsTheGraph)
{
  delete graph; // a graph without nodes: nothing to shut down
  graph = nullptr;
  for (const char *call : {"frp.Watched(1)", "frp.Computed(@() 1)", "frp.set_subscriber_validation(true)",
         "frp.make_all_observables_immutable(false)", "frp.set_slow_update_threshold_usec(1)",
         "frp.get_slow_update_threshold_usec()", "frp.set_slow_subscriber_threshold_usec(1)",
         "frp.get_slow_subscriber_threshold_usec()", "frp.this_subscriber_call_may_take_up_to_usec(1)",
         "frp.recalc_all_computed_values()", "frp.gather_graph_stats()", "frp.update_deferred()",
         "frp.register_stub_observable_class(class {})", "frp.warn_on_deprecated_methods(true)"})
    EXPECT_EQ(runSource(std::string(call) + "\nreturn 0", "nograph.nut"), "error: Internal error, no graph") << call;
  // Teardown uses the graph without a null check, so the test has to leave one behind.
  graph = new ObservablesGraph(v, "test");
}

// The sources a computed value found, in order, as "name" or "name:value" entries.
namespace
{
// Index 1 is `this`, so the computed value is read from index 2. The names come from the node's
// stored source list and therefore show the order of discovery.
SQInteger source_names(HSRAVODIZVM vm)
{
  const Sqbind::detail::InstanceRead r = Sqbind::detail::read_instance(vm, 2, Sqbind::ClassType<ComputedHandle>::tag());
  // The array is pushed before the check, so an argument that is not a computed value gives an
  // empty array instead of an error.
  sq_newarray(vm, 0);
  if (r.status != Sqbind::detail::InstanceCheck::Ok)
    return 1;
  const ComputedHandle *h = static_cast<ComputedHandle *>(r.ptr);
  for (const SourceEntry &e : h->graph->slot(h->id)->sources)
  {
    sq_pushstring(vm, e.name.str(), -1);
    // With the string on top, the array is at -2. Appending pops the string and leaves the array
    // as the return value.
    sq_arrayappend(vm, -2);
  }
  return 1;
}
} // namespace

TEST_F(FrpClasses, SourceDiscoveryWithAndWithoutHoisting)
{
  sq_newclosure(v, &source_names, 0);
  sq_setparamscheck(v, 2, nullptr);
  _table(bindings())->NewSlot(str("names"), v->Top());
  v->Pop();
  // K is bound as a name known at compile time, so a closure that reads it holds the observable
  // among its literals instead of capturing it. That is why its source is called "#constant".
  const SQObjectPtr constant = evalSource("return frp.Watched(7)");
  _table(bindings())->NewSlot(str("K"), constant);
  // The alias case gives one entry because both names hold the same node. In the case with g, b is
  // missing because g is a separate function whose captures are not followed. The stub case gets
  // past the constructor although its list of sources is empty.
  const struct
  {
    const char *script;
    const char *names;
  } cases[] = {
    {"let a = frp.Watched(1)\nlet b = frp.Watched(2)\nreturn names(frp.Computed(@() a.get() + b.get()))",
      "[\"a\", \"b\"]"},
    {"let a = frp.Watched(1)\nlet alias = a\nreturn names(frp.Computed(@() alias.get() + a.get()))", "[\"alias\"]"},
    {"return names(frp.Computed(@() K.get()))", "[\"#constant\"]"},
    {"let a = frp.Watched(1)\nreturn names(frp.Computed(function() { let f = @() a.get(); return f() }))",
      "[\"a\"]"},
    {"let a = frp.Watched(1)\nlet b = frp.Watched(2)\nlet g = @() b.get()\n"
     "return names(frp.Computed(@() a.get() + g()))",
      "[\"a\"]"},
    {"class Stub {}\nfrp.register_stub_observable_class(Stub)\nlet s = Stub()\nreturn names(frp.Computed(@() s))", "[]"},
  };
  // The expected names are the same in both rounds: moving the inner lambda out of the computed
  // function must not change which sources are found. That matters most for the case with f, where
  // `a` is read only by the inner lambda.
  for (bool hoisting : {false, true})
  {
    sq_setcompilationoption(v, 2 /* closure hoisting */, hoisting);
    for (const auto &c : cases)
      EXPECT_EQ(runSource(c.script, "sources.nut"), c.names) << c.script << (hoisting ? " (hoisting)" : "");
  }
  // The option is set on the VM and outlives the loop, so it is switched off again.
  sq_setcompilationoption(v, 2, false);
}

// Shows that C++ and scripts work on one observable: the script reads 4 and sets 5, and the native
// object then reads 5 as well.
TEST_F(FrpClasses, NativeWatchedInScripts)
{
  NativeWatched nw;
  nw.create(graph, Sqbind::Object(SQObjectPtr(SQInteger(4)), v));
  // The script instance is made from the address of the local nw, so it must not be used after nw
  // is gone.
  Sqbind::ClassType<NativeWatched>::PushNativeInstance(v, &nw);
  _table(bindings())->NewSlot(str("nw"), v->Top());
  v->Pop();
  EXPECT_EQ(runSource("nw.set(nw.get() + 1)\nreturn [typeof nw, nw.get(), nw instanceof frp.Watched]", "native.nut"),
    "[\"NativeWatched\", 5, true]");
  EXPECT_EQ(nw.getValue().GetObject()._unVal.nInteger, 5);
  // Scripts can reach the class through an instance, but calling it must not create a second
  // native observable.
  EXPECT_EQ(runSource("return nw.getclass()()", "native.nut"), "error: Construction of NativeWatched is not allowed");
  const std::string text = runSource("return nw.tostring()", "native.nut");
  // rfind with position 0 can match only at the start, so this is a prefix test. The address after
  // "0x" differs between runs and is left out.
  EXPECT_EQ(text.rfind("\"NativeWatched (0x", 0), 0u) << text;
  // The node has to go before teardown, which expects an empty graph. The binding is removed next,
  // while nw still exists, so no name is left that leads to the local object.
  nw.destroy();
  _table(bindings())->Remove(str("nw"));
  takeErrors();
}

// Calls the constructors directly on objects they must refuse, then uses those objects again. The
// error text alone would not show whether a refused call had already damaged the instance.
TEST_F(FrpClasses, ConstructorsTakeOnlyAFreshInstanceOfTheirClass)
{
  // The io library supplies blob, a native class unrelated to observables, to serve as the wrong
  // instance.
  manager().registerIoStreamLib();
  _table(bindings())->NewSlot(str("iostream"), SQObjectPtr(manager().findNativeModule("iostream")->GetObject()));
  // caught turns a thrown error into a returned string, or "no error" when nothing was thrown.
  // Each case starts with w at 1 and c at 2.
  const std::string prelude = "let {Watched, Computed} = frp\nlet {blob} = iostream\n"
                              "let caught = function(f) { try { f() } catch (e) { return e } return \"no error\" }\n"
                              "let w = Watched(1)\nlet c = Computed(@() w.get() + 1)\n";
  // After the refused call the blob is resized to 100 and its last byte written, which would go
  // wrong if its native data had been replaced. Setting w to 3 must still bring c to 4, so the
  // link between the two survived. The mutate case tries the constructor while the callback runs,
  // and the append after it must still reach the list.
  const struct
  {
    const char *script;
    const char *result;
  } cases[] = {
    // Another class's instance: the error, and the instance goes on as it was.
    {"let b = blob(4)\nlet e = caught(@() Watched.constructor.call(b, 0))\nb.resize(100)\nb[99] = 5\n"
     "return [e, b.len(), b[99]]",
      "[\"wrong type (ScriptValueObservable expected, got blob)\", 100, 5]"},
    {"let b = blob(4)\nreturn [caught(@() Computed.constructor.call(b, @() w.get())), b.len()]",
      "[\"wrong type (ComputedValue expected, got blob)\", 4]"},
    {"return [caught(@() Watched.constructor.call({}, 0)), caught(@() Computed.constructor.call([], @() w.get()))]",
      "[\"wrong type (ScriptValueObservable expected, got table)\", \"wrong type (ComputedValue expected, got array)\"]"},
    {"return [caught(@() Computed.constructor.call(w, @() 5)), w.get(), caught(@() Watched.constructor.call(c, 7)), c.get()]",
      "[\"wrong type (ComputedValue expected, got ScriptValueObservable)\", 1, "
      "\"wrong type (ScriptValueObservable expected, got ComputedValue)\", 2]"},
    // An observable constructed already keeps its node, also from inside its own callbacks.
    {"let e = caught(@() w.constructor(5))\nw.set(3)\nreturn [e, w.get(), c.get()]",
      "[\"ScriptValueObservable instance is constructed already\", 3, 4]"},
    {"return [caught(@() c.constructor(@() 9)), c.get()]", "[\"ComputedValue instance is constructed already\", 2]"},
    {"let l = Watched([])\nlet inner = []\n"
     "l.mutate(function(v) { inner.append(caught(@() Watched.constructor.call(l, 5))); v.append(1) })\n"
     "return [inner, l.get()]",
      "[[\"ScriptValueObservable instance is constructed already\"], [1]]"},
    // A script class extending Watched whose constructor skipped the base's can still be constructed.
    {"class Late (Watched) { constructor() {} }\nlet x = Late()\nreturn [caught(@() Watched.constructor.call(x, 8)), x.get()]",
      "[\"no error\", 8]"},
  };
  // The prelude runs anew for each case, so a change to w or c in one case does not reach the
  // next.
  for (const auto &c : cases)
    EXPECT_EQ(runSource(prelude + c.script, "ctors.nut"), c.result) << c.script;
}
