/*
 * Suspends and resumes a script frame by carrying its slots, call record and try traps between the
 * VM's stack and the generator. Yield copies the live frame out, clears its slots and marks the
 * generator suspended; Resume enters a frame at the VM's current top and puts everything back, so
 * the frame may lie elsewhere each time. A new generator counts as running, so a Yield has to come
 * before the first Resume. RunStep drives one advance through Execute, and after Kill both Yield
 * and Resume refuse.
 */
#include "sqgenerator.h"
#include "sqassert.h"
#include "sqvm.h"

SQGenerator::SQGenerator(SQSharedState *ss, const SQObjectPtr &closure) :
  SQCollectable(ss), _stack(ss->_alloc_ctx), _etraps(ss->_alloc_ctx)
{
  _closure = closure;
}

SQGenerator *SQGenerator::Create(SQSharedState *ss, const SQObjectPtr &closure)
{
  return sq_vm_new<SQGenerator>(ss->_alloc_ctx, ss, closure);
}

void SQGenerator::Release()
{
  _etraps._releasedata();
  _ci._closure.Null();
  _stack._releasedata();
  _closure.Null();
  sq_vm_delete(_sharedstate->_alloc_ctx, this);
}

void SQGenerator::Mark(SQCollectable **chain)
{
  if (!StartMark())
    return;
  for (SQObjectPtr &v : _stack)
    SQSharedState::MarkObject(v, chain);
  SQSharedState::MarkObject(_closure, chain);
  for (SQExceptionTrap &t : _etraps)
    SQSharedState::MarkObject(t.catchclass, chain);
  EndMark(chain);
}

void SQGenerator::Finalize()
{
  _stack.resize(0);
  _closure.Null();
}

bool SQGenerator::Yield(SQVM *v, SQInteger target, SQInteger ncopy)
{
  if (_state == eSuspended)
  {
    v->Raise_Error("internal vm error, yielding suspended generator");
    return false;
  }
  if (_state == eDead)
  {
    v->Raise_Error("internal vm error, yielding a dead generator");
    return false;
  }
  const SQInteger size = v->_top - v->_stackbase;
  _stack.resize(uint32_t(size));
  SQObjectPtr &self = v->_stack[uint32_t(v->_stackbase)];
  // A counted "this" goes in as a weak reference, so this slot neither keeps the object alive
  // during suspension nor closes a cycle when the object stores the generator.
  if (ISREFCOUNTED(sq_type(self)))
    _stack[0] = SQObjectPtr(_refcounted(self)->GetWeakRef(_sharedstate->_alloc_ctx, sq_type(self), sq_objflags(self)));
  else
    _stack[0] = self;
  for (SQInteger n = 1; n < ncopy; n++)
    _stack[uint32_t(n)] = v->_stack[uint32_t(v->_stackbase + n)];
  for (SQInteger j = 0; j < size; j++)
    v->_stack[uint32_t(v->_stackbase + j)].Null();
  _ci = *v->ci;
  _ci._generator = nullptr;
  _resumetarget = target;
  // Bases become relative: with the frame at 40, a trap saved as 40 and 46 is kept as 0 and 6, and
  // a resume at 100 turns it into 100 and 106. Popping reverses the order, and Resume reverses it
  // back.
  for (SQInteger i = 0; i < _ci._etraps; i++)
  {
    SQExceptionTrap t = v->_etraps.back();
    v->_etraps.pop_back();
    t.savedbase -= v->_stackbase;
    t.savedtop -= v->_stackbase;
    _etraps.push_back(std::move(t));
  }
  _state = eSuspended;
  return true;
}

bool SQGenerator::Resume(SQVM *v, SQObjectPtr &dest)
{
  if (_state == eDead)
  {
    v->Raise_Error("resuming dead generator");
    return false;
  }
  if (_state == eRunning)
  {
    v->Raise_Error("resuming active generator");
    return false;
  }
  // dest must be a slot of the calling frame; its index is taken before EnterFrame moves the base
  // it is measured from.
  const SQInteger target = SQInteger(&dest - &v->_stack[uint32_t(v->_stackbase)]);
  SQ_FATAL_ASSERT(target >= 0 && target <= 255);
  const SQInteger size = SQInteger(_stack.size());
  const SQInteger newbase = v->_top;
  if (!v->EnterFrame(newbase, newbase + size, false))
    return false;
  v->ci->_generator = this;
  v->ci->_target = SQInt32(target);
  v->ci->_closure = _ci._closure;
  v->ci->_ip = _ci._ip;
  v->ci->_literals = _ci._literals;
  v->ci->_ncalls = _ci._ncalls;
  v->ci->_etraps = _ci._etraps;
  v->ci->_root = _ci._root;
  _ci._closure.Null();
  // The traps were saved innermost first.
  while (!_etraps.empty())
  {
    SQExceptionTrap t = std::move(_etraps.back());
    _etraps.pop_back();
    t.savedbase += newbase;
    t.savedtop += newbase;
    v->_etraps.push_back(std::move(t));
  }
  const SQObjectPtr &self = _stack[0];
  v->_stack[uint32_t(newbase)] = sq_type(self) == OT_WEAKREF ? SQObjectPtr(_weakref(self)->_obj) : self;
  _stack[0].Null();
  for (SQInteger n = 1; n < size; n++)
  {
    v->_stack[uint32_t(newbase + n)] = std::move(_stack[uint32_t(n)]);
  }
  _state = eRunning;
  if (v->_debughook)
    v->CallDebugHook('c');
  return true;
}

void SQGenerator::Kill()
{
  _state = eDead;
  _stack.resize(0);
  _closure.Null();
}

bool SQGenerator::RunStep(SQVM *v, SQObjectPtr &out, ResumeMode mode, const SQObjectPtr &value)
{
  SQVM::ExecutionType et = SQVM::ET_RESUME_GENERATOR;
  if (mode == RESUME_THROW)
  {
    v->_lasterror = value;
    et = SQVM::ET_RESUME_THROW_GENERATOR;
  }
  else if (_resumetarget != 255 && _resumetarget < SQInteger(_stack.size()))
    _stack[uint32_t(_resumetarget)] = value;
  v->Push(SQObjectPtr(this));
  v->PushNull();
  // With _top at 10 the generator sits in slot 10 and the result in 11. The result is read by
  // index after Execute, and both slots are popped even on failure.
  const SQInteger slot = v->_top - 1;
  const bool ok = v->Execute(v->_stack[uint32_t(slot - 1)], 0, v->_top, v->_stack[uint32_t(slot)], false, et);
  if (ok)
    out = v->_stack[uint32_t(slot)];
  v->Pop(2);
  return ok;
}
