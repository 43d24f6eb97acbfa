#include "sqvm.h"
#include "sqbaselib.h"
#include "sqcallpath.h"
#include "sqclosure.h"
#include "sqtable.h"
#include <string.h>

SQVM::SQVM(SQSharedState *ss) :
  SQCollectable(ss), _stack(ss->_alloc_ctx), _callstackdata(ss->_alloc_ctx), _etraps(ss->_alloc_ctx)
{}

SQVM::~SQVM()
{
  Finalize();
  _etraps._releasedata();
  _callstackdata._releasedata();
  _stack._releasedata();
}

void SQVM::Release() { sq_vm_delete(_sharedstate->_alloc_ctx, this); }

bool SQVM::Init(SQVM *friendvm, SQInteger stacksize)
{
  _stack.resize(uint32_t(stacksize + SQ_STACK_INITIAL_SLACK));
  _alloccallsstacksize = 4;
  _callstackdata.resize(uint32_t(_alloccallsstacksize));
  _callsstack = _callstackdata.begin();
  _callsstacksize = 0;
  _top = 0;
  _stackbase = 0;
  if (friendvm)
  {
    _roottable = friendvm->_roottable;
    _errorhandler = friendvm->_errorhandler;
    _debughook = friendvm->_debughook;
    _debughook_native = friendvm->_debughook_native;
    _debughook_closure = friendvm->_debughook_closure;
    _compile_line_hook = friendvm->_compile_line_hook;
    _current_thread = friendvm->_current_thread;
    _get_current_thread_id_func = friendvm->_get_current_thread_id_func;
    _watchdog_hook = friendvm->_watchdog_hook;
  }
  else
  {
    // A root VM starts with the base globals; threads share their parent's root table.
    _roottable = SQTable::Create(_sharedstate, 0);
    sq_base_register(this);
  }
  return true;
}

void SQVM::Finalize()
{
  if (_debughook)
    CallDebugHook('x');
  if (SQRELEASEHOOK hook = _releasehook)
  {
    _releasehook = nullptr;
    hook(this, _foreignptr, 0);
  }
  if (_openouters)
    CloseOuters(_stack.begin());
  _roottable.Null();
  _lasterror.Null();
  _lasterrortrace.Null();
  _errorhandler.Null();
  _debughook = false;
  _debughook_native = nullptr;
  _compile_line_hook = nullptr;
  _debughook_closure.Null();
  _get_current_thread_id_func = nullptr;
  _watchdog_hook = nullptr;
  _temp_reg.Null();
  for (SQInteger i = 0; i < _callsstacksize; i++)
  {
    _callsstack[i]._closure.Null();
    _callsstack[i]._generator = nullptr;
    _callsstack[i]._root = SQFalse;
  }
  _callsstacksize = 0;
  ci = nullptr;
  for (SQObjectPtr &slot : _stack)
    slot.Null();
}

void SQVM::Mark(SQCollectable **chain)
{
  if (!StartMark())
    return;
  SQSharedState::MarkObject(_lasterror, chain);
  SQSharedState::MarkObject(_lasterrortrace, chain);
  SQSharedState::MarkObject(_errorhandler, chain);
  SQSharedState::MarkObject(_debughook_closure, chain);
  SQSharedState::MarkObject(_roottable, chain);
  SQSharedState::MarkObject(_temp_reg, chain);
  for (SQObjectPtr &slot : _stack)
    SQSharedState::MarkObject(slot, chain);
  for (SQInteger i = 0; i < _callsstacksize; i++)
    SQSharedState::MarkObject(_callsstack[i]._closure, chain);
  for (SQExceptionTrap &t : _etraps)
    SQSharedState::MarkObject(t.catchclass, chain);
  EndMark(chain);
}

void SQVM::Remove(SQInteger n)
{
  n = (n >= 0) ? n + _stackbase - 1 : _top + n;
  for (SQInteger i = n; i < _top - 1; i++)
    _stack[uint32_t(i)] = std::move(_stack[uint32_t(i + 1)]);
  _stack[uint32_t(_top - 1)].Null();
  _top--;
}

void SQVM::ResizeStack(SQInteger size)
{
  _stack.resize(uint32_t(size));
  RelocateOuters();
}

bool SQVM::EnterFrame(SQInteger newbase, SQInteger newtop, bool tailcall)
{
  const SQInteger oldbase = _stackbase;
  const SQInteger oldtop = _top;
  CallInfo *const oldci = ci;
  if (!tailcall)
  {
    if (_callsstacksize == _alloccallsstacksize)
    {
      _alloccallsstacksize *= 2;
      _callstackdata.resize(uint32_t(_alloccallsstacksize));
      _callsstack = _callstackdata.begin();
    }
    sq_push_frame_record(this, newbase);
  }
  else
    ci->_ncalls++;
  _stackbase = newbase;
  _top = newtop;

  const SQInteger size = SQInteger(_stack.size());
  if (newtop + SQ_STACK_GROWTH_MARGIN < size)
    return true;
  if (_nmetamethodscall)
  {
    if (newtop + SQ_METAMETHOD_STACK_MARGIN <= size)
      return true;
  }
  else if (newtop + SQ_STACK_GROWTH_STEP <= _stacklimit)
  {
    ResizeStack(newtop + SQ_STACK_GROWTH_STEP);
    return true;
  }

  // Refused: the caller's frame stays as it was, so that nothing points past the stack.
  if (tailcall)
    ci->_ncalls--;
  else
  {
    _callsstacksize--;
    ci = oldci;
  }
  _stackbase = oldbase;
  _top = oldtop;
  if (_nmetamethodscall)
    Raise_Error("stack overflow, cannot resize stack while in a metamethod, stack.size = %d, required = %d", int(size),
      int(newtop + SQ_METAMETHOD_STACK_MARGIN));
  else
    Raise_Error("stack overflow, cannot resize stack");
  return false;
}

void SQVM::LeaveFrame() { leaveFrameInline(); }

// Drops the slot's reference in place and nulls it, unless that release would free an object (false).
static inline bool sq_null_slot_unfreed(SQObjectPtr *s)
{
  if (ISREFCOUNTED(s->_type))
  {
    SQRefCounted *const held = s->_unVal.pRefCounted;
    if (held->_uiRef == 1)
      return false;
    held->_uiRef--;
  }
  memset(static_cast<tagSQObject *>(s), 0, sizeof(tagSQObject));
  return true;
}

void SQVM::nullSlotsDown(SQInteger from)
{
  // Nothing is freed on this path, so it calls nothing and the stack and the top stay in registers: an odd
  // slot first, then pairs, a pair of uncounted values with one 32-byte clear. At the first release that
  // would free an object the rest is left to nullSlotsDownReleasing.
  SQObjectPtr *const stk = _stack.begin();
  SQObjectPtr *const end = stk + _top;
  SQObjectPtr *s = stk + from + 1;
  if (s <= end)
    return;
  if ((s - end) & 1)
  {
    --s;
    if (!sq_null_slot_unfreed(s))
      return nullSlotsDownReleasing(s - stk);
  }
  while (s != end)
  {
    s -= 2;
    if (!ISREFCOUNTED(s[1]._type | s[0]._type))
      memset(static_cast<tagSQObject *>(s), 0, 2 * sizeof(tagSQObject));
    else if (!sq_null_slot_unfreed(s + 1))
      return nullSlotsDownReleasing(s + 1 - stk);
    else if (!sq_null_slot_unfreed(s))
      return nullSlotsDownReleasing(s - stk);
  }
}

void SQVM::nullSlotsDownReleasing(SQInteger from)
{
  // A release that frees an object may run code that moves the stack or the top, so after one both are read
  // again, as a loop over _stack[i] down to _top would see them. A slot is null before its reference is
  // dropped, as Null() leaves it.
  SQObjectPtr *stk = _stack.begin();
  SQObjectPtr *end = stk + _top;
  for (SQObjectPtr *s = stk + from + 1; s > end;)
  {
    --s;
    const SQObjectType t = s->_type;
    SQRefCounted *const held = s->_unVal.pRefCounted;
    memset(static_cast<tagSQObject *>(s), 0, sizeof(tagSQObject));
    if (ISREFCOUNTED(t) && --held->_uiRef == 0)
    {
      const SQInteger at = s - stk;
      sq_release_object(held, t != OT_STRING && t != OT_WEAKREF);
      stk = _stack.begin();
      end = stk + _top;
      s = stk + at;
    }
  }
}

void SQVM::FindOuter(SQObjectPtr &target, SQObjectPtr *stackindex)
{
  SQOuter **pp = &_openouters;
  while (SQOuter *p = *pp)
  {
    if (p->_valptr < stackindex)
      break;
    if (p->_valptr == stackindex)
    {
      target = SQObjectPtr(p);
      return;
    }
    pp = &p->_nextopen;
  }
  SQOuter *otr = SQOuter::Create(_sharedstate, stackindex, SQInteger(stackindex - _stack.begin()));
  otr->_nextopen = *pp;
  *pp = otr;
  sq_obj_addref(otr); // the list's reference
  target = SQObjectPtr(otr);
}

void SQVM::CloseOuters(SQObjectPtr *stackindex)
{
  while (SQOuter *p = _openouters)
  {
    if (p->_valptr < stackindex)
      break;
    p->Close();
    _openouters = p->_nextopen;
    p->_nextopen = nullptr;
    sq_obj_release(p);
  }
}

void SQVM::RelocateOuters()
{
  for (SQOuter *p = _openouters; p; p = p->_nextopen)
    p->_valptr = _stack.begin() + p->_idx;
}

SQInteger SQVM::Suspend()
{
  if (_suspended)
    return sq_throwerror(this, "cannot suspend an already suspended vm");
  if (_nnativecalls != 2)
    return sq_throwerror(this, "cannot suspend through native calls/metamethods");
  return SQ_SUSPEND_FLAG;
}
