// The call objects of the callback family: running a call, naming its callback and the plain members.
#include "scriptCb.h"
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <osApiWrappers/tmv_threads.h>

namespace
{
// A closure is its own identity; strings are interned, so one string object stands for one text. Any other
// value has no name: all of them are one callback, named "".
const void *identity_of(const HSQOBJECT &o)
{
  // The pointer is compared but holds no reference, so it means something only while the callback
  // object is alive. Native closures also fall under nullptr.
  return o._type == OT_CLOSURE || o._type == OT_STRING ? static_cast<const void *>(o._unVal.pRefCounted) : nullptr;
}
} // namespace

void ScriptCbBase::keepIdentity(const Sqbind::Object *cb) { identity = cb ? identity_of(cb->GetObject()) : nullptr; }

void ScriptCbBase::call() { callSravodiz(*getSqObject()); }

void ScriptCbBase::callSravodiz(const Sqbind::Object &fn)
{
  // The VM and its stack are used without a lock, so a call from another thread must go through
  // queue().
  G_ASSERT(::is_main_thread());
  switch (fn.GetType())
  {
    case OT_CLOSURE:
      // callScript has already printed the script error; this line adds which callback it was.
      if (!doCall(fn))
        logmessage(LOGLEVEL_DEBUG, "Script callback %s call failed", getFuncName());
      break;
    // A string callback can be queued, compared and named, but running it does nothing.
    case OT_NULL:
    case OT_STRING: break;
    default: logmessage(LOGLEVEL_DEBUG, "Script callback of invalid type 0x%08X", unsigned(fn.GetType()));
  }
}

// Ownership passes here: push may free a refused call before it returns, and the main thread may
// run and delete an accepted one, so the caller must not touch the object afterwards.
void ScriptCbBase::queue() { cb_queue.push(this); }

bool ScriptCbBase::callbackEqual(const Sqbind::Object *with) const
{
  const Sqbind::Object *my = getSqObject();
  G_ASSERT(my);
  G_ASSERT(with);
  if (!my || !with)
    return false;
  return identity_of(my->GetObject()) == identity_of(with->GetObject());
}

const char *ScriptCbBase::getFuncName() const
{
  const Sqbind::Object *my = getSqObject();
  if (!my || !my->GetVM())
    return "";
  HSRAVODIZVM vm = my->GetVM();
  if (my->GetType() == OT_STRING)
  {
    const char *text = "";
    sq_pushobj(vm, my->GetObject());
    sq_getstring(vm, -1, &text);
    // The pointer stays valid after the pop because the held object keeps the string alive.
    sq_pop(vm, 1);
    return text;
  }
  if (my->GetType() != OT_CLOSURE)
    return "";
  // The name string belongs to the function, which the held closure keeps alive.
  const SQInteger top = sq_gettop(vm);
  const char *name = "";
  sq_pushobj(vm, my->GetObject());
  // A function without a string name leaves name at "".
  if (SQ_SUCCEEDED(sq_getclosurename(vm, -1)) && sq_gettype(vm, -1) == OT_STRING)
    sq_getstring(vm, -1, &name);
  sq_settop(vm, top);
  return name;
}

// The caller's pointer is empty afterwards. With the flag false this call replaces no queued one,
// though a later call that has the flag and the same identity can replace it.
ScriptCbOwner::ScriptCbOwner(std::unique_ptr<Sqbind::Object> &cb_) : ScriptCbBase(false), cb(std::move(cb_))
{
  G_ASSERT(cb.get());
  keepIdentity(cb.get());
}

ScriptCbOwner::~ScriptCbOwner()
{
  // An abandoned reference (the VM closed) is only forgotten, on whatever thread.
  if (cb && cb->GetVM())
    G_ASSERT(::is_main_thread());
}

void ScriptCbOwner::abandonScriptRef()
{
  if (cb)
    cb->Abandon();
}

// Only the pointer is kept, so the callback must outlive this call; SqMainHolder ensures that for
// queued calls by dropping them first.
ScriptCbCallee::ScriptCbCallee(const Sqbind::Object *cb_, bool replace_duplicates) :
  ScriptCbBase(replace_duplicates), cb(cb_)
{
  G_ASSERT(cb);
  keepIdentity(cb);
}

bool ScriptCbBase::callWithInt(const Sqbind::Object &fn, int value)
{
  return callScript(fn, [value](HSRAVODIZVM vm) {
    sq_pushinteger(vm, SQInteger(value));
    return SQInteger(1);
  });
}

bool ScriptCbBase::callWithBool(const Sqbind::Object &fn, bool value)
{
  return callScript(fn, [value](HSRAVODIZVM vm) {
    sq_pushbool(vm, value);
    return SQInteger(1);
  });
}

bool ScriptCbBase::callWithString(const Sqbind::Object &fn, const std::string &text)
{
  return callScript(fn, [&text](HSRAVODIZVM vm) {
    // With length -1 the text ends at its first zero byte.
    sq_pushstring(vm, text.c_str(), -1);
    return SQInteger(1);
  });
}

bool ScriptCbOwnerVoid::doCall(const Sqbind::Object &fn) { return callScript(fn, noArgs); }
bool ScriptCbOwnerInt::doCall(const Sqbind::Object &fn) { return callWithInt(fn, value); }
bool ScriptCbOwnerBool::doCall(const Sqbind::Object &fn) { return callWithBool(fn, value); }
bool ScriptCbOwnerString::doCall(const Sqbind::Object &fn) { return callWithString(fn, text); }

bool ScriptCbOwnerStringUint::doCall(const Sqbind::Object &fn)
{
  return callScript(fn, [this](HSRAVODIZVM vm) {
    sq_pushstring(vm, text.c_str(), -1);
    sq_pushinteger(vm, SQInteger(value));
    // The count leaves out the root table: callScript passes 2 + 1 = 3 to sq_call.
    return SQInteger(2);
  });
}

bool BoolScriptCbOwnerVoid::doCall(const Sqbind::Object &fn)
{
  return callScript(fn, noArgs, [this](HSRAVODIZVM vm) {
    SQBool b = SQFalse;
    sq_tobool(vm, -1, &b);
    // Writes through the caller's reference, which must stay valid until the call is over; a
    // failed call leaves it unchanged.
    result = b != SQFalse;
  });
}

BoolScriptCbOwnerVoidAsync::~BoolScriptCbOwnerVoidAsync()
{
  // act deletes the object after running it, so the result is already written when the waiter
  // wakes.
  if (done)
    done->set();
}

void BoolScriptCbOwnerVoidAsync::refuse()
{
  if (done)
    done->set();
  // Once woken, the waiter may destroy its event, so the destructor must not touch it again.
  done = nullptr;
}

bool ScriptCbCalleeVoid::doCall(const Sqbind::Object &fn) { return callScript(fn, noArgs); }
bool ScriptCbCalleeInt::doCall(const Sqbind::Object &fn) { return callWithInt(fn, value); }
bool ScriptCbCalleeBool::doCall(const Sqbind::Object &fn) { return callWithBool(fn, value); }
bool ScriptCbCalleeString::doCall(const Sqbind::Object &fn) { return callWithString(fn, text); }
