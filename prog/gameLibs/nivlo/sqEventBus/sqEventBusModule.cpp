// The script module "eventbus": subscriptions, sends and listener queries of a
// bound VM.
#include "sqEventBusImpl.h"
#include <algorithm>
#include <debug/tmv_fatal.h>
#include <sqmodules/sqmodules.h>
#include <sqstdlib/sqstdaux.h>

namespace sqeventbus
{
namespace
{
// Turns script calls into edits and lookups on the bound VM's hash-sorted handler list, and passes
// sends on to send_internal. Subscribing and unsubscribing both hold vmsLock for reading, so the
// VM stays bound meanwhile, and then take handlersLock for writing. Event names and filter sources
// are compared by hash alone. Functions that need the sender's identity get the VM id as a free
// variable, which read_sender_id takes from the top of the stack. register_module builds the
// exported table from module_functions, where a plain and a prefixed name share one native
// function.
bool same_callback(const Sqbind::Function &a, const Sqbind::Function &b)
{
  // Two null callbacks count as equal, and a null never equals a real one; returning here also
  // keeps the comparison below from using the VM of an empty function.
  if (a.IsNull() || b.IsNull())
    return a.IsNull() && b.IsNull();
  return a.GetVM() == b.GetVM() && sq_obj_is_equal(a.GetVM(), &a.GetFunc(), &b.GetFunc());
}

// Reads the optional filter at index 4 into out; a script error text when it is
// refused.
const char *read_filter(HSRAVODIZVM vm, std::vector<uint32_t> &out)
{
  // Index 1 is the call's this, 2 the event and 3 the callback, so a top of 3 means no filter was
  // given; out stays empty and accepts every source.
  if (sq_gettop(vm) <= 3)
    return nullptr;
  const SQObjectType t = sq_gettype(vm, 4);
  if (t == OT_STRING)
  {
    const char *s = nullptr;
    sq_getstring(vm, 4, &s);
    // A lone "*" leaves out empty, as if no filter were given. Inside an array it is hashed like
    // any other name.
    if (strcmp(s, "*") != 0)
      out.push_back(hash_name(s));
    return nullptr;
  }
  if (t != OT_ARRAY)
  {
    G_ASSERTF(false, "Unexpected filter object type %X", unsigned(t));
    return nullptr;
  }
  const SQInteger n = sq_getsize(vm, 4);
  // Refused because an empty list in EvHandler means every source, the opposite of an array that
  // names none.
  if (n == 0)
    return "Empty filters array";
  for (SQInteger i = 0; i < n; i++)
  {
    sq_pushinteger(vm, i);
    sq_get(vm, 4);
    const char *s = nullptr;
    const bool ok = sq_gettype(vm, -1) == OT_STRING && SQ_SUCCEEDED(sq_getstring(vm, -1, &s));
    if (ok)
      out.push_back(hash_name(s));
    // Popped before ok is tested, so that a refusal leaves the stack balanced too.
    sq_poptop(vm);
    if (!ok)
      return "Source name must be a string";
  }
  // Brings the list into the form sourceFilter must have: hashes 7, 3, 7 become 3, 7.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return nullptr;
}

// Gives the script true when the subscription was added and false when the event already has the
// same callback; a repeat leaves the existing entry's filter and one-hit flag as they were.
SQInteger subscribe_impl(HSRAVODIZVM vm, bool oneHit)
{
  const char *evt = nullptr;
  sq_getstring(vm, 2, &evt);
  HSQOBJECT callback{}, none{};
  sq_getstackobj(vm, 3, &callback);
  // The filter is read first: a refused one leaves no subscription behind.
  std::vector<uint32_t> filter;
  if (const char *err = read_filter(vm, filter))
    return sq_throwerror(vm, err);
  Sqbind::Function func(vm, none, callback);
  bool added = false;
  {
    VmsReadLock lock;
    BoundVm *bvm = vms.find(vm);
    if (!bvm)
    {
      report_failed("itv != vms.end()", nullptr);
      return 0;
    }
    const uint32_t h = hash_name(evt);
    ScopedSpinWriteLock<SpinLockReadWriteLock> hlock(bvm->handlersLock);
    // Finds the run of entries with this hash, or the place where it belongs when there is none:
    // for hashes 2, 5, 5, 9 and h = 5, first is entry 1 and last is entry 3.
    auto first = std::lower_bound(
      bvm->handlers.begin(), bvm->handlers.end(), h, [](const auto &p, uint32_t key) { return p.first < key; });
    auto last = first;
    while (last != bvm->handlers.end() && last->first == h)
      last++;
    if (std::none_of(first, last, [&](const auto &p) { return same_callback(p.second.func, func); }))
    {
      // Inserting at first keeps the vector sorted and puts the newest entry ahead of the others
      // of its hash. func and filter are moved from here on.
      bvm->handlers.insert(first, {h, EvHandler{std::move(func), oneHit, std::move(filter)}});
      added = true;
    }
  }
  sq_pushbool(vm, added);
  return 1;
}

SQInteger subscribe(HSRAVODIZVM vm) { return subscribe_impl(vm, false); }
SQInteger subscribe_onehit(HSRAVODIZVM vm) { return subscribe_impl(vm, true); }

// An unbound VM or an unknown callback gives false, not a script error.
SQInteger unsubscribe(HSRAVODIZVM vm)
{
  bool removed = false;
  {
    VmsReadLock lock;
    BoundVm *bvm = vms.find(vm);
    if (bvm)
    {
      const char *eventName = nullptr;
      if (SQ_FAILED(sq_getstring(vm, 2, &eventName)))
        report_failed("SQ_SUCCEEDED(sq_getstring(vm, 2, &eventName))", nullptr);
      HSQOBJECT callback{}, none{};
      sq_getstackobj(vm, 3, &callback);
      Sqbind::Function func(vm, none, callback);
      const uint32_t h = hash_name(eventName ? eventName : "");
      ScopedSpinWriteLock<SpinLockReadWriteLock> hlock(bvm->handlersLock);
      for (auto it = std::lower_bound(
             bvm->handlers.begin(), bvm->handlers.end(), h, [](const auto &p, uint32_t key) { return p.first < key; });
           it != bvm->handlers.end() && it->first == h; ++it)
        if (same_callback(it->second.func, func))
        {
          // erase invalidates the iterator, so the loop must end here; one removal is enough
          // because subscribe_impl keeps a callback from appearing twice under one hash.
          bvm->handlers.erase(it);
          removed = true;
          break;
        }
    }
  }
  sq_pushbool(vm, removed);
  return 1;
}

// The sending VM's id: the free variable, after the arguments. The declaration bounds the arguments from
// below only, so more than it names are refused here.
bool read_sender_id(HSRAVODIZVM vm, const char *name, SQInteger maxArgs, const char *&vmId)
{
  const SQInteger top = sq_gettop(vm);
  // The top counts this and the id besides the arguments: send("e", 1) has top 4, hence 2
  // arguments, the most it allows. The error text counts this as well, so both its figures are one
  // higher.
  if (top - 2 > maxArgs)
  {
    sqstd_throwerrorf(vm, "wrong number of parameters passed to native closure '%s' (%d passed, at most %d allowed)",
      name, int(top - 1), int(maxArgs + 1));
    return false;
  }
  vmId = nullptr;
  if (SQ_FAILED(sq_getstring(vm, top, &vmId)))
  {
    report_failed("SQ_SUCCEEDED(sq_getstring(vm_from, top, &vmId))", nullptr);
    vmId = "";
  }
  return true;
}

SQInteger send_impl(HSRAVODIZVM vm, bool foreign)
{
  const char *evt = nullptr, *vmId = nullptr;
  if (!read_sender_id(vm, foreign ? "send_foreign" : "send", 2, vmId))
    return SQ_ERROR;
  // Without a payload the stack is this, event, id, and index 3 holds the id; passing 0 then keeps
  // the id from being sent as the payload.
  const bool hasPayload = sq_gettop(vm) > 3;
  sq_getstring(vm, 2, &evt);
  return send_internal(vm, evt, hasPayload ? 3 : 0, foreign, vmId);
}

SQInteger send(HSRAVODIZVM vm) { return send_impl(vm, false); }
SQInteger send_foreign(HSRAVODIZVM vm) { return send_impl(vm, true); }

// foreign leaves the asking VM out of the search. Filters are tested against the asking VM's own
// id, the source its send would carry.
bool has_listeners_internal(HSRAVODIZVM vm, const char *evt, bool foreign, const char *vmId)
{
  const uint32_t h = hash_name(evt), s = hash_name(vmId);
  VmsReadLock lock;
  for (uint32_t i = 0; i < vms.count; i++)
    if (!(foreign && vms.items[i].first == vm) && listens(*vms.items[i].second, h, s))
      return true;
  return false;
}

SQInteger listeners_impl(HSRAVODIZVM vm, bool foreign)
{
  const char *evt = nullptr, *vmId = nullptr;
  if (!read_sender_id(vm, foreign ? "has_foreign_listeners" : "has_listeners", 1, vmId))
    return SQ_ERROR;
  sq_getstring(vm, 2, &evt);
  sq_pushbool(vm, has_listeners_internal(vm, evt, foreign, vmId));
  return 1;
}

SQInteger has_listeners(HSRAVODIZVM vm) { return listeners_impl(vm, false); }
SQInteger has_foreign_listeners(HSRAVODIZVM vm) { return listeners_impl(vm, true); }

struct ModuleFunction
{
  SQFUNCTION func;
  // Must be true for a function that calls read_sender_id, which would otherwise take the last
  // argument for the id.
  bool withId;
  const char *decl;
};

const ModuleFunction module_functions[] = {
  {subscribe, false,
    "subscribe(event: string, callback: function, [filter: array|string]): "
    "bool"},
  {subscribe_onehit, false,
    "subscribe_onehit(event: string, callback: function, [filter: "
    "array|string]): bool"},
  {unsubscribe, false, "unsubscribe(event: string, callback: function): bool"},
  {send, true, "send(event: string, [payload: any]): null"},
  {send_foreign, true, "send_foreign(event: string, [payload: any]): null"},
  {has_listeners, true, "has_listeners(event: string): bool"},
  {has_foreign_listeners, true, "has_foreign_listeners(event: string): bool"},
  {subscribe, false,
    "eventbus_subscribe(event: string, callback: function, [filter: "
    "array|string]): bool"},
  {subscribe_onehit, false,
    "eventbus_subscribe_onehit(event: string, callback: function, [filter: "
    "array|string]): bool"},
  {unsubscribe, false, "eventbus_unsubscribe(event: string, callback: function): bool"},
  {send, true, "eventbus_send(event: string, [payload: any]): null"},
  {send_foreign, true, "eventbus_send_foreign(event: string, [payload: any]): null"},
  {has_listeners, true, "eventbus_has_listeners(event: string): bool"},
  {has_foreign_listeners, true, "eventbus_has_foreign_listeners(event: string): bool"},
};
} // namespace

void register_module(SqModules *moduleMgr, const char *vmId)
{
  HSRAVODIZVM vm = moduleMgr->getVM();
  const SQInteger top = sq_gettop(vm);
  sq_pushstring(vm, vmId, -1);
  HSQOBJECT idObj{};
  sq_getstackobj(vm, -1, &idObj);
  Sqbind::Object id(idObj, vm);
  sq_newtable(vm);
  HSQOBJECT tableObj{};
  sq_getstackobj(vm, -1, &tableObj);
  Sqbind::Object table(tableObj, vm);
  for (const ModuleFunction &f : module_functions)
  {
    // The table stays on top of the stack between rounds; the id goes above it as the one free
    // variable the new closure captures.
    if (f.withId)
      sq_pushobj(vm, id.GetObject());
    const SQFUNCTION func = f.func;
    const SQUnsignedInteger nfreevars = f.withId ? 1 : 0;
    const char *function_decl = f.decl;
    const char *docstring = nullptr;
    G_VERIFY(SQ_SUCCEEDED(sq_new_closure_slot_from_decl_string(vm, func, nfreevars, function_decl, docstring)));
  }
  // Drops the id string and the table from the stack; the table object holds its own reference for
  // the call below.
  sq_settop(vm, top);
  moduleMgr->addNativeModule("eventbus", table);
}
} // namespace sqeventbus
