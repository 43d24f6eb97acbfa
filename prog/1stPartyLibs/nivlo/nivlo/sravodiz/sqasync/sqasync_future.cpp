// The Future class: its native state's life (attach, release hook, mark hook) and its six methods.
#include "sqapi.h"
#include "sqasync_impl.h"
#include "sqclass.h"
#include "sqmem.h"
#include "sqtrace.h"

namespace sqasync
{
namespace
{
// Its address is the Future class's type tag.
const char future_type_tag_anchor = 0;

// A null owner means the state is already off the list, so a second call does nothing. Clearing
// owner here is also how detach_future_impl and the release hook learn that the state was let go.
void unlink_live(FutureImpl *f)
{
  if (!f->owner)
    return;
  if (f->prevLive)
    f->prevLive->nextLive = f->nextLive;
  else
    f->owner->live = f->nextLive;
  if (f->nextLive)
    f->nextLive->prevLive = f->prevLive;
  f->prevLive = f->nextLive = nullptr;
  f->owner = nullptr;
}

SQInteger future_releasehook(HSRAVODIZVM v, SQUserPointer p, SQInteger)
{
  FutureImpl *f = static_cast<FutureImpl *>(p);
  if (!f)
    return 0;
  // Reporting comes before the detach, which empties the value, trace and names. After an earlier
  // detach owner is null and nothing is reported.
  if (v && f->owner && f->state == FUTURE_FAULTED && !f->observed && !f->reported && !f->markedHandled)
  {
    f->reported = true;
    emit_printed_report(v, f);
  }
  detach_future_impl(f);
  // The context comes from the record itself because the detach has cleared owner.
  sq_vm_delete(f->allocCtx, f);
  return 0;
}

// A new SQObjectPtr field of FutureImpl has to join this list and both lists in
// detach_future_impl.
void future_markhook(SQUserPointer p, SQCollectable **chain)
{
  FutureImpl *f = static_cast<FutureImpl *>(p);
  for (SQObjectPtr *o : {&f->trace, &f->sourceName, &f->funcName, &f->launchSourceName, &f->launchFuncName})
    SQSharedState::MarkObject(*o, chain);
}

// The native state of the method's "this", or null with the method's error raised.
FutureImpl *this_future(HSRAVODIZVM v, const char *error)
{
  FutureImpl *f = future_of(stack_get(v, 1));
  if (!f)
    sq_throwerror(v, error);
  return f;
}

SQInteger future_constructor(HSRAVODIZVM v)
{
  const SQObjectPtr &self = stack_get(v, 1);
  AsyncState *st = state_of(v);
  if (sq_type(self) != OT_INSTANCE || !st)
    return sq_throwerror(v, "cannot create Future");
  SQInstance *inst = _instance(self);
  // A second attach would overwrite the pointer to the first state, which would stay on the live
  // list with its pins.
  if (inst->_userpointer)
    return sq_throwerror(v, "Future: constructor called more than once");
  // Only an instance of Future or of a class derived from it may take a Future's state.
  bool tagged = false;
  for (const SQClass *c = inst->_class; c && !tagged; c = c->_base)
    tagged = c->_typetag == future_type_tag();
  if (!tagged || !attach_future_impl(v, st, inst))
    return sq_throwerror(v, "cannot create Future");
  return 0;
}

SQInteger future_getstate(HSRAVODIZVM v)
{
  FutureImpl *f = this_future(v, "Future.getState: invalid 'this'");
  if (!f)
    return SQ_ERROR;
  // Indexed by FutureState, so the order must follow the enum: state 2 gives "faulted".
  static const char *const names[] = {"pending", "fulfilled", "faulted"};
  sq_pushstring(v, names[f->state], -1);
  return 1;
}

SQRESULT future_settle_method(HSRAVODIZVM v, bool fault)
{
  // Copies rather than references into the stack, so both objects stay alive while the settle
  // runs.
  const SQObjectPtr self = stack_get(v, 1);
  if (!future_of(self))
    return sq_throwerror(v, fault ? "Future.reject: invalid 'this'" : "Future: invalid 'this'");
  // The stack count includes "this": f.resolve() has a top of 1 and settles with null,
  // f.resolve(5) has a top of 2.
  const SQObjectPtr value = sq_gettop(v) >= 2 ? stack_get(v, 2) : SQObjectPtr();
  if (SQ_FAILED(external_settle(v, self, value, fault, true)))
    return SQ_ERROR;
  return 0;
}

SQInteger future_resolve_method(HSRAVODIZVM v) { return future_settle_method(v, false); }
SQInteger future_reject_method(HSRAVODIZVM v) { return future_settle_method(v, true); }

SQInteger future_getvalue(HSRAVODIZVM v)
{
  FutureImpl *f = this_future(v, "Future.getValue: invalid 'this'");
  if (!f)
    return SQ_ERROR;
  // The value is stored only at settling; reading it earlier would pass an empty handle off as a
  // result.
  if (f->state == FUTURE_PENDING)
    return sq_throwerror(v, "Future.getValue: future is still pending");
  sq_pushobj(v, f->value);
  return 1;
}

SQInteger future_markhandled(HSRAVODIZVM v)
{
  FutureImpl *f = this_future(v, "Future.markHandled: invalid 'this'");
  if (!f)
    return SQ_ERROR;
  // Accepted in any state, including pending; the release hook tests the flag when the instance
  // dies.
  f->markedHandled = true;
  return 0;
}

struct FutureMethod
{
  SQFUNCTION fn;
  const char *decl;
  const char *doc;
};

const FutureMethod kFutureMethods[] = {
  {future_constructor, "instance.constructor()", "Constructs a pending Future"},
  {future_getstate, "instance.getState(): string", "Returns the lifecycle state: 'pending', 'fulfilled' or 'faulted'"},
  {future_resolve_method, "instance.resolve([value])",
    "Settles a pending Future with value (default null); ignored if already settled"},
  {future_reject_method, "instance.reject([value])",
    "Faults a pending Future with value (default null); ignored if already settled"},
  {future_getvalue, "instance.getValue(): any",
    "Returns the settled value (fulfilled or fault value); throws while pending. A pure peek: reading a fault "
    "does not acknowledge it (see markHandled)"},
  {future_markhandled, "instance.markHandled()",
    "Acknowledges a faulted Future so it is not reported as unhandled; does not consume the value (getValue "
    "still reads it)"},
};
} // namespace

// Only the address is compared; the byte is const and must not be written through this pointer.
SQUserPointer future_type_tag() { return const_cast<char *>(&future_type_tag_anchor); }

// The class chain is checked before the cast because other native classes may keep their own data
// in _userpointer. An instance of a derived class that never ran Future's constructor has no state
// and gives null.
FutureImpl *future_of(const tagSQObject &o)
{
  if (sq_type(o) != OT_INSTANCE || !_instance(o)->_userpointer)
    return nullptr;
  for (const SQClass *c = _instance(o)->_class; c; c = c->_base)
    if (c->_typetag == future_type_tag())
      return static_cast<FutureImpl *>(_instance(o)->_userpointer);
  return nullptr;
}

// The instance must have no state yet. The new state becomes the list head: with A live, adding B
// gives B, then A. The instance owns the record, which its release hook frees.
FutureImpl *attach_future_impl(SQVM *, AsyncState *st, SQInstance *inst)
{
  SQAllocContextT *ctx = shared_of(st)->_alloc_ctx;
  FutureImpl *f = sq_vm_new<FutureImpl>(ctx, ctx);
  f->owner = st;
  f->nextLive = st->live;
  if (st->live)
    st->live->prevLive = f;
  st->live = f;
  inst->_userpointer = f;
  inst->_hook = &future_releasehook;
  return f;
}

void detach_future_impl(FutureImpl *f)
{
  // Read before unlink_live clears it. Null means an earlier detach released the pins, so a
  // repeated call has none to drop.
  AsyncState *st = f->owner;
  unlink_live(f);
  // Everything is moved out first: letting a value go may destroy this very Future.
  tagSQObject value = f->value, generator = f->generator;
  // Copying a plain handle leaves its reference count alone, so the pin passes to the local copy
  // and is released once below.
  f->value = f->generator = tagSQObject{};
  sqvector<tagSQObject> waiters(f->allocCtx);
  for (const tagSQObject &w : f->waiters)
    waiters.push_back(w);
  f->waiters.resize(0);
  // These references drop when the function returns, after the unpins.
  SQObjectPtr held[] = {std::move(f->trace), std::move(f->sourceName), std::move(f->funcName),
    std::move(f->launchSourceName), std::move(f->launchFuncName)};
  for (SQObjectPtr *o : {&f->trace, &f->sourceName, &f->funcName, &f->launchSourceName, &f->launchFuncName})
    o->Null();
  if (!st)
    return; // already let go
  SQSharedState *ss = shared_of(st);
  // From here on only locals are used, since any unpin may free f.
  unpin(ss, value);
  unpin(ss, generator);
  for (tagSQObject &w : waiters)
    unpin(ss, w);
}

bool create_future_instance(SQVM *v, AsyncState *st, SQObjectPtr &out)
{
  if (sq_type(st->futureClass) != OT_CLASS)
    return false;
  SQInstance *inst = _class(st->futureClass)->CreateInstance(v);
  if (!inst)
    return false;
  // On failure out is left untouched.
  out = SQObjectPtr(inst);
  attach_future_impl(v, st, inst);
  return true;
}

bool build_future_class(SQVM *v, AsyncState *st)
{
  const SQInteger top = sq_gettop(v);
  if (SQ_FAILED(sq_newclass(v, SQFalse)))
  {
    sq_settop(v, top);
    return false;
  }
  sq_settypetag(v, -1, future_type_tag());
  _class(stack_get(v, -1))->_markhook = &future_markhook;
  for (const FutureMethod &m : kFutureMethods)
    sq_new_closure_slot_from_decl_string(v, m.fn, 0, m.decl, m.doc);
  // Pinned before the stack is restored, which would otherwise drop the last reference to the new
  // class.
  set_pinned(shared_of(st), st->futureClass, stack_get(v, -1));
  sq_settop(v, top);
  return true;
}
} // namespace sqasync
