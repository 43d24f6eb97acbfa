// The interpreter's path for calls of script functions and their returns, inline: the common call (fixed
// parameters all passed, no bound environment, not a generator) enters its frame without the checks and
// conversions of the general one, and a return hands its value on and leaves the frame in place.
#pragma once
#include "sqclosure.h"
#include "sqvm.h"
#include <string.h>

// A value passes mask m when it is null and bit 0 is set, or when its tag shares a bit with m.
inline bool sq_fits_mask(const tagSQObject &o, SQUnsignedInteger32 m)
{
  return sq_type(o) == OT_NULL ? (m & 1) != 0 : (SQUnsignedInteger32(sq_type(o)) & m) != 0;
}

// Whether a call of closure with nargs arguments at stackbase needs nothing of StartCall but the frame:
// every parameter passed and of its declared type, no environment to bind, no generator to make.
inline bool sq_plain_call(const SQVM *v, const SQClosure *closure, SQInteger nargs, SQInteger stackbase)
{
  const SQFunctionProto *p = closure->_function;
  if (p->_plaincalls && nargs == p->_nparameters && !closure->_env)
    return true;
  if (p->_varparams || p->_bgenerator || nargs != p->_nparameters || closure->_env)
    return false;
  if (const SQInt32 *masks = p->_param_type_masks)
    for (SQInteger i = 1; i < nargs; i++)
      if (masks[i] != -1 && !sq_fits_mask(v->_stack[uint32_t(stackbase + i)], SQUnsignedInteger32(masks[i])))
        return false;
  return true;
}

// Takes the next frame record (the array has room) for a frame at newbase, the caller's base and top kept
// in it relative to newbase's caller. A free record holds no generator and is no root (a frame's exit leaves
// it so), so neither is written.
inline void sq_push_frame_record(SQVM *v, SQInteger newbase)
{
  v->ci = &v->_callsstack[v->_callsstacksize++];
  v->ci->_prevstkbase = SQInt32(newbase - v->_stackbase);
  v->ci->_prevtop = SQInt32(v->_top - v->_stackbase);
  v->ci->setFreshCounts();
}

// Pushes closure's frame over its arguments at stackbase (or folds a tail call into the current frame) and
// reports the call to the debug hook; false (the error raised) when the stack cannot grow.
template <bool DebugHook>
inline bool SQVM::EnterScriptFrame(SQClosure *closure, SQInteger target, SQInteger stackbase, bool tailcall)
{
  SQFunctionProto *p = closure->_function;
  const SQInteger newtop = stackbase + p->_stacksize;
  // A new frame with its record and its stack room at hand is pushed here; every other case (a tail call,
  // a record array or a stack to grow, an overflow) takes EnterFrame.
  if (!tailcall && _callsstacksize < _alloccallsstacksize && newtop + SQ_STACK_GROWTH_MARGIN < SQInteger(_stack.size()))
  {
    // The record filled through a local pointer, the VM's fields written last: a handle's write may alias
    // anything, so nothing is read back after it.
    CallInfo *const c = &_callsstack[_callsstacksize];
    c->_prevstkbase = SQInt32(stackbase - _stackbase);
    c->_prevtop = SQInt32(_top - _stackbase);
    c->setFreshCounts();
    c->_ip = p->_instructions;
    c->_literals = p->_literals;
    c->_target = SQInt32(target);
    // A free record holds no closure (a frame's exit nulls it): the reference is taken, nothing dropped.
    closure->_uiRef++;
    SQObjectValue held;
    held.pClosure = closure;
    sq_put_handle(c->_closure, uint64_t(uint32_t(OT_CLOSURE)), held);
    _callsstacksize++;
    ci = c;
    _stackbase = stackbase;
    _top = newtop;
  }
  else
  {
    if (!EnterFrame(stackbase, newtop, tailcall))
      return false;
    ci->_closure = SQObjectPtr(closure);
    ci->_ip = p->_instructions;
    ci->_literals = p->_literals;
    ci->_target = SQInt32(target);
  }
  if (DebugHook && _debughook)
    CallDebugHook('c');
  return true;
}

inline void SQVM::leaveFrameInline()
{
  const SQInteger last_top = _top;
  const SQInteger last_stackbase = _stackbase;
  // The record is free once the count drops, and the closure's release may run a release hook that calls
  // into this VM and pushes a frame into it: what the exit needs of it is read first.
  const SQInteger callerbase = last_stackbase - ci->_prevstkbase;
  const SQInteger callertop = callerbase + ci->_prevtop;
  // The record is left as a free one is taken: no generator, no root (returnToScript leaves only such).
  ci->_generator = nullptr;
  ci->_root = SQFalse;
  _callsstacksize--;
  ci->_closure.Null();
  _stackbase = callerbase;
  _top = callertop;
  ci = _callsstacksize ? &_callsstack[_callsstacksize - 1] : nullptr;
  if (_openouters)
    CloseOuters(&_stack[uint32_t(last_stackbase)]);
  nullSlotsDown(last_top);
}

// The return point as the VM's fields name it, after anything that may have moved the stack or the frames.
inline void sq_read_return_point(const SQVM *v, SQReturnPoint &to)
{
  to.ip = v->ci->_ip;
  to.base = v->_stack.begin() + v->_stackbase;
}

// Always inline: the debug build's interpreter would call it otherwise.
__attribute__((always_inline)) inline bool SQVM::returnToScript(const SQObjectPtr &result, SQReturnPoint &to)
{
  CallInfo *const c = ci;
  if ((uintptr_t(c->_generator) | c->_root) != 0 || c->_target == -1)
    return false;
  SQObjectPtr *const stk = _stack.begin();
  const SQInteger base = _stackbase;
  const SQInteger callerbase = base - c->_prevstkbase;
  SQObjectPtr &dest = stk[callerbase + c->_target];
  const SQObjectType oldType = dest._type;
  SQRefCounted *const old = dest._unVal.pRefCounted;
  if (ISREFCOUNTED(oldType) && old->_uiRef == 1)
    return false;
  // The result's write, as an assignment: its reference taken, then the old value's dropped (it lives on).
  // In two words: the result was most likely just written so, and a wider load would not be forwarded.
  const uint64_t head = sq_handle_head(result);
  const SQObjectValue val = result._unVal;
  sq_put_handle(dest, head, val);
  sq_value_addref(sq_head_type(head), val);
  if (ISREFCOUNTED(oldType))
    old->_uiRef--;
  SQClosure *const closure = _closure(c->_closure);
  if (closure->_uiRef == 1)
  {
    leaveFrameInline();
    sq_read_return_point(this, to);
    return true;
  }
  // The frame's exit, as leaveFrameInline does it, with its closure living on.
  const SQInteger last_top = _top;
  const SQInteger callertop = callerbase + c->_prevtop;
  closure->_uiRef--;
  memset(static_cast<tagSQObject *>(&c->_closure), 0, sizeof(tagSQObject));
  _callsstacksize--;
  _stackbase = callerbase;
  _top = callertop;
  ci = c - 1;
  // The slot at the frame's top is null here: it was when the frame was entered (nothing above a frame's top
  // holds a value), and whatever was pushed there since was popped, or nulled by the exit of the frame
  // pushed there (an exit nulls down to its caller's top, that slot included).
  if (_openouters)
  {
    CloseOuters(&stk[uint32_t(base)]);
    nullSlotsDown(last_top - 1);
    sq_read_return_point(this, to);
    return true;
  }
  // The slots are nulled here, a slot at a time, with the stack and both bounds still in registers; at the
  // first release that would free an object the rest goes to nullSlotsDownReleasing, which reads them again.
  SQObjectPtr *s = stk + last_top;
  SQObjectPtr *const end = stk + callertop;
  while (s > end)
  {
    --s;
    if (ISREFCOUNTED(s->_type))
    {
      SQRefCounted *const held = s->_unVal.pRefCounted;
      if (held->_uiRef == 1)
      {
        nullSlotsDownReleasing(s - stk);
        sq_read_return_point(this, to);
        return true;
      }
      held->_uiRef--;
    }
    memset(static_cast<tagSQObject *>(s), 0, sizeof(tagSQObject));
  }
  // Nothing was called: the caller's record and registers are where they were found.
  to.ip = c[-1]._ip;
  to.base = stk + callerbase;
  return true;
}

template <bool DebugHook>
inline bool SQVM::Return(SQInteger mode, SQInteger slot, SQObjectPtr &retval)
{
  if (DebugHook && _debughook)
    for (SQInteger i = 0; i < ci->_ncalls; i++)
      CallDebugHook('r');
  const bool root = ci->_root != 0;
  const SQInteger callerbase = _stackbase - ci->_prevstkbase;
  SQObjectPtr *dest = root ? &retval : (ci->_target == -1 ? nullptr : &_stack[uint32_t(callerbase + ci->_target)]);
  if (dest)
  {
    if (mode == 0xFF)
      dest->Null();
    else
      *dest = _stack[uint32_t(_stackbase + slot)];
  }
  leaveFrameInline();
  return root;
}
