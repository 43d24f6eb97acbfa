// The script classes ScriptValueObservable ("Watched"), ComputedValue ("Computed") and NativeWatched, and the
// module "frp" with the functions over the calling VM's graph.
#include "frpInternal.h"
#include <debug/tmv_fatal.h>
#include <sqmodules/sqmodules.h>

namespace sqfrp
{
namespace
{
// Puts the observable classes and their graph functions within reach of scripts: thin native
// closures read their arguments off the VM stack, find the graph of the calling VM or the handle
// in `this`, and forward to ObservablesGraph or the handle classes. bind_frp_classes registers the
// classes, then fills the "frp" table from module_functions and hands it to SqModules. A closure
// answers 0 for no result, 1 for a pushed result, or SQ_ERROR once an error is raised. An instance
// that cannot be read as the expected class becomes a null handle, which the callee or the closure
// itself has to handle.
template <const char *TypeName>
SQInteger handle_tostring(HSRAVODIZVM vm)
{
  const Sqbind::detail::InstanceRead r = Sqbind::detail::read_instance(vm, 1, Sqbind::ClassType<WatchedHandle>::tag());
  format_handle_tostring(vm, r.status == Sqbind::detail::InstanceCheck::Ok ? static_cast<WatchedHandle *>(r.ptr) : nullptr,
    TypeName);
  return 1;
}
// Named arrays because a string literal cannot be a template argument; each one gives
// handle_tostring its own instantiation with its own type name.
constexpr char observable_name[] = "Observable";
constexpr char computed_name[] = "ComputedValue";
} // namespace
} // namespace sqfrp

namespace Sqbind
{
// One specialization per class, so a computed value prints under its own type name, although both
// go through the same WatchedHandle read.
template <>
struct InstanceToString<sqfrp::WatchedHandle>
{
  static SQInteger Format(HSRAVODIZVM vm) { return sqfrp::handle_tostring<sqfrp::observable_name>(vm); }
};
template <>
struct InstanceToString<sqfrp::ComputedHandle>
{
  static SQInteger Format(HSRAVODIZVM vm) { return sqfrp::handle_tostring<sqfrp::computed_name>(vm); }
};
} // namespace Sqbind

namespace sqfrp
{
namespace
{
// Every module function raises this when the calling VM has no graph.
ObservablesGraph *module_graph(HSRAVODIZVM vm)
{
  ObservablesGraph *g = ObservablesGraph::get_from_vm(vm);
  // The error is raised here, so a caller that gets null only has to return SQ_ERROR.
  if (!g)
    sq_throwerror(vm, "Internal error, no graph");
  return g;
}

// Stack index 1 holds `this`, so the first script argument is at index 2. The result stays 0 if
// the argument cannot be read as an integer.
SQInteger arg_int(HSRAVODIZVM vm)
{
  SQInteger i = 0;
  sq_getinteger(vm, 2, &i);
  return i;
}
// Goes by truthiness rather than by type: null, 0 and false give false.
bool arg_bool(HSRAVODIZVM vm)
{
  SQBool b = SQFalse;
  sq_tobool(vm, 2, &b);
  return b;
}

// The settings: a switch or a 32-bit count stored, a count read back.
template <void (ObservablesGraph::*Set)(bool)>
SQInteger set_switch(HSRAVODIZVM vm)
{
  ObservablesGraph *g = module_graph(vm);
  // The comma expression runs the setter for its effect and then yields 0, so the script gets no
  // return value.
  return g ? ((g->*Set)(arg_bool(vm)), 0) : SQ_ERROR;
}
template <void (ObservablesGraph::*Set)(uint32_t)>
SQInteger set_count(HSRAVODIZVM vm)
{
  ObservablesGraph *g = module_graph(vm);
  // The conversion to uint32_t wraps, so a script value of -1 is stored as 4294967295.
  return g ? ((g->*Set)(uint32_t(arg_int(vm))), 0) : SQ_ERROR;
}
template <uint32_t (ObservablesGraph::*Get)() const>
SQInteger get_count(HSRAVODIZVM vm)
{
  ObservablesGraph *g = module_graph(vm);
  // The push comes first and the 1 then tells the VM that one value on the stack is the result.
  return g ? (sq_pushinteger(vm, SQInteger((g->*Get)())), 1) : SQ_ERROR;
}
SQInteger recalc_all_computed_values(HSRAVODIZVM vm)
{
  ObservablesGraph *g = module_graph(vm);
  if (!g)
    return SQ_ERROR;
  // Cleared before the pass, so that the timings read afterwards start with this recalculation.
  g->resetTimingStats();
  g->recalcAllComputedValues();
  return 0;
}
SQInteger gather_graph_stats(HSRAVODIZVM vm)
{
  ObservablesGraph *g = module_graph(vm);
  if (!g)
    return SQ_ERROR;
  const Sqbind::Table t = g->gatherGraphStatsTable();
  // The push gives the stack its own reference, so the table outlives the local `t`.
  sq_pushobj(vm, t.GetObject());
  return 1;
}
SQInteger update_deferred(HSRAVODIZVM vm)
{
  ObservablesGraph *g = module_graph(vm);
  return g ? (g->updateDeferred(), 0) : SQ_ERROR;
}
SQInteger register_stub_observable_class(HSRAVODIZVM vm)
{
  ObservablesGraph *g = module_graph(vm);
  if (!g)
    return SQ_ERROR;
  // sq_getstackobj lends the handle without adding a reference; the Sqbind::Object made from it is
  // what holds the class.
  HSQOBJECT cls{};
  sq_getstackobj(vm, 2, &cls);
  g->registerStubObservableClass(Sqbind::Object(cls, vm));
  return 0;
}
SQInteger warn_on_deprecated(HSRAVODIZVM vm)
{
  ObservablesGraph *g = module_graph(vm);
  // The graph is only tested for, as in the other functions; the switch below is a free function
  // and takes no graph.
  if (!g)
    return SQ_ERROR;
  warn_on_deprecated_methods(arg_bool(vm));
  return 0;
}

// Bound on ComputedValue under the names mutate, set and modify, where it hides the working
// methods inherited from ScriptValueObservable.
SQInteger forbid_computed_modify(HSRAVODIZVM vm) { return sq_throwerror(vm, "Can't modify computed observable"); }
SQInteger forbid_computed_trigger(HSRAVODIZVM vm)
{
  return sq_throwerror(vm, "Triggering computed observable is not allowed");
}

// Both script methods share one implementation and differ in this flag alone, which says whether
// the subscription is a checked one.
SQInteger subscribe_checked(HSRAVODIZVM vm) { return ObservablesGraph::subscribe(vm, true); }
SQInteger subscribe_unchecked(HSRAVODIZVM vm) { return ObservablesGraph::subscribe(vm, false); }
// `this` as an observable; null for anything else (the callee refuses it as an invalid observable).
WatchedHandle *watched_this(HSRAVODIZVM vm)
{
  const Sqbind::detail::InstanceRead r = Sqbind::detail::read_instance(vm, 1, Sqbind::ClassType<WatchedHandle>::tag());
  return r.status == Sqbind::detail::InstanceCheck::Ok ? static_cast<WatchedHandle *>(r.ptr) : nullptr;
}
// A null observable is passed on as it is, since ObservablesGraph::unsubscribe reports it.
SQInteger unsubscribe_method(HSRAVODIZVM vm)
{
  HSQOBJECT handler{};
  sq_getstackobj(vm, 2, &handler);
  return ObservablesGraph::unsubscribe(vm, watched_this(vm), handler);
}
// Only a script closure can be the caller a mutation is checked against.
SQInteger white_list_mutator_method(HSRAVODIZVM vm)
{
  WatchedHandle *self = watched_this(vm);
  if (!self)
    return sq_throwerror(vm, "Invalid observable");
  // Native closures are a different type, OT_NATIVECLOSURE, and are refused here too.
  if (sq_gettype(vm, 2) != OT_CLOSURE)
    return Sqbind::detail::throw_wrong_type(vm, 2, "script closure");
  HSQOBJECT closure{};
  sq_getstackobj(vm, 2, &closure);
  self->whiteListMutatorClosure(Sqbind::Object(closure, vm));
  return 0;
}
SQInteger listeners_method(HSRAVODIZVM vm)
{
  const Sqbind::detail::InstanceRead r = Sqbind::detail::read_instance(vm, 1, Sqbind::ClassType<WatchedHandle>::tag());
  return ObservablesGraph::dbgGetListeners(vm,
    r.status == Sqbind::detail::InstanceCheck::Ok ? static_cast<WatchedHandle *>(r.ptr) : nullptr);
}
SQInteger sources_method(HSRAVODIZVM vm)
{
  // Reads with the ComputedHandle tag, unlike the methods above, so a plain Watched arrives at
  // get_sources as null.
  const Sqbind::detail::InstanceRead r = Sqbind::detail::read_instance(vm, 1, Sqbind::ClassType<ComputedHandle>::tag());
  return ComputedHandle::get_sources(vm,
    r.status == Sqbind::detail::InstanceCheck::Ok ? static_cast<ComputedHandle *>(r.ptr) : nullptr);
}

// Pairs a native function with its declaration string, which carries the script name, the argument
// types and the return type.
struct ModuleFunction
{
  SQFUNCTION fn;
  const char *decl;
};
// A new module function needs only an entry here; the loop in bind_frp_classes registers them all.
// The setters and getters are template arguments, so each entry has a native function of its own.
const ModuleFunction module_functions[] = {
  {&set_switch<&ObservablesGraph::setSubscriberValidation>, "set_subscriber_validation(val: bool): null"},
  {&set_switch<&ObservablesGraph::makeAllObservablesImmutable>, "make_all_observables_immutable(val: bool): null"},
  {&set_count<&ObservablesGraph::setSlowUpdateThresholdUsec>, "set_slow_update_threshold_usec(val: int): null"},
  {&get_count<&ObservablesGraph::getSlowUpdateThresholdUsec>, "get_slow_update_threshold_usec(): int"},
  {&set_count<&ObservablesGraph::setSlowSubscriberThresholdUsec>, "set_slow_subscriber_threshold_usec(val: int): null"},
  {&get_count<&ObservablesGraph::getSlowSubscriberThresholdUsec>, "get_slow_subscriber_threshold_usec(): int"},
  {&set_count<&ObservablesGraph::thisSubscriberCallMayTakeUpToUsec>,
    "this_subscriber_call_may_take_up_to_usec(val: int): null"},
  {&recalc_all_computed_values, "recalc_all_computed_values(): null"},
  {&gather_graph_stats, "gather_graph_stats(): table"},
  {&update_deferred, "update_deferred(): null"},
  {&register_stub_observable_class, "register_stub_observable_class(cls: class): null"},
};
} // namespace

// Has to bind the base class before the two derived ones, and all of them before the table that
// refers to their class objects. The VM's stack is left as it was found.
void bind_frp_classes(SqModules *modules)
{
  HSRAVODIZVM vm = modules->getVM();
  using WatchedClass = Sqbind::Class<WatchedHandle, Sqbind::NoCopy<WatchedHandle>>;
  WatchedClass watched(vm, "ScriptValueObservable");
  watched.SravodizCtor(&WatchedHandle::script_ctor, -1);
  watched.SravodizFuncDeclString(&subscribe_checked, "instance.subscribe(handler: function): instance")
    .SravodizFuncDeclString(&subscribe_unchecked,
      "instance.subscribe_with_nasty_disregard_of_frp_update(handler: function): instance")
    .SravodizFuncDeclString(&unsubscribe_method, "instance.unsubscribe(handler: function): any")
    .SravodizFuncDeclString(&listeners_method, "instance.dbgGetListeners(): table")
    .Prop("deferred", &WatchedHandle::getDeferred, &WatchedHandle::setDeferred)
    .Func("setDeferred", &WatchedHandle::setDeferred)
    .Prop("value", &WatchedHandle::getValueDeprecated)
    .Func("get", &WatchedHandle::getValue)
    .Prop("timeChangeReq", &WatchedHandle::getTimeChangeReq)
    .Prop("timeChanged", &WatchedHandle::getTimeChanged)
    .SravodizFuncDeclString(&ObservablesGraph::sqTrigger, "instance.trigger(): instance")
    .Func("trace", &WatchedHandle::trace)
    .SravodizFuncDeclString(&white_list_mutator_method, "instance.whiteListMutatorClosure(closure: function): null")
    .SravodizFuncDeclString(&WatchedHandle::updateViaMethod, "instance.set(value: any): null")
    .SravodizFuncDeclString(&WatchedHandle::modify, "instance.modify(fn: function): null")
    .SravodizFuncDeclString(&WatchedHandle::mutate, "instance.mutate(fn: function): null");

  // Derives from the class bound above, so get, subscribe and the rest are inherited, and only
  // what differs for computed values is declared again.
  Sqbind::DerivedClass<ComputedHandle, WatchedHandle, Sqbind::NoCopy<ComputedHandle>> computed(vm, "ComputedValue");
  computed.SravodizCtor(&ComputedHandle::script_ctor, -2);
  computed.SravodizFuncDeclString(&forbid_computed_modify, "instance.mutate(...): null")
    .SravodizFuncDeclString(&forbid_computed_modify, "instance.set(...): null")
    .SravodizFuncDeclString(&forbid_computed_modify, "instance.modify(...): null")
    .SravodizFuncDeclString(&forbid_computed_trigger, "instance.trigger(...): instance")
    .Prop("used", &ComputedHandle::getUsed)
    .SravodizFuncDeclString(&sources_method, "instance.getSources(): table");

  // Scripts cannot construct this one, and it gets no entry in the module table; binding it gives
  // native code a script class for its instances.
  Sqbind::DerivedClass<NativeWatched, WatchedHandle, Sqbind::NoConstructor<NativeWatched>> native(vm, "NativeWatched");

  // Remembered so that one sq_settop at the end removes whatever the registration leaves on the
  // stack.
  const SQInteger top = sq_gettop(vm);
  sq_newtable(vm);
  HSQOBJECT tableObj{};
  sq_getstackobj(vm, -1, &tableObj);
  Sqbind::Table table(tableObj, vm);
  table.BindValue("Watched", -1, Sqbind::Object(watched.GetObject(), vm));
  table.BindValue("Computed", -1, Sqbind::Object(computed.GetObject(), vm));
  // Each closure goes into the table on top of the stack, so nothing may be left above the table
  // between these calls.
  for (const ModuleFunction &f : module_functions)
    G_VERIFY(SQ_SUCCEEDED(sq_new_closure_slot_from_decl_string(vm, f.fn, 0, f.decl, nullptr)));
  table.SravodizFunc("warn_on_deprecated_methods", &warn_on_deprecated, 2);
  sq_pushstring(vm, "FRP_INITIAL", -1);
  sq_pushuserpointer(vm, frp_initial_marker());
  G_ASSERT_TEXT(SQ_SUCCEEDED(sq_rawset(vm, -3)), "SQ_SUCCEEDED(sq_rawset(vm, -3))");
  // `table` holds its own reference, so the module table survives being popped here.
  sq_settop(vm, top);
  modules->addNativeModule("frp", table);
}
} // namespace sqfrp
